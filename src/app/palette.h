// The views' shared dark palette and the text styles built from it.
#pragma once

#include <cstdint>

#include "toolkit/gfx/types.h"
#include "toolkit/ui/paint_cmd.h"
#include "toolkit/text/text_style.h"

namespace qelt::app {

// An opaque colour from 0..255 channels, with an alpha.
constexpr ui::gfx::Color rgb(int r, int g, int b, float a = 1.0f) {
  return {static_cast<float>(r) / 255.0f, static_cast<float>(g) / 255.0f, static_cast<float>(b) / 255.0f, a};
}

namespace colors {
inline constexpr ui::gfx::Color TEXT = rgb(243, 241, 236);
inline constexpr ui::gfx::Color MUTED = rgb(163, 160, 154);
inline constexpr ui::gfx::Color FAINT = rgb(117, 114, 108);
inline constexpr ui::gfx::Color AMBER = rgb(232, 184, 109);
inline constexpr ui::gfx::Color HOVER_FILL = rgb(27, 27, 33);
inline constexpr ui::gfx::Color CARD = rgb(20, 20, 24);
inline constexpr ui::gfx::Color RAIL = rgb(14, 14, 17);
inline constexpr ui::gfx::Color HAIRLINE = rgb(243, 241, 236, 0.08f);
inline constexpr ui::gfx::Color RED = rgb(232, 122, 114);    // error notices, failure counts
inline constexpr ui::gfx::Color ROSE = rgb(238, 118, 134);   // failed tool calls
inline constexpr ui::gfx::Color GREEN = rgb(118, 207, 160);  // finished tool calls
}  // namespace colors

// The colour a with alpha replaced.
constexpr ui::gfx::Color with_alpha(ui::gfx::Color c, float a) { return {c[0], c[1], c[2], a}; }

// A text style of the given colour, size, line height, weight and family; wrapping when asked.
inline ui::TextStyle text_style(ui::gfx::Color color, float size, float line_height, std::uint16_t weight,
                                ui::FontFamily family, bool wrap) {
  ui::TextStyle t;
  t.color = color;
  t.size = size;
  t.line_height = line_height;
  t.weight = weight;
  t.family = family;
  t.wrap = wrap;
  return t;
}

// A filled rectangle of one colour.
inline ui::cmd::FillRect fill(ui::gfx::Color color, float radius, float inset = 0) {
  return ui::cmd::FillRect{ui::gfx::solid(color), radius, inset};
}

// A 1-DIP outline inset by half a DIP.
inline ui::cmd::StrokeRect outline(ui::gfx::Color color, float radius) {
  return ui::cmd::StrokeRect{ui::gfx::solid(color), radius, 1.0f, 0.5f};
}

}  // namespace qelt::app
