// The one-line text editor: the caller owns the text and passes it in every frame; caret,
// selection, scroll and blink clock live in widget memory under the field's identifier. Keys and
// typed characters edit the text in place while the field has the focus; the clipboard is the
// window's.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "toolkit/gfx/types.h"
#include "toolkit/id/id.h"
#include "toolkit/text/text_style.h"
#include "toolkit/ui/style.h"

namespace qelt::ui {

class Ui;

namespace gfx {
class Gfx;
}

// What the caller asks of one field for one call.
struct TextFieldOptions {
  std::string placeholder;            // shown dimmed while the text is empty; the accessible name
  SizeMode width;                     // width rule of the field's outer node
  float height = 32;                  // fixed height, DIPs
  bool monospace = false;             // the monospace family at 12.5 instead of the sans at 13
  bool pill = false;                  // padding 14, radius half the height, glass background
  bool select_all_on_focus = false;   // focus given without a press selects the whole text
  bool flat = false;                  // square, dark fill with a hairline, amber caret and selection
  bool bare = false;                  // no background, no horizontal padding
  std::uint8_t icon = 255;            // icon kind drawn before the text; 255 for none
};

// The field's record in widget memory (created zeroed; the field never removes it).
struct TextFieldState {
  std::uint64_t cursor = 0;     // caret, byte offset on a character boundary
  std::uint64_t anchor = 0;     // other end of the selection
  double blink_start = 0;       // frame time the blink is counted from, seconds
  float scroll = 0;             // horizontal scroll of the text, DIPs, never negative
  std::uint8_t was_focused = 0; // the field had the focus last frame
  std::uint8_t selecting = 0;   // a press that began in the field still extends the selection
};

// What one call reports. Each flag is 0 or 1.
struct TextFieldOutcome {
  std::uint8_t changed = 0;       // an editing key or a typed character was handled
  std::uint8_t submitted = 0;     // Enter
  std::uint8_t cancelled = 0;     // Escape
  std::uint8_t focused = 0;       // the field has the focus this frame
  std::uint8_t gained_focus = 0;  // it has it now and did not last frame
  std::uint8_t lost_focus = 0;    // it had it last frame and has it no more

  // The six flags one byte each in a 64-bit word, `changed` in the lowest byte.
  std::uint64_t packed() const;
  bool operator==(const TextFieldOutcome&) const = default;
};

// The drawing of the field's inner node: selection, text or placeholder, caret. Owns copies of
// everything it draws, so it outlives the frame's build.
struct TextFieldPainter {
  std::string text;
  std::string placeholder;
  TextStyle style;
  float select_left = 0;   // DIPs from the start of the text
  float select_right = 0;
  float scroll = 0;
  float caret_x = 0;
  bool flat = false;
  bool focused = false;
  bool caret_visible = false;

  void operator()(gfx::Gfx& g, const gfx::Rect& rect) const;
};

// The field's parts, derived from its identifier.
Id text_field_inner_id(Id field);

// Edits `text` from this frame's keys while the field has the focus, builds the field's nodes
// under the current node, reports its accessible element and answers what happened. Call it once
// per frame for each field. Keys and events the field does not use stay in `ui.events` in their
// order. The caller may replace the text between frames.
TextFieldOutcome text_field(Ui& ui, Id id, std::string& text, const TextFieldOptions& options);

namespace widgets {

// From `pos`, skips alphanumeric characters, then the others; the position reached (the text's
// length at its end).
std::size_t next_word_boundary(std::string_view text, std::size_t pos);

// From `pos`, steps back over characters that are not alphanumeric, then over those that are; the
// position reached (0 at the start).
std::size_t prev_word_boundary(std::string_view text, std::size_t pos);

}  // namespace widgets

}  // namespace qelt::ui
