// The editing side of the text field: character and word steps over UTF-8 text, and one frame's
// keys applied to a text, a caret and an anchor. No drawing, no layout.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "toolkit/ui/input.h"

namespace qelt::ui::platform {
class Window;
}

namespace qelt::ui::widgets {

// The start of the character before `pos` (0 at the start). `pos` must be a boundary.
std::size_t prev_char_boundary(std::string_view text, std::size_t pos);
// The end of the character at `pos` (the length at the end). `pos` must be a boundary.
std::size_t next_char_boundary(std::string_view text, std::size_t pos);
// `pos` clamped to the text and moved back to the start of the character it falls inside.
std::size_t floor_char_boundary(std::string_view text, std::size_t pos);

// The text without its control characters (U+0000 to U+001F, U+007F to U+009F); ill-formed bytes
// become U+FFFD.
std::string without_controls(std::string_view text);

// The caret and the other end of the selection, byte offsets on character boundaries.
struct Caret {
  std::size_t cursor = 0;
  std::size_t anchor = 0;
};

// What a frame's keys did.
struct EditReport {
  bool changed = false;
  bool submitted = false;
  bool cancelled = false;
  bool consumed = false;  // some event was used (the blink restarts)
};

// Applies `events` in order to `text` and `caret`: typed text, Enter, Escape, Backspace, Delete,
// Left, Right, Home, End and Ctrl with A, C, X, V. Every other event is appended to `kept` in its
// order. The clipboard is `window`'s; none when `window` is null. A cut deletes the selection
// only when the clipboard took it.
EditReport apply_keys(std::vector<InputEvent>&& events, std::string& text, Caret& caret, platform::Window* window,
                      std::vector<InputEvent>& kept);

}  // namespace qelt::ui::widgets
