// Drawing the mark: its rings are generated and read into paths once per (seed, count, inner)
// and kept in the context's mark cache; a draw strokes them with the seed's gradient.
#include <bit>
#include <cmath>
#include <numbers>

#include "toolkit/gfx/cairo/cairo_gfx.h"
#include "toolkit/gfx/mark.h"

namespace qelt::ui::gfx {

CairoGfx::MarkEntry* CairoGfx::mark_entry(std::string_view seed, std::uint64_t count, float inner) {
  MarkKey key{std::string(seed), count, std::bit_cast<std::uint32_t>(inner)};
  if (auto it = marks_.find(key); it != marks_.end()) return &it->second;
  const mark::Params params = mark::seed_params(seed);
  MarkEntry entry;
  for (const std::string& text : mark::ring_texts(params, count, inner)) {
    CairoPath p = build_cairo_path(text);
    if (!p) return nullptr;  // nothing drawn, nothing cached; the next draw tries again
    entry.rings.push_back(std::move(p));
  }
  entry.colors = mark::palette_colors(params.palette);
  entry.angle = params.angle;
  if (marks_.size() > mark::CACHE_LIMIT) marks_.clear();
  return &marks_.emplace(std::move(key), std::move(entry)).first->second;
}

void CairoGfx::draw_mark(const Rect& square, std::optional<std::uint64_t> count, std::string_view seed, float inner,
                         std::uint8_t glow) {
  const float s = std::fmin(square.w, square.h);  // a NaN height gives the width
  if (!(s > 1) || !std::isfinite(s) || !std::isfinite(square.x) || !std::isfinite(square.y) || !std::isfinite(inner))
    return;
  if (!drawable()) return;
  const std::uint64_t n = mark::ring_count(s, count);
  const MarkEntry* entry = mark_entry(seed, n, inner);
  if (!entry || entry->rings.empty()) return;

  const double a = entry->angle * std::numbers::pi / 180;
  const double sc = s / 100.0, w = mark::stroke_width(s), o = opacity();
  // A gradient whose stops carry the ring's opacity (the brush opacity of the design).
  auto source = [&](double alpha) {
    cairo_pattern_t* p = cairo_pattern_create_linear(50 - 50 * std::cos(a), 50 - 50 * std::sin(a),
                                                     50 + 50 * std::cos(a), 50 + 50 * std::sin(a));
    for (int k = 0; k < 3; ++k) {
      const Color& c = entry->colors[k];
      cairo_pattern_add_color_stop_rgba(p, mark::STOP_POSITIONS[k], c[0], c[1], c[2], c[3] * alpha);
    }
    cairo_set_source(cr_, p);
    cairo_pattern_destroy(p);
  };
  cairo_save(cr_);
  cairo_translate(cr_, square.x, square.y);
  cairo_scale(cr_, sc, sc);
  cairo_set_line_cap(cr_, CAIRO_LINE_CAP_BUTT);
  cairo_set_line_join(cr_, CAIRO_LINE_JOIN_MITER);
  cairo_set_miter_limit(cr_, 10);
  if (glow) {
    source(mark::GLOW_OPACITY * o);
    cairo_set_line_width(cr_, mark::GLOW_WIDTH * w / sc);
    for (const CairoPath& ring : entry->rings) {
      cairo_new_path(cr_);
      cairo_append_path(cr_, ring.get());
      cairo_stroke(cr_);
    }
  }
  cairo_set_line_width(cr_, w / sc);
  for (std::size_t i = 0; i < entry->rings.size(); ++i) {
    source(mark::ring_opacity(i, n) * o);
    cairo_new_path(cr_);
    cairo_append_path(cr_, entry->rings[i].get());
    cairo_stroke(cr_);
  }
  cairo_restore(cr_);
}

}  // namespace qelt::ui::gfx
