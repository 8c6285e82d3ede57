#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "toolkit/text/text.h"

namespace qelt::ui::text {

std::optional<float> width_limit(std::optional<float> width) {
  if (!width) return std::nullopt;
  return std::ceil(std::max(*width, 1.0f));
}

namespace {

// The text's paragraphs, split at line feeds.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  for (;;) {
    std::size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) {
      lines.push_back(text.substr(start));
      return lines;
    }
    lines.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
}

std::size_t char_count(std::string_view s) {
  std::size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

// Greedy wrapping of one paragraph at `per_line` characters; appends each wrapped line's
// character count. Words are joined by one blank; blanks at line ends hang and do not count.
void wrap_paragraph(std::string_view para, std::size_t per_line, std::vector<std::size_t>& out) {
  std::size_t cur = 0;
  std::size_t start = 0;
  while (start <= para.size()) {
    std::size_t end = para.find(' ', start);
    if (end == std::string_view::npos) end = para.size();
    std::size_t len = char_count(para.substr(start, end - start));
    start = end + 1;
    if (len == 0) continue;
    if (cur > 0 && cur + 1 + len <= per_line) {
      cur += 1 + len;
      continue;
    }
    if (cur > 0) out.push_back(cur);
    while (len > per_line) {
      out.push_back(per_line);
      len -= per_line;
    }
    cur = len;
  }
  out.push_back(cur);
}

}  // namespace

std::optional<TextSize> FixedAdvanceText::text_layout(std::string_view text, const TextStyle& style,
                                                      std::optional<float> width) {
  ++calls;
  const float advance = style.size * 0.5f + style.tracking * style.size;
  const std::optional<float> limit = width_limit(width);
  std::vector<std::string_view> paragraphs = split_lines(text);

  std::vector<std::size_t> lines;
  if (style.wrap && advance > 0) {
    std::size_t per_line = std::numeric_limits<std::size_t>::max() / 2;
    if (limit) per_line = std::max<std::size_t>(1, static_cast<std::size_t>(std::floor(*limit / advance)));
    for (std::string_view p : paragraphs) wrap_paragraph(p, per_line, lines);
  } else {
    for (std::string_view p : paragraphs) lines.push_back(char_count(p));
  }

  float natural = 0;
  for (std::size_t n : lines) natural = std::max(natural, static_cast<float>(n) * advance);
  float measured = natural;
  if (limit && (style.wrap || natural > *limit)) measured = std::min(natural, *limit);

  const float line_px = style.wrap ? style.line_height * style.size : 1.25f * style.size;
  return TextSize{std::ceil(measured), std::ceil(static_cast<float>(lines.size()) * line_px)};
}

}  // namespace qelt::ui::text
