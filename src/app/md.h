// The chat Markdown dialect: a small, line-based reading of the model's replies (fenced code,
// headings, lines wholly bold, rules, bulleted and numbered items with task boxes, quotes and
// paragraphs), drawn as toolkit nodes with no inline styling; and the code and diff blocks.
// Nothing drawn here is interactive: no explicit ids, nothing hit-testable. All texts are UTF-8
// and every length and position counts bytes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "toolkit/ui/ui.h"

namespace qelt::md {

struct Paragraph {
  std::string text;
  bool operator==(const Paragraph&) const = default;
};
struct Heading {
  std::string text;
  std::size_t level = 1;  // count of number signs; 4 for a line wholly bold
  bool operator==(const Heading&) const = default;
};
struct ListItem {
  std::string marker;      // "•", or the digits as written and "."
  std::string text;
  std::size_t indent = 0;  // nesting level from the indentation
  bool operator==(const ListItem&) const = default;
};
struct Quote {
  std::string text;
  bool operator==(const Quote&) const = default;
};
struct Code {
  std::string tag;   // as written after the fence, trimmed
  std::string code;  // the lines, trailing white space removed
  bool operator==(const Code&) const = default;
};
struct Rule {
  bool operator==(const Rule&) const = default;
};

using Block = std::variant<Paragraph, Heading, ListItem, Quote, Code, Rule>;

// The blocks of a text in document order.
std::vector<Block> parse(std::string_view text);

// Moves the pending paragraph text into the list: trimmed of white space at both ends, appended
// as a Paragraph when anything is left; the pending text is emptied in every case.
void flush_run(std::string& pending, std::vector<Block>& blocks);

// The text of one block with its inline markers removed: backquotes dropped, "**" and "__"
// dropped, a link "[text](target)" shown as its text followed by " (target)" unless the two are
// the same. Linear in the length of the text.
std::string inline_spans(std::string_view text);

// Adds one column node under the current node holding every block of the text, and leaves the
// parent stack as it found it. Ill-formed UTF-8 and NUL bytes are drawn as U+FFFD.
void render(ui::Ui& ui, std::string_view text);

// render() for blocks already parsed (and made display-safe), for callers that keep the parse.
void render_blocks(ui::Ui& ui, const std::vector<Block>& blocks);

// A fenced code block in a frame with its tag as a label and a light colouring; plain for the
// tags "text" and "txt" and for code of more than MAX_COLOURED_LINES lines; a diff (tag "diff",
// or code shaped as a unified diff) goes to diff_block. Adds exactly one node.
void code_block(ui::Ui& ui, std::string_view tag, std::string_view code);

// A unified diff, one row per line up to MAX_DIFF_ROWS with added and removed lines marked, and
// a count of the lines left out. Adds exactly one node.
void diff_block(ui::Ui& ui, std::string_view text);

// --- The colouring, exposed for tests. ---

// Kinds of a token: 0 plain, 1 keyword, 2 string, 3 number, 4 comment, 5 call, 6 punctuation.
struct Token {
  std::uint8_t kind = 0;
  std::string text;
  bool operator==(const Token&) const = default;
};

inline constexpr std::size_t KEYWORD_COUNT = 116;
extern const std::array<std::string_view, KEYWORD_COUNT> KEYWORDS;

inline constexpr std::size_t MAX_COLOURED_LINES = 300;
inline constexpr std::size_t MAX_DIFF_ROWS = 400;
// Characters of a line that are coloured; the rest of a longer line is one plain token.
inline constexpr std::size_t MAX_COLOURED_CHARS = 1000;

// The line-comment prefix of a tag: "#", "--", "<!--" or "//" (the tag is lower-cased first).
std::string_view comment_prefix(std::string_view tag);

// Whether code_block hands the code to diff_block.
bool is_diff(std::string_view tag, std::string_view code);

// The merged tokens of one code line (tabs become four spaces). Never empty: an empty line is
// one plain token " ".
std::vector<Token> tokenize_line(std::string_view line, std::string_view comment_prefix);

}  // namespace qelt::md
