// Text handed to the toolkit by the views: always well-formed UTF-8 without NUL bytes.
#pragma once

#include <string>
#include <string_view>

#include "base/text.h"
#include "toolkit/ui/ui.h"

namespace qelt::app {

// The text with ill-formed UTF-8 and NUL bytes shown as U+FFFD; the same bytes when it has none.
std::string display_safe(std::string_view text);

// A text node of the given width (height from its content), shrinkable, its text made safe.
ui::NodeIndex add_text(ui::Ui& ui, std::string_view text, const ui::TextStyle& style, ui::SizeMode width);

// Calls fn with each piece of text between runs of Unicode white space (empty pieces skipped).
template <typename Fn>
void for_each_word(std::string_view text, Fn&& fn) {
  std::size_t i = 0, start = 0;
  bool in_word = false;
  while (i < text.size()) {
    const std::size_t at = i;
    const char32_t c = text::next_code_point(text, i);
    if (text::is_white_space(c)) {
      if (in_word) fn(text.substr(start, at - start));
      in_word = false;
    } else if (!in_word) {
      in_word = true;
      start = at;
    }
  }
  if (in_word) fn(text.substr(start));
}

}  // namespace qelt::app
