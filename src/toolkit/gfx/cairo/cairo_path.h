// Path text read into Cairo paths, kept and appended whenever the path is stroked.
#pragma once

#include <cairo.h>

#include <memory>
#include <string_view>

#include "toolkit/gfx/path.h"

namespace qelt::ui::gfx {

struct CairoPathDeleter {
  void operator()(cairo_path_t* p) const { cairo_path_destroy(p); }
};
using CairoPath = std::unique_ptr<cairo_path_t, CairoPathDeleter>;

// Feeds figures into a Cairo context's current path. A figure that begins at a point that is not
// finite is dropped, and so is any segment with a value that is not finite: one such value would
// put the whole context into an error state.
class CairoPathSink final : public path::Sink {
 public:
  explicit CairoPathSink(cairo_t* cr) : cr_(cr) {}
  void begin_figure(float x, float y) override;
  void line_to(float x, float y) override;
  void cubic_to(float x1, float y1, float x2, float y2, float x, float y) override;
  void arc_to(const path::ArcSegment& arc) override;
  void end_figure(bool closed) override;

 private:
  cairo_t* cr_;
  bool live_ = false;  // a figure is open and began at a finite point
};

// Adds the outline of the rectangle with corners rounded by r (> 0) as a new sub-path.
void rounded_rect(cairo_t* cr, double x, double y, double w, double h, double r);

// The path text as a Cairo path in the text's own coordinates; nothing when Cairo fails.
CairoPath build_cairo_path(std::string_view text);

}  // namespace qelt::ui::gfx
