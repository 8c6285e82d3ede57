/*
 * Makes text fit for the toolkit. display_safe returns well-formed UTF-8 without NUL bytes
 * unchanged, and add_text passes each node's text through it.
 */
#include "app/text_nodes.h"

#include <cstring>

namespace qelt::app {

std::string display_safe(std::string_view text) {
  if (std::memchr(text.data(), 0, text.size()) == nullptr && text::is_valid_utf8(text)) return std::string(text);
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const char32_t c = text::next_code_point(text, i);
    // A decoded NUL becomes U+FFFD, just as the ill-formed sequences do.
    text::append_utf8(out, c == 0 ? char32_t{0xFFFD} : c);
  }
  return out;
}

ui::NodeIndex add_text(ui::Ui& ui, std::string_view text, const ui::TextStyle& style, ui::SizeMode width) {
  ui::NodeStyle node;
  node.width = width;
  node.shrink = true;
  return ui.add_text_node(node, display_safe(text), style);
}

}  // namespace qelt::app
