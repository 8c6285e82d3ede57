// The style of a text run, as the tree carries it and the text system measures and draws it.
#pragma once

#include <cstdint>

#include "toolkit/gfx/types.h"

namespace qelt::ui {

// The toolkit's font families; the value indexes the font table.
enum class FontFamily : std::uint8_t { Sans = 0, Mono = 1, SerifItalic = 2, Serif = 3 };

// Horizontal alignment of text inside its box.
enum class TextAlign : std::uint8_t { Leading = 0, Center = 1, Trailing = 2 };

struct TextStyle {
  gfx::Color color{1, 1, 1, 1};  // alpha is multiplied by the current paint opacity
  float size = 14;               // DIPs
  float tracking = 0;            // letter spacing as a fraction of size
  float line_height = 1.5f;      // line height as a factor of size, for wrapping text
  std::uint16_t weight = 400;
  FontFamily family = FontFamily::Sans;
  TextAlign align = TextAlign::Leading;
  bool wrap = false;             // wrap lines at the available width; else one line per paragraph
  bool uppercase = false;        // drawn and measured in upper case
  bool operator==(const TextStyle&) const = default;
};

}  // namespace qelt::ui
