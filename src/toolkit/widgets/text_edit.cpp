/*
 * Steps a caret over UTF-8 text and applies one frame's editing events. The boundary functions
 * count each ill-formed byte as a character of its own, and the word steps build on them using
 * is_alphanumeric. apply_keys wraps the caller's text and caret in an Editor. It sends Text events
 * to type and Key events to key, in order, and passes on every event neither takes. Every edit
 * goes through replace_selection, so after any edit the cursor and anchor meet just after the
 * inserted text.
 */
#include "toolkit/widgets/text_edit.h"

#include <algorithm>
#include <optional>
#include <variant>

#include "base/text.h"
#include "toolkit/platform/text_input.h"
#include "toolkit/platform/window.h"
#include "toolkit/widgets/text_field.h"

namespace qelt::ui::widgets {

namespace {

// A byte of the form 10xxxxxx, which can only follow a lead byte.
bool continuation(std::string_view text, std::size_t i) {
  return (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80;
}

// Decodes through a copy of the index, since next_code_point advances the index it is given.
char32_t char_at(std::string_view text, std::size_t pos) {
  std::size_t i = pos;
  return qelt::text::next_code_point(text, i);
}

}  // namespace

std::size_t next_char_boundary(std::string_view text, std::size_t pos) {
  if (pos >= text.size()) return text.size();
  std::size_t i = pos;
  (void)qelt::text::next_code_point(text, i);
  return i;
}

std::size_t prev_char_boundary(std::string_view text, std::size_t pos) {
  pos = std::min(pos, text.size());
  if (pos == 0) return 0;
  // Walks back over at most three continuation bytes. Example: "aé" is 61 C3 A9; from 3 it stops
  // at 1, which decodes to 3, so the result is 1. A stray A9 after "a" walks to 0, which decodes
  // only to 1, so the result is pos − 1 = 1.
  std::size_t start = pos - 1;
  while (start > 0 && pos - start < 4 && continuation(text, start)) --start;
  // Ill-formed bytes are characters of one byte each: the lead found must decode up to `pos`.
  return next_char_boundary(text, start) == pos ? start : pos - 1;
}

std::size_t floor_char_boundary(std::string_view text, std::size_t pos) {
  // Walks back over at most three continuation bytes; a position not on a continuation byte is
  // already a boundary. Example: "aé" at 2 (the A9) backs to 1, which decodes to 3 > 2, so the
  // result is 1.
  if (pos >= text.size()) return text.size();
  std::size_t start = pos;
  while (start > 0 && pos - start < 3 && continuation(text, start)) --start;
  if (start == pos) return pos;
  // Inside a well-formed character when its lead decodes past `pos`; else every byte counts alone.
  return next_char_boundary(text, start) > pos ? start : pos;
}

// Decodes and re-encodes character by character, keeping everything but control characters.
std::string without_controls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const char32_t c = qelt::text::next_code_point(text, i);
    if (!platform::is_control_char(c)) qelt::text::append_utf8(out, c);
  }
  return out;
}

std::size_t next_word_boundary(std::string_view text, std::size_t pos) {
  // First the rest of the current word, then the gap after it, ending at the next word's start.
  // Example: "foo  bar" from 0 gives 5.
  pos = floor_char_boundary(text, pos);
  while (pos < text.size() && qelt::text::is_alphanumeric(char_at(text, pos))) pos = next_char_boundary(text, pos);
  while (pos < text.size() && !qelt::text::is_alphanumeric(char_at(text, pos))) pos = next_char_boundary(text, pos);
  return pos;
}

std::size_t prev_word_boundary(std::string_view text, std::size_t pos) {
  // The gap before pos, then the word before it, ending at that word's start. Example: "foo  bar"
  // from 8 gives 5, and from 5 gives 0.
  pos = floor_char_boundary(text, pos);
  auto before = [&](std::size_t p) { return char_at(text, prev_char_boundary(text, p)); };
  while (pos > 0 && !qelt::text::is_alphanumeric(before(pos))) pos = prev_char_boundary(text, pos);
  while (pos > 0 && qelt::text::is_alphanumeric(before(pos))) pos = prev_char_boundary(text, pos);
  return pos;
}

namespace {

// One frame's editing of one text.
class Editor {
 public:
  // Holds references to the caller's text and caret and lives for one apply_keys call, so each
  // event sees the edits of those before it.
  Editor(std::string& text, Caret& caret, platform::Window* window) : text_(text), c_(caret), window_(window) {}

  // Handles one key; false when the key is not the field's.
  bool key(const event::Key& k, EditReport& report) {
    const bool ctrl = k.mods.ctrl != 0, shift = k.mods.shift != 0;
    switch (k.key.kind) {
      case KeyKind::Enter: report.submitted = true; return true;
      case KeyKind::Escape: report.cancelled = true; return true;
      case KeyKind::Backspace:
        // With no selection, the anchor is pulled back one character or word so that
        // delete_selection removes exactly that step. A selection is removed as it is.
        if (!has_selection() && c_.cursor > 0) {
          c_.anchor = ctrl ? prev_word_boundary(text_, c_.cursor) : prev_char_boundary(text_, c_.cursor);
        }
        delete_selection();
        report.changed = true;
        return true;
      case KeyKind::Delete:
        if (!has_selection() && c_.cursor < text_.size()) {
          c_.anchor = ctrl ? next_word_boundary(text_, c_.cursor) : next_char_boundary(text_, c_.cursor);
        }
        delete_selection();
        report.changed = true;
        return true;
      case KeyKind::Left:
        // Without Shift, an existing selection collapses to its left end instead of the caret
        // moving.
        if (!shift && has_selection()) {
          collapse(lo());
        } else {
          move(ctrl ? prev_word_boundary(text_, c_.cursor) : prev_char_boundary(text_, c_.cursor), shift);
        }
        return true;
      case KeyKind::Right:
        if (!shift && has_selection()) {
          collapse(hi());
        } else {
          move(ctrl ? next_word_boundary(text_, c_.cursor) : next_char_boundary(text_, c_.cursor), shift);
        }
        return true;
      // Home and End go to the ends of the whole text.
      case KeyKind::Home: move(0, shift); return true;
      case KeyKind::End: move(text_.size(), shift); return true;
      // Without Ctrl a Char key is not taken and goes to `kept`.
      case KeyKind::Char: return ctrl && command(k.key.payload, report);
      default: return false;
    }
  }

  // The code point is encoded as UTF-8 and replaces any selection.
  void type(std::uint32_t ch, EditReport& report) {
    std::string s;
    qelt::text::append_utf8(s, static_cast<char32_t>(ch));
    replace_selection(s);
    report.changed = true;
  }

 private:
  // Ctrl with a letter: select all, copy, cut, paste.
  bool command(std::uint32_t letter, EditReport& report) {
    switch (letter) {
      case 'A':
        c_.anchor = 0;
        c_.cursor = text_.size();
        return true;
      case 'C':
        // A refused clipboard write changes nothing here, and the key still counts as used.
        if (has_selection() && window_) (void)window_->set_clipboard_text(selected());
        return true;
      case 'X':
        // The selection goes only once the clipboard holds it: a refused write loses nothing.
        if (has_selection() && window_ && window_->set_clipboard_text(selected())) {
          delete_selection();
          report.changed = true;
        }
        return true;
      case 'V': {
        // With no window there is no clipboard, and nothing is pasted.
        std::optional<std::string> clip = window_ ? window_->clipboard_text() : std::nullopt;
        // An empty clipboard holds no text: pasting it must not wipe the selection.
        if (!clip || clip->empty()) return true;
        // Control characters are stripped from the clipboard text before insertion.
        replace_selection(without_controls(*clip));
        report.changed = true;
        return true;
      }
      default: return false;
    }
  }

  bool has_selection() const { return c_.cursor != c_.anchor; }
  std::size_t lo() const { return std::min(c_.cursor, c_.anchor); }
  std::size_t hi() const { return std::max(c_.cursor, c_.anchor); }
  std::string_view selected() const { return std::string_view(text_).substr(lo(), hi() - lo()); }

  void collapse(std::size_t pos) { c_.cursor = c_.anchor = pos; }
  void move(std::size_t pos, bool extend) {
    c_.cursor = pos;
    // Extending moves only the cursor, leaving the anchor where the selection began.
    if (!extend) c_.anchor = pos;
  }

  // Every edit is this one replacement of the range between caret and anchor.
  void replace_selection(std::string_view with) {
    // Example: "hello" with cursor 1 and anchor 4, replaced by "X", gives "hXo" with both at 2.
    const std::size_t from = lo();
    text_.replace(from, hi() - from, with);
    collapse(from + with.size());
  }
  void delete_selection() { replace_selection({}); }

  std::string& text_;
  Caret& c_;
  platform::Window* window_;
};

}  // namespace

EditReport apply_keys(std::vector<InputEvent>&& events, std::string& text, Caret& caret, platform::Window* window,
                      std::vector<InputEvent>& kept) {
  EditReport report;
  Editor editor(text, caret, window);
  // Events are handled in order, so a key sees the text as the earlier events left it.
  for (InputEvent& e : events) {
    if (const auto* t = std::get_if<event::Text>(&e)) {
      editor.type(t->ch, report);
      report.consumed = true;
    } else if (const auto* k = std::get_if<event::Key>(&e); k && editor.key(*k, report)) {
      report.consumed = true;
    } else {
      kept.push_back(std::move(e));
    }
  }
  return report;
}

}  // namespace qelt::ui::widgets
