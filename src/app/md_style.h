// The text styles of the Markdown blocks and the code and diff blocks.
#pragma once

#include "app/palette.h"

namespace qelt::md::style {

// Prose: 14 DIPs, line height 1.6, sans-serif, wrapping.
inline ui::TextStyle prose(ui::gfx::Color color, std::uint16_t weight = 400, float size = 14) {
  return app::text_style(color, size, 1.6f, weight, ui::FontFamily::Sans, true);
}
inline ui::TextStyle code_token(ui::gfx::Color color) {
  return app::text_style(color, 12.5f, 1.5f, 400, ui::FontFamily::Mono, false);
}
inline ui::TextStyle code_label() { return app::text_style(app::colors::FAINT, 10.5f, 1.5f, 400, ui::FontFamily::Mono, false); }
inline ui::TextStyle code_plain() { return app::text_style(app::colors::MUTED, 12, 1.5f, 400, ui::FontFamily::Mono, true); }
inline ui::TextStyle diff_line(ui::gfx::Color color) {
  return app::text_style(color, 12, 1.5f, 400, ui::FontFamily::Mono, false);
}
inline ui::TextStyle diff_more() { return app::text_style(app::colors::FAINT, 11.5f, 1.5f, 400, ui::FontFamily::Mono, false); }

}  // namespace qelt::md::style
