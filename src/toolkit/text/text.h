// The text system's measuring side, as the layout passes, the text field and the tooltips use
// it. The real one (fonts, shaping, a layout cache) lives with the graphics context; the fixed
// advance one below is deterministic and needs no fonts.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "toolkit/text/text_style.h"

namespace qelt::ui::text {

// The measured size of a laid-out text, whole DIPs.
struct TextSize {
  float width = 0;
  float height = 0;
};

class TextSystem {
 public:
  virtual ~TextSystem() = default;

  // Lays the text out in the style; with a width the lines are limited to it (wrapped when the
  // style wraps, cut with an ellipsis otherwise), without one they have no limit. Nothing when no
  // layout could be made (callers then use 0 x 0). Implementations cache by text, style and the
  // width limit ceil(max(width, 1)).
  virtual std::optional<TextSize> text_layout(std::string_view text, const TextStyle& style,
                                              std::optional<float> width) = 0;

  // Counts a frame and releases layouts that have gone unused long enough.
  virtual void sweep_layouts() {}
};

// The width limit of a layout: ceil(max(width, 1)), or none for no limit.
std::optional<float> width_limit(std::optional<float> width);

// A deterministic text system without fonts: every character advances 0.5 x size (plus the
// tracking), a line is 1.25 x size high (line_height x size when the style wraps), wrapping
// breaks at blanks greedily (a word longer than the line is broken between characters). Used by
// the unit tests, the benchmarks and headless windows.
class FixedAdvanceText final : public TextSystem {
 public:
  std::optional<TextSize> text_layout(std::string_view text, const TextStyle& style,
                                      std::optional<float> width) override;

  std::uint64_t calls = 0;  // how many layouts were asked for
};

}  // namespace qelt::ui::text
