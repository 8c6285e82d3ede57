// A path sink that writes what it receives as text ("M0 0 L10 0 Z"), for comparing readings.
#pragma once

#include <cmath>
#include <cstdio>
#include <string>

#include "toolkit/gfx/path.h"

namespace qelt::ui::testing {

// Each call becomes a letter followed by its numbers printed with %g and separated by spaces, so
// 10.0 prints as 10; figures and arcs are counted.
class RecordingSink final : public path::Sink {
 public:
  void begin_figure(float x, float y) override { add("M", {x, y}); ++figures; }
  void line_to(float x, float y) override { add("L", {x, y}); }
  void cubic_to(float x1, float y1, float x2, float y2, float x, float y) override {
    add("C", {x1, y1, x2, y2, x, y});
  }
  void arc_to(const path::ArcSegment& a) override { add("A", {a.cx, a.cy, a.rx, a.ry, a.start, a.sweep, a.x, a.y}); ++arcs; }
  // Closed figures end with " Z", open ones with " .".
  void end_figure(bool closed) override { out += closed ? " Z" : " ."; }

  std::string out;
  int figures = 0;
  int arcs = 0;
  // Start at plus and minus infinity so the first end point sets them; they stay infinite if none
  // arrives.
  float min_x = INFINITY, min_y = INFINITY, max_x = -INFINITY, max_y = -INFINITY;  // end points seen

 private:
  void add(const char* op, std::initializer_list<float> values) {
    if (!out.empty()) out += ' ';
    out += op;
    char buf[32];
    bool first = true;
    for (float v : values) {
      std::snprintf(buf, sizeof buf, "%s%g", first ? "" : " ", static_cast<double>(v));
      out += buf;
      first = false;
    }
    // The last two values of M, L and C are the end point; arc end points are left out of the
    // bounds.
    if (values.size() >= 2 && op[0] != 'A') {
      const float x = *(values.end() - 2), y = *(values.end() - 1);
      min_x = std::fmin(min_x, x), max_x = std::fmax(max_x, x);
      min_y = std::fmin(min_y, y), max_y = std::fmax(max_y, y);
    }
  }
};

inline std::string read_path(std::string_view text) {
  RecordingSink sink;
  path::build_geometry(text, sink);
  return sink.out;
}

}  // namespace qelt::ui::testing
