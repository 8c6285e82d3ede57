// The style of a text run, as the tree carries it and the text system measures and draws it.
#pragma once

#include <cstdint>

#include "toolkit/gfx/types.h"

namespace qelt::ui {

struct TextStyle {
  gfx::Color color{1, 1, 1, 1};  // alpha is multiplied by the current paint opacity
  float size = 14;               // DIPs
  float tracking = 0;            // letter spacing as a fraction of size
  float line_height = 1.5f;      // line height as a factor of size, for wrapping text
  std::uint16_t weight = 400;
  std::uint8_t family = 0;       // 0 sans, 1 mono, 2 serif italic, 3 serif
  std::uint8_t align = 0;        // 0 leading, 1 centre, 2 trailing
  std::uint8_t wrap = 0;
  std::uint8_t uppercase = 0;
  bool operator==(const TextStyle&) const = default;
};

}  // namespace qelt::ui
