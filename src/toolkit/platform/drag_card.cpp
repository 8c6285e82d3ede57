/*
 * Builds the card image shown while files are dragged out. card_texts derives the strings from the
 * path list, and card_pixels sizes the bitmap for the DPI. draw_card paints in fixed DIP
 * coordinates through any Gfx. render_card ties these together on a Cairo image context: it begins
 * a frame, clears it to transparent, draws, ends the frame, then copies the surface out row by row
 * into a packed buffer.
 */
#include "toolkit/platform/drag_card.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>

#include <fmt/format.h>

#include "toolkit/gfx/cairo/cairo_gfx.h"
#include "toolkit/platform/drop.h"

namespace qelt::ui::platform {

namespace {

gfx::Color rgb(int r, int g, int b, float a = 1) { return {r / 255.0f, g / 255.0f, b / 255.0f, a}; }

gfx::GradientStop stop(float at, const gfx::Color& c) { return {at, c[0], c[1], c[2], c[3]}; }

}  // namespace

CardTexts card_texts(const std::vector<std::string>& paths) {
  CardTexts t;
  // An empty list yields all-empty texts.
  if (paths.empty()) return t;
  const std::string& first = paths.front();
  t.seed = first;
  t.name = base_name(first);
  // Only a final lowercase ".lnk" is removed; "Report.LNK" keeps its suffix.
  if (t.name.ends_with(".lnk")) t.name.resize(t.name.size() - 4);
  if (paths.size() == 1) {
    const std::string parent = parent_path(first);
    // When the parent is "/", the text becomes "from " with no folder name.
    t.second = fmt::format("from {}", parent == "/" ? "" : base_name(parent));
  } else {
    // Three paths give "and 2 more" with badge "3". From 100 paths on, the badge is capped, so 150
    // gives "and 149 more" with "99+".
    t.second = fmt::format("and {} more", paths.size() - 1);
    t.badge = paths.size() >= 100 ? "99+" : std::to_string(paths.size());
  }
  return t;
}

std::array<std::uint32_t, 2> card_pixels(float dpi) {
  auto side = [&](float dips) {
    // Computed in double and clamped to 1..32767. At 144 DPI the card is ceil(308 x 1.5) = 462 by
    // 150, and a zero or negative DPI gives 1 x 1.
    const double v = std::ceil(static_cast<double>(dips) * dpi / 96.0);
    return static_cast<std::uint32_t>(std::clamp(v, 1.0, 32767.0));
  };
  return {side(kCardWidth), side(kCardHeight)};
}

void draw_card(gfx::Gfx& g, const CardTexts& t) {
  const gfx::Color white = {1, 1, 1, 1};
  auto with_alpha = [](gfx::Color c, float a) {
    c[3] = a;
    return c;
  };
  // The shadow is drawn first so that the card body covers all of it except the glow around the
  // edges.
  g.draw_shadow({28, 28, 252, 44}, rgb(139, 92, 255, 0.55f), 30);
  const gfx::Rect card{22, 22, 264, 56};
  g.fill_rounded_rect(card, 18, gfx::solid(rgb(12, 12, 18, 0.94f)));
  // A vertical sheen over the dark base, with gradient ends (0, 0) to (0, 1) of the card's box.
  g.fill_rounded_rect(card, 18,
                      gfx::Linear{{stop(0, with_alpha(white, 0.09f)), stop(0.5f, with_alpha(white, 0)),
                                   stop(1, with_alpha(white, 0.03f))},
                                  0, 0, 0, 1});
  // Inset by half a DIP, with radius 18 - 0.5, so that the 1-DIP stroke centred on this path spans
  // 22..286 by 22..78, the card's own extent.
  g.stroke_rounded_rect({22.5f, 22.5f, 263, 55}, 17.5f, 1,
                        gfx::Linear{{stop(0, with_alpha(white, 0.6f)), stop(0.2f, with_alpha(white, 0.12f)),
                                     stop(0.7f, with_alpha(white, 0.06f)), stop(1, with_alpha(white, 0.3f))},
                                    0, 0, 1, 1});
  g.draw_mark({34, 34, 32, 32}, 4, t.seed, 9, 1);
  if (!t.badge.empty()) {
    // Radius 9 on an 18 x 18 square makes a disc overlapping the top right of the mark, which
    // spans 34..66.
    g.fill_rounded_rect({53, 27, 18, 18}, 9,
                        gfx::Linear{{stop(0, rgb(45, 226, 255)), stop(1, rgb(139, 92, 255))}, 0, 0, 1, 1});
    TextStyle count;
    count.color = rgb(7, 7, 10);
    count.size = 10;
    count.weight = 700;
    count.line_height = 1.5f;
    count.align = TextAlign::Center;
    g.draw_text(t.badge, count, {50, 28.5f, 24, 14});
  }
  TextStyle name;
  name.color = rgb(237, 237, 239);
  name.size = 13;
  name.weight = 600;
  name.line_height = 1.5f;
  g.draw_text(t.name, name, {78, 32, 194, 18});
  TextStyle second;
  second.color = rgb(110, 110, 120);
  second.size = 10.5f;
  second.weight = 400;
  second.line_height = 1.5f;
  second.family = FontFamily::Mono;
  g.draw_text(t.second, second, {78, 52, 194, 16});
}

std::expected<CardImage, std::string> render_card(const std::vector<std::string>& paths, float dpi) {
  // Fails before any context is created.
  if (paths.empty()) return std::unexpected(std::string("no paths"));
  const auto [w, h] = card_pixels(dpi);
  auto made = gfx::CairoGfx::create(std::make_unique<gfx::ImageTarget>(), w, h, dpi);
  if (!made) return std::unexpected(made.error());
  gfx::CairoGfx& g = **made;
  if (auto begun = g.begin_frame(); !begun) return std::unexpected(begun.error());
  cairo_t* cr = g.cairo();
  // The identity matrix makes CLEAR reach every pixel whatever transform is set. save and restore
  // put the operator and matrix back, and draw_card relies on starting from this transparent
  // frame.
  cairo_save(cr);
  cairo_identity_matrix(cr);
  cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
  cairo_paint(cr);
  cairo_restore(cr);
  draw_card(g, card_texts(paths));
  if (auto ended = g.end_frame(); !ended) return std::unexpected(ended.error());
  cairo_surface_t* s = g.scene();
  // Cairo requires a flush before its pixel memory is read directly.
  cairo_surface_flush(s);
  CardImage out;
  out.width = w;
  out.height = h;
  out.pixels.resize(static_cast<std::size_t>(w) * h * 4);
  // The stride may exceed w x 4, so rows are copied one at a time to drop any padding.
  const int stride = cairo_image_surface_get_stride(s);
  const unsigned char* data = cairo_image_surface_get_data(s);
  for (std::uint32_t y = 0; y < h; ++y)
    std::memcpy(out.pixels.data() + static_cast<std::size_t>(y) * w * 4, data + static_cast<std::size_t>(y) * stride,
                static_cast<std::size_t>(w) * 4);
  return out;
}

}  // namespace qelt::ui::platform
