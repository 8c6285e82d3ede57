// The first pass of the chat Markdown: lines to blocks, and the inline markers of a block's text.
#include <algorithm>

#include "app/md.h"
#include "base/text.h"

namespace qelt::md {
namespace {

constexpr std::string_view FENCE = "```";
constexpr std::string_view EMPTY_BOX = "\xE2\x98\x90 ";    // U+2610 and a space
constexpr std::string_view CHECKED_BOX = "\xE2\x98\x91 ";  // U+2611 and a space
constexpr std::string_view BULLET = "\xE2\x80\xA2";        // U+2022

bool all_ascii_digits(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The heading made from a line starting with number signs followed by a space.
bool heading(std::string_view t, std::vector<Block>& blocks) {
  if (t.empty() || t[0] != '#') return false;
  const std::size_t run = std::min(t.find_first_not_of('#'), t.size());
  if (run >= t.size() || t[run] != ' ') return false;
  blocks.push_back(Heading{std::string(text::trim(t.substr(run))), run});
  return true;
}

// A line wholly bold: "**", a part holding no "**", "**".
bool bold_line(std::string_view t, std::vector<Block>& blocks) {
  if (t.size() < 5 || !t.starts_with("**") || !t.ends_with("**")) return false;
  const std::string_view inner = t.substr(2, t.size() - 4);
  if (text::contains(inner, "**")) return false;
  blocks.push_back(Heading{std::string(text::trim(inner)), 4});
  return true;
}

bool bullet(std::string_view t, std::size_t indent, std::vector<Block>& blocks) {
  if (t.size() < 2 || t[1] != ' ' || (t[0] != '-' && t[0] != '*' && t[0] != '+')) return false;
  const std::string_view rest = t.substr(2);
  std::string item;
  if (rest.size() >= 4 && rest.starts_with("[ ] ")) item = std::string(EMPTY_BOX).append(rest.substr(4));
  else if (rest.size() >= 4 && rest.starts_with("[x] ")) item = std::string(CHECKED_BOX).append(rest.substr(4));
  else item = std::string(rest);
  blocks.push_back(ListItem{std::string(BULLET), std::move(item), indent / 2});
  return true;
}

bool numbered(std::string_view t, std::size_t indent, std::vector<Block>& blocks) {
  const std::size_t k = t.find(". ");
  if (k == std::string_view::npos || k < 1 || k > 3 || !all_ascii_digits(t.substr(0, k))) return false;
  blocks.push_back(ListItem{std::string(t.substr(0, k)) + ".", std::string(t.substr(k + 2)), indent / 3});
  return true;
}

// A plain line: joins the pending paragraph, starts one, or continues the last list item.
void plain(std::string_view t, std::size_t indent, std::string& pending, std::vector<Block>& blocks) {
  if (!pending.empty()) {
    pending.append(" ").append(t);
    return;
  }
  if (indent >= 2 && !blocks.empty()) {
    if (auto* item = std::get_if<ListItem>(&blocks.back())) {
      item->text.append(" ").append(t);
      return;
    }
  }
  pending.assign(t);
}

}  // namespace

void flush_run(std::string& pending, std::vector<Block>& blocks) {
  const std::string_view trimmed = text::trim(pending);
  if (!trimmed.empty()) blocks.push_back(Paragraph{std::string(trimmed)});
  pending.clear();
}

std::vector<Block> parse(std::string_view source) {
  const std::vector<std::string_view> lines = text::split_lines(source);
  std::vector<Block> blocks;
  std::string pending;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string_view line = lines[i];
    const std::string_view t = text::trim_start(line);
    const std::size_t n = t.size(), indent = line.size() - n;
    if (n >= 3 && t.starts_with(FENCE)) {
      flush_run(pending, blocks);
      Code code{std::string(text::trim(t.substr(3))), {}};
      for (++i; i < lines.size() && !text::trim_start(lines[i]).starts_with(FENCE); ++i)
        code.code.append(lines[i]).push_back('\n');
      code.code.resize(text::trim_end(code.code).size());
      blocks.push_back(std::move(code));
      continue;
    }
    if (n == 0) {
      flush_run(pending, blocks);
      continue;
    }
    // Each classifier appends its block and answers whether the line was its kind; the pending
    // paragraph is flushed first, which changes nothing when the line turns out to be plain.
    if (t[0] == '#' || t.starts_with("**")) {
      std::vector<Block> one;
      if (heading(t, one) || bold_line(t, one)) {
        flush_run(pending, blocks);
        blocks.push_back(std::move(one.front()));
        continue;
      }
    }
    if (n == 3 && (t == "---" || t == "***" || t == "___") && pending.empty()) {
      blocks.push_back(Rule{});
      continue;
    }
    if (t == ">") {
      flush_run(pending, blocks);
      blocks.push_back(Quote{});
      continue;
    }
    if (t.starts_with("> ")) {
      flush_run(pending, blocks);
      blocks.push_back(Quote{std::string(t.substr(2))});
      continue;
    }
    std::vector<Block> one;
    if (bullet(t, indent, one) || numbered(t, indent, one)) {
      flush_run(pending, blocks);
      blocks.push_back(std::move(one.front()));
      continue;
    }
    plain(t, indent, pending, blocks);
  }
  flush_run(pending, blocks);
  return blocks;
}

std::string inline_spans(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  // The next "]" and ")" at or after a position, each found once and reused while still ahead,
  // so a text of many "[" is read in linear time.
  std::size_t close_bracket = 0, close_paren = 0;
  bool bracket_known = false, paren_known = false;
  auto next_of = [&](char c, std::size_t from, std::size_t& cached, bool& known) {
    if (!known || (cached != std::string_view::npos && cached < from)) {
      cached = s.find(c, from);
      known = true;
    }
    return cached;
  };
  std::size_t i = 0;
  while (i < s.size()) {
    const char c = s[i];
    if (c == '`') {
      ++i;
    } else if ((c == '*' || c == '_') && i + 1 < s.size() && s[i + 1] == c) {
      i += 2;
    } else if (c == '[') {
      const std::size_t close = next_of(']', i + 1, close_bracket, bracket_known);
      const bool opens = close != std::string_view::npos && close + 1 < s.size() && s[close + 1] == '(';
      const std::size_t end = opens ? next_of(')', close + 2, close_paren, paren_known) : std::string_view::npos;
      if (end == std::string_view::npos) {
        out.push_back('[');
        ++i;
        continue;
      }
      const std::string_view label = s.substr(i + 1, close - i - 1);
      const std::string_view target = s.substr(close + 2, end - close - 2);
      out.append(label);
      if (target != label) out.append(" (").append(target).append(")");
      i = end + 1;
    } else {
      out.push_back(c);
      ++i;
    }
  }
  return out;
}

}  // namespace qelt::md
