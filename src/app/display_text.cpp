/*
 * Three small display formatters: one turns identifiers into words, one makes a full-length title
 * end in an ellipsis through agent::make_title, and one shortens counts.
 */
#include "app/display_text.h"

#include <fmt/format.h>

#include "agent/turn_start.h"
#include "base/text.h"

namespace qelt::app {

std::string humanize_identifier(std::string_view identifier) {
  std::string spaced(identifier);
  for (char& c : spaced)
    if (c == '_' || c == '-') c = ' ';
  if (spaced.empty()) return spaced;
  std::size_t i = 0;
  text::next_code_point(spaced, i);
  return text::to_upper(std::string_view(spaced).substr(0, i)) + spaced.substr(i);
}

std::string ellipsize_title(std::string_view title) {
  constexpr std::string_view ELLIPSIS = "\xE2\x80\xA6";
  if (text::count_chars(title) != 60 || title.ends_with(ELLIPSIS)) return std::string(title);
  // Appending " x" makes a 62-character text, so make_title gets a title longer than the
  // 60-character one given here.
  return agent::make_title(std::string(title) + " x");
}

std::string compact_count(std::uint64_t n) {
  if (n < 1000) return std::to_string(n);
  // Rounding can carry over: 1234 gives "1.2k", but 9999 gives "10.0k".
  if (n < 10000) return fmt::format("{:.1f}k", static_cast<double>(n) / 1000.0);
  // Integer division truncates, so 12999 gives "12k".
  return fmt::format("{}k", n / 1000);
}

}  // namespace qelt::app
