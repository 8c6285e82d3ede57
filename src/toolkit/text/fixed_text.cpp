/*
 * Lays out text as if every character had one fixed advance, half the font size plus its tracking,
 * so sizes, hit tests and caret positions come by arithmetic. lay_out cuts the text at line feeds
 * and, when wrapping under a width limit, wraps each paragraph greedily at blanks. text_layout,
 * hit_test and caret_x each lay the text out again and read its lines. Characters are counted as
 * UTF-8 lead bytes.
 */
#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "toolkit/text/text.h"

namespace qelt::ui::text {

// There is no limit for none, NaN or positive infinity; any other width rounds up and is at least
// 1, so 0.3 gives 1 and 10.2 gives 11.
std::optional<float> width_limit(std::optional<float> width) {
  if (!width || std::isnan(*width) || *width == std::numeric_limits<float>::infinity()) return std::nullopt;
  return std::ceil(std::max(*width, 1.0f));
}

namespace {

// One laid-out line: its bytes [begin, end) of the text and how many character advances it
// measures (words joined by one blank; blanks at a wrap hang and do not count).
struct Line {
  std::size_t begin = 0, end = 0;
  std::size_t chars = 0;
};

// Any byte but a UTF-8 continuation byte (10xxxxxx) starts a character.
bool is_lead(unsigned char c) { return (c & 0xC0) != 0x80; }

std::size_t char_count(std::string_view s) {
  std::size_t n = 0;
  for (unsigned char c : s) n += is_lead(c);
  return n;
}

// The byte offset `n` characters into s[from, to), or `to`.
std::size_t advance_chars(std::string_view s, std::size_t from, std::size_t to, std::size_t n) {
  std::size_t i = from;
  while (i < to && n > 0) {
    ++i;
    while (i < to && !is_lead(static_cast<unsigned char>(s[i]))) ++i;
    --n;
  }
  return i;
}

// Greedy wrapping of the paragraph s[begin, end) at `per_line` characters.
void wrap_paragraph(std::string_view s, std::size_t begin, std::size_t end, std::size_t per_line,
                    std::vector<Line>& out) {
  Line cur{begin, begin, 0};
  std::size_t start = begin;
  // The loop runs through start == end so that the last word, which no blank ends, is taken too;
  // runs of blanks give empty words, which are skipped.
  while (start <= end) {
    std::size_t stop = s.find(' ', start);
    if (stop == std::string_view::npos || stop > end) stop = end;
    std::size_t word = start;
    std::size_t len = char_count(s.substr(start, stop - start));
    start = stop + 1;
    if (len == 0) continue;
    if (cur.chars > 0 && cur.chars + 1 + len <= per_line) {
      cur.chars += 1 + len;
      cur.end = stop;
      continue;
    }
    if (cur.chars > 0) out.push_back(cur);
    // A word longer than a line is cut into whole lines of per_line characters, and the rest opens
    // the next line: with per_line 4, a 10-character word gives 4, 4 and a line of 2.
    while (len > per_line) {
      std::size_t cut = advance_chars(s, word, stop, per_line);
      out.push_back({word, cut, per_line});
      word = cut;
      len -= per_line;
    }
    cur = {word, stop, len};
  }
  // This is pushed even when empty, so every paragraph, an empty one included, gives at least one
  // line.
  out.push_back(cur);
}

struct Laid {
  std::vector<Line> lines;
  float advance = 0;
  float line_px = 0;
  std::optional<float> limit;
};

Laid lay_out(std::string_view text, const TextStyle& style, std::optional<float> width) {
  Laid l;
  l.advance = style.size * 0.5f + style.tracking * style.size;
  l.limit = width_limit(width);
  l.line_px = style.wrap ? style.line_height * style.size : 1.25f * style.size;
  std::size_t per_line = std::numeric_limits<std::size_t>::max() / 2;
  const bool wrapping = style.wrap && l.advance > 0;
  // With limit 100 and advance 7, a line holds floor(100 / 7) = 14 characters, never fewer than 1;
  // without wrapping each paragraph stays one line.
  if (wrapping && l.limit) per_line = std::max<std::size_t>(1, static_cast<std::size_t>(std::floor(*l.limit / l.advance)));
  std::size_t start = 0;
  for (;;) {
    std::size_t nl = text.find('\n', start);
    std::size_t end = nl == std::string_view::npos ? text.size() : nl;
    if (wrapping) {
      wrap_paragraph(text, start, end, per_line, l.lines);
    } else {
      l.lines.push_back({start, end, char_count(text.substr(start, end - start))});
    }
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return l;
}

}  // namespace

std::optional<TextSize> FixedAdvanceText::text_layout(std::string_view text, const TextStyle& style,
                                                      std::optional<float> width) {
  ++calls;
  Laid l = lay_out(text, style, width);
  float natural = 0;
  for (const Line& line : l.lines) natural = std::max(natural, static_cast<float>(line.chars) * l.advance);
  float measured = natural;
  // The width is held to the limit when wrapping, or when an unwrapped line overflows it.
  if (l.limit && (style.wrap || natural > *l.limit)) measured = std::min(natural, *l.limit);
  return TextSize{std::ceil(measured), std::ceil(static_cast<float>(l.lines.size()) * l.line_px)};
}

std::optional<std::size_t> FixedAdvanceText::hit_test(std::string_view text, const TextStyle& style,
                                                      std::optional<float> width, float x, float y) {
  Laid l = lay_out(text, style, width);
  x = std::isnan(x) ? 0.0f : std::min(x, 1e6f);  // far right stays in range of the conversions
  y = std::isnan(y) ? 0.0f : std::min(y, 1e6f);
  std::size_t row = 0;
  // Rows past the last clamp to it; lay_out always yields at least one line, so lines.size() - 1
  // cannot wrap round.
  if (l.line_px > 0 && y > 0) row = std::min(static_cast<std::size_t>(y / l.line_px), l.lines.size() - 1);
  const Line& line = l.lines[row];
  std::size_t n = char_count(text.substr(line.begin, line.end - line.begin));
  std::size_t k = 0;
  // x rounds to the nearest character boundary: with advance 7, x = 10 gives 1 and x = 11 gives 2,
  // capped at the line's characters; x at or below 0 gives the line's start.
  if (l.advance > 0 && x > 0) k = std::min(static_cast<std::size_t>(std::lround(x / l.advance)), n);
  return advance_chars(text, line.begin, line.end, k);
}

std::optional<float> FixedAdvanceText::caret_x(std::string_view text, const TextStyle& style,
                                               std::optional<float> width, std::size_t offset) {
  Laid l = lay_out(text, style, width);
  offset = std::min(offset, text.size());
  const Line* line = &l.lines.back();
  // An offset at a wrap, such as the blank between two lines, counts as the end of the earlier
  // line.
  for (const Line& candidate : l.lines) {
    if (offset <= candidate.end) {
      line = &candidate;
      break;
    }
  }
  // An offset among blanks skipped before this line's begin gives 0 characters, the line's start,
  // instead of a negative length.
  std::size_t from = std::min(line->begin, offset);
  return static_cast<float>(char_count(text.substr(from, offset - from))) * l.advance;
}

}  // namespace qelt::ui::text
