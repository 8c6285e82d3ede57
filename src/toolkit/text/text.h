// The text system's measuring side, as the layout passes, the text field and the tooltips use
// it. The real one (the built-in fonts, shaping, a layout cache; text/pango_text.h) lives with the
// graphics context; the fixed advance one below is deterministic and needs no fonts.
//
// Positions in a text are UTF-8 byte offsets, always on a character boundary.
#pragma once

#include <cstddef>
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

  // The caret position for a point (x, y) relative to the text's top left corner, on the layout
  // text_layout makes for the same text, style and width: the byte offset of the character hit,
  // past it when the point lies in its trailing half. Nothing when no layout could be made.
  virtual std::optional<std::size_t> hit_test(std::string_view text, const TextStyle& style,
                                              std::optional<float> width, float x, float y) = 0;

  // The x of the caret's leading edge before the byte offset (clamped to the text), relative to
  // the text's left edge, on the same layout. Nothing when no layout could be made.
  virtual std::optional<float> caret_x(std::string_view text, const TextStyle& style,
                                       std::optional<float> width, std::size_t offset) = 0;

  // Counts a frame and releases layouts that have gone unused long enough.
  virtual void sweep_layouts() {}
};

// The width limit of a layout: ceil(max(width, 1)), or none for no limit (no width, NaN or
// positive infinity).
std::optional<float> width_limit(std::optional<float> width);

// A deterministic text system without fonts: every character advances 0.5 x size (plus the
// tracking), a line is 1.25 x size high (line_height x size when the style wraps), wrapping
// breaks at blanks greedily (a word longer than the line is broken between characters). Only
// for the toolkit core's unit tests: widget tests get deterministic sizes and caret positions
// without fonts. Windows, headless ones included, draw with the real text system.
class FixedAdvanceText final : public TextSystem {
 public:
  std::optional<TextSize> text_layout(std::string_view text, const TextStyle& style,
                                      std::optional<float> width) override;
  std::optional<std::size_t> hit_test(std::string_view text, const TextStyle& style,
                                      std::optional<float> width, float x, float y) override;
  std::optional<float> caret_x(std::string_view text, const TextStyle& style, std::optional<float> width,
                               std::size_t offset) override;

  std::uint64_t calls = 0;  // how many layouts were asked for
};

}  // namespace qelt::ui::text
