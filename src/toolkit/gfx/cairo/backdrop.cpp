// The default backdrop behind a window without a background colour: three soft glows and two
// sets of wavy rings, once blurred and once sharp. Rendered once per size, copied every frame.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "toolkit/gfx/cairo/cairo_gfx.h"

namespace qelt::ui::gfx {

namespace {

struct Glow {
  double r, g, b, alpha;
  double cx, cy, rx, ry;  // fractions of the width and height
};
constexpr Glow kGlows[] = {
    {45, 226, 255, 0.10, 0.12, 0.88, 0.40, 0.35},
    {255, 61, 187, 0.09, 0.90, 0.08, 0.40, 0.40},
    {139, 92, 255, 0.06, 0.55, 0.50, 0.50, 0.45},
};

}  // namespace

void CairoGfx::draw_glows(cairo_t* cr, float w, float h) {
  for (const Glow& g : kGlows) {
    cairo_pattern_t* p = cairo_pattern_create_radial(0, 0, 0, 0, 0, 1);  // the unit circle...
    const double r = g.r / 255, gr = g.g / 255, b = g.b / 255;
    cairo_pattern_add_color_stop_rgba(p, 0.0, r, gr, b, g.alpha);
    cairo_pattern_add_color_stop_rgba(p, 0.7, r, gr, b, 0);
    cairo_pattern_add_color_stop_rgba(p, 1.0, r, gr, b, 0);
    cairo_matrix_t m;  // ...mapped onto the glow's ellipse
    cairo_matrix_init_scale(&m, 1 / (g.rx * w), 1 / (g.ry * h));
    cairo_matrix_translate(&m, -g.cx * w, -g.cy * h);
    cairo_pattern_set_matrix(p, &m);
    cairo_set_source(cr, p);
    // Beyond 0.7 of its radii a glow is fully transparent: fill only the box around that part
    // of (0, 0, w, h) (the same pixels, a third of the work).
    const double x0 = std::max(0.0, (g.cx - 0.7 * g.rx) * w), x1 = std::min<double>(w, (g.cx + 0.7 * g.rx) * w);
    const double y0 = std::max(0.0, (g.cy - 0.7 * g.ry) * h), y1 = std::min<double>(h, (g.cy + 0.7 * g.ry) * h);
    if (x1 > x0 && y1 > y0) {
      cairo_rectangle(cr, std::floor(x0), std::floor(y0), std::ceil(x1) - std::floor(x0), std::ceil(y1) - std::floor(y0));
      cairo_fill(cr);
    }
    cairo_pattern_destroy(p);
  }
}

void CairoGfx::draw_rings(cairo_t* cr, float x, float y, float size, std::size_t n, bool mirrored, float ring_opacity,
                          float stroke) const {
  const double s = size / 800.0, sx = mirrored ? -s : s;
  cairo_save(cr);
  cairo_matrix_t m;
  cairo_matrix_init(&m, sx, 0, 0, s, x - 400 * sx, y - 400 * s);
  cairo_transform(cr, &m);
  cairo_set_line_width(cr, stroke);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_MITER);
  for (std::size_t i = 0; i < std::min(n, rings_.size()); ++i) {
    const Ring& ring = rings_[i];
    const double e = ring.half_extent, a = ring.opacity * ring_opacity;
    cairo_pattern_t* p = cairo_pattern_create_linear(400 - e, 400 - e, 400 + e, 400 + e);
    cairo_pattern_add_color_stop_rgba(p, 0.0, 45 / 255.0, 226 / 255.0, 1.0, a);
    cairo_pattern_add_color_stop_rgba(p, 0.5, 139 / 255.0, 92 / 255.0, 1.0, a);
    cairo_pattern_add_color_stop_rgba(p, 1.0, 1.0, 61 / 255.0, 187 / 255.0, a);
    cairo_set_source(cr, p);
    cairo_new_path(cr);
    cairo_append_path(cr, ring.path.get());
    cairo_stroke(cr);
    cairo_pattern_destroy(p);
  }
  cairo_restore(cr);
}

Status CairoGfx::build_backdrop() {
  drop_backdrop();
  const double v = dpi_ / 96.0;
  const float W = static_cast<float>(width_ / v), H = static_cast<float>(height_ / v);
  const float m = (std::isnan(H) ? W : std::max(W, H)) / 100;
  const int w = static_cast<int>(width_), h = static_cast<int>(height_);

  auto draw_both = [&](cairo_t* cr, float stroke) {
    draw_rings(cr, 0, H + 5 * m, 88 * m, 26, false, 0.8f, stroke);
    draw_rings(cr, W, -2 * m, 76.8f * m, 22, true, 0.6f, stroke);
  };

  // The blurred pass: the rings on a transparent layer with a margin, so that the blur takes in
  // what lies just outside the window and fades to transparent beyond it.
  const double sigma = 0.44 * m * v;
  const std::array<int, 3> radii = box_radii(sigma);
  const int margin = radii[0] + radii[1] + radii[2] + 1;
  cairo_surface_t* layer = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w + 2 * margin, h + 2 * margin);
  cairo_surface_t* out = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  auto fail = [&](std::string_view what, cairo_status_t st) -> Status {
    cairo_surface_destroy(layer);
    cairo_surface_destroy(out);
    return std::unexpected(std::string("backdrop ") + std::string(what) + ": " + cairo_status_to_string(st));
  };
  if (cairo_surface_status(layer) != CAIRO_STATUS_SUCCESS) return fail("layer", cairo_surface_status(layer));
  if (cairo_surface_status(out) != CAIRO_STATUS_SUCCESS) return fail("image", cairo_surface_status(out));

  cairo_t* cr = cairo_create(layer);
  cairo_translate(cr, margin, margin);
  cairo_scale(cr, v, v);
  draw_both(cr, 2.2f);
  cairo_status_t st = cairo_status(cr);
  cairo_destroy(cr);
  if (st != CAIRO_STATUS_SUCCESS) return fail("rings", st);
  cairo_surface_flush(layer);
  box_blur3(reinterpret_cast<std::uint32_t*>(cairo_image_surface_get_data(layer)), w + 2 * margin, h + 2 * margin,
            static_cast<std::size_t>(cairo_image_surface_get_stride(layer)) / 4, sigma, blur_scratch_);
  cairo_surface_mark_dirty(layer);

  cr = cairo_create(out);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_set_source_rgba(cr, 3 / 255.0, 3 / 255.0, 5 / 255.0, 1);
  cairo_paint(cr);
  cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
  cairo_save(cr);
  cairo_scale(cr, v, v);
  draw_glows(cr, W, H);
  cairo_restore(cr);
  cairo_set_source_surface(cr, layer, -margin, -margin);
  cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_BILINEAR);
  cairo_paint_with_alpha(cr, 0.55);
  cairo_scale(cr, v, v);
  draw_both(cr, 0.8f);
  st = cairo_status(cr);
  cairo_destroy(cr);
  if (st != CAIRO_STATUS_SUCCESS) return fail("drawing", st);
  cairo_surface_destroy(layer);
  cairo_surface_flush(out);
  backdrop_ = out;
  backdrop_size_ = {width_, height_};
  return {};
}

}  // namespace qelt::ui::gfx
