// Path text in the command syntax of SVG path data, read into figures of lines, cubic curves
// and elliptical arcs: the line icons, the rings of the mark and the backdrop rings. Reading
// never fails: an unknown character ends it (keeping what was read), a malformed number reads
// as 0, and nothing is read past the end of the text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qelt::ui::path {

// An elliptical arc in centre form (the path text gives it by its end points). Angles in
// radians; in the y-down plane a positive sweep turns clockwise on screen.
struct ArcSegment {
  float cx = 0, cy = 0;  // centre
  float rx = 0, ry = 0;  // radii, already scaled up when too small to join the end points
  float rotation = 0;    // of the x axis of the ellipse
  float start = 0;       // angle of the start point on the unrotated unit circle
  float sweep = 0;       // signed angle from the start point to the end point
  float x = 0, y = 0;    // end point
};

// Receives the figures of a path. Every figure is hollow: paths are stroked, never filled.
class Sink {
 public:
  virtual ~Sink() = default;
  virtual void begin_figure(float x, float y) = 0;
  virtual void line_to(float x, float y) = 0;
  virtual void cubic_to(float x1, float y1, float x2, float y2, float x, float y) = 0;
  virtual void arc_to(const ArcSegment& arc) = 0;
  virtual void end_figure(bool closed) = 0;
};

// Reads the number at the cursor (after separators) and moves the cursor past the characters
// taken; text that is not a number there reads as 0.
float next_number(std::string_view text, std::size_t& cursor);

// Reads the path text into the sink.
void build_geometry(std::string_view text, Sink& sink);

// The number of line icons; kinds 0 to ICON_COUNT - 1 exist.
inline constexpr int ICON_COUNT = 80;

// The path text of an icon on the 24 x 24 grid; empty for a kind that does not exist.
std::string_view icon_path(std::uint8_t kind);

// One ring of the default backdrop, in an 800 x 800 design square centred on (400, 400).
struct BackdropRing {
  std::string text;   // path text, one decimal per number
  float base_radius = 0;
  float amplitude = 0;
  float opacity = 0;
  float half_extent = 0;  // the largest radius the ring can reach
};

// The 26 backdrop rings, innermost first.
std::vector<BackdropRing> backdrop_rings();

}  // namespace qelt::ui::path
