#include "toolkit/gfx/cairo/cairo_path.h"

#include <cmath>
#include <initializer_list>

namespace qelt::ui::gfx {

namespace {

// 4/3 tan(pi/8): the control distance of a Bezier quarter circle of radius 1.
constexpr double kQuarterCurve = 0.55228474983079339840;
// Up to this radius in device pixels one curve per quarter stays within Cairo's default
// tolerance of 0.1 pixel (its error is 0.00027 of the radius).
constexpr double kOneCurveRadius = 360;

bool finite(std::initializer_list<float> values) {
  for (float v : values)
    if (!std::isfinite(v)) return false;
  return true;
}

}  // namespace

void CairoPathSink::begin_figure(float x, float y) {
  live_ = finite({x, y});
  if (live_) cairo_move_to(cr_, x, y);
}

void CairoPathSink::line_to(float x, float y) {
  if (live_ && finite({x, y})) cairo_line_to(cr_, x, y);
}

void CairoPathSink::cubic_to(float x1, float y1, float x2, float y2, float x, float y) {
  if (live_ && finite({x1, y1, x2, y2, x, y})) cairo_curve_to(cr_, x1, y1, x2, y2, x, y);
}

void CairoPathSink::arc_to(const path::ArcSegment& a) {
  if (!live_ || !finite({a.cx, a.cy, a.rx, a.ry, a.rotation, a.start, a.sweep, a.x, a.y})) return;
  if (!(a.rx > 0) || !(a.ry > 0)) {
    cairo_line_to(cr_, a.x, a.y);
    return;
  }
  // Cairo draws circular arcs: draw the unit circle's arc under the ellipse's transform.
  cairo_matrix_t saved;
  cairo_get_matrix(cr_, &saved);
  cairo_translate(cr_, a.cx, a.cy);
  cairo_rotate(cr_, a.rotation);
  cairo_scale(cr_, a.rx, a.ry);
  if (a.sweep >= 0)
    cairo_arc(cr_, 0, 0, 1, a.start, static_cast<double>(a.start) + a.sweep);
  else
    cairo_arc_negative(cr_, 0, 0, 1, a.start, static_cast<double>(a.start) + a.sweep);
  cairo_set_matrix(cr_, &saved);
}

void CairoPathSink::end_figure(bool closed) {
  if (live_ && closed) cairo_close_path(cr_);
  live_ = false;
}

CairoPath build_cairo_path(std::string_view text) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_A8, 1, 1);
  cairo_t* cr = cairo_create(surface);
  CairoPathSink sink(cr);
  path::build_geometry(text, sink);
  CairoPath out;
  if (cairo_status(cr) == CAIRO_STATUS_SUCCESS) {
    out.reset(cairo_copy_path(cr));
    if (out && out->status != CAIRO_STATUS_SUCCESS) out.reset();
  }
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
  return out;
}

void rounded_rect(cairo_t* cr, double x, double y, double w, double h, double r) {
  constexpr double kHalfPi = 1.57079632679489661923;
  double dx = r, dy = 0;
  cairo_user_to_device_distance(cr, &dx, &dy);
  if (std::hypot(dx, dy) > kOneCurveRadius) {  // large corners: Cairo splits the arcs to its tolerance
    cairo_new_sub_path(cr);
    cairo_arc(cr, x + w - r, y + r, r, -kHalfPi, 0);
    cairo_arc(cr, x + w - r, y + h - r, r, 0, kHalfPi);
    cairo_arc(cr, x + r, y + h - r, r, kHalfPi, 2 * kHalfPi);
    cairo_arc(cr, x + r, y + r, r, 2 * kHalfPi, 3 * kHalfPi);
    cairo_close_path(cr);
    return;
  }
  // Each quarter circle as the one Bezier curve Cairo's arc makes of it, without its trigonometry.
  const double c = r * kQuarterCurve;
  cairo_new_sub_path(cr);
  cairo_move_to(cr, x + w - r, y);
  cairo_curve_to(cr, x + w - r + c, y, x + w, y + r - c, x + w, y + r);
  cairo_line_to(cr, x + w, y + h - r);
  cairo_curve_to(cr, x + w, y + h - r + c, x + w - r + c, y + h, x + w - r, y + h);
  cairo_line_to(cr, x + r, y + h);
  cairo_curve_to(cr, x + r - c, y + h, x, y + h - r + c, x, y + h - r);
  cairo_line_to(cr, x, y + r);
  cairo_curve_to(cr, x, y + r - c, x + r - c, y, x + r, y);
  cairo_close_path(cr);
}

}  // namespace qelt::ui::gfx
