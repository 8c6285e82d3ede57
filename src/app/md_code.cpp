// Code and diff blocks: the line tokeniser of the light colouring, and the two block views.
#include <algorithm>
#include <memory>

#include <fmt/format.h>

#include "app/md.h"
#include "app/md_style.h"
#include "app/palette.h"
#include "app/text_nodes.h"
#include "base/text.h"

namespace qelt::md {

const std::array<std::string_view, KEYWORD_COUNT> KEYWORDS = {
    "fn",       "let",      "mut",        "pub",       "use",     "mod",       "impl",    "struct",   "enum",
    "trait",    "match",    "if",         "else",      "for",     "while",     "loop",    "return",   "break",
    "continue", "in",       "as",         "where",     "const",   "static",    "async",   "await",    "move",
    "ref",      "self",     "Self",       "super",     "crate",   "dyn",       "type",    "true",     "false",
    "null",     "None",     "Some",       "Ok",        "Err",     "function",  "var",     "class",    "extends",
    "new",      "this",     "import",     "export",    "from",    "default",   "interface", "typeof", "instanceof",
    "try",      "catch",    "finally",    "throw",     "switch",  "case",      "of",      "void",     "undefined",
    "yield",    "delete",   "def",        "lambda",    "pass",    "with",      "is",      "not",      "and",
    "or",       "elif",     "except",     "raise",     "global",  "nonlocal",  "True",    "False",    "local",
    "then",     "end",      "elseif",     "until",     "repeat",  "nil",       "do",      "func",     "package",
    "go",       "defer",    "chan",       "select",    "public",  "private",   "protected", "final",  "override",
    "abstract", "readonly", "string",     "number",    "boolean", "int",       "float",   "bool",     "str",
    "u8",       "u32",      "u64",        "i32",       "i64",     "f32",       "f64",     "usize",
};

namespace {

using ui::NodeStyle;
using ui::SizeMode;
using ui::Ui;

bool is_keyword(std::string_view word) {
  static const std::vector<std::string_view> sorted = [] {
    std::vector<std::string_view> v(KEYWORDS.begin(), KEYWORDS.end());
    std::sort(v.begin(), v.end());
    return v;
  }();
  return std::binary_search(sorted.begin(), sorted.end(), word);
}

bool ascii_letter(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool ascii_digit(char32_t c) { return c >= '0' && c <= '9'; }

bool starts_identifier(char32_t c) {
  return ascii_letter(c) || c == '_' || c == '$' || c == '@' || (c > 0xA9 && text::is_alphabetic(c));
}
bool continues_identifier(char32_t c) {
  return ascii_letter(c) || ascii_digit(c) || c == '_' || c == '$' || (c > 0xA9 && text::is_alphabetic(c)) ||
         (c > 0xB1 && text::is_numeric(c));
}

// The end of the run of code points from `i` that satisfy pred.
template <typename Pred>
std::size_t scan_while(std::string_view line, std::size_t i, Pred pred) {
  while (i < line.size()) {
    std::size_t next = i;
    if (!pred(text::next_code_point(line, next))) break;
    i = next;
  }
  return i;
}

// The end of a quoted string opened at `open`, just past its closing quote; npos when the line
// holds no closing quote. The character after each backslash is skipped.
std::size_t string_end(std::string_view line, std::size_t open) {
  const char quote = line[open];
  for (std::size_t j = open + 1; j < line.size(); ++j) {
    if (line[j] == '\\') ++j;
    else if (line[j] == quote) return j + 1;
  }
  return std::string_view::npos;
}

// Appends the pending white space and the text as a token of the kind, merged into the last
// token when that has the same kind; empties the pending white space.
void push_token(std::vector<Token>& tokens, std::string& pending, std::uint8_t kind, std::string_view text) {
  if (tokens.empty() || tokens.back().kind != kind) tokens.push_back(Token{kind, {}});
  tokens.back().text.append(pending).append(text);
  pending.clear();
}

bool is_plain_tag(std::string_view tag) { return tag == "text" || tag == "txt"; }

// The colours of the seven token kinds.
ui::gfx::Color kind_color(std::uint8_t kind) {
  switch (kind) {
    case 1: return app::colors::AMBER;
    case 2: return app::rgb(184, 204, 149);
    case 3: return app::rgb(230, 180, 126);
    case 4: return app::colors::FAINT;
    case 5: return app::rgb(217, 200, 255);
    case 6: return app::colors::MUTED;
    default: return app::with_alpha(app::colors::TEXT, 0.86f);
  }
}

// The frame shared by code and diff blocks: the card fill under, the hairline outline over.
void paint_frame(Ui& ui, const ui::gfx::Color& fill) {
  ui.paint(app::fill(fill, 10));
  ui.paint_over(app::outline(app::colors::HAIRLINE, 10));
}

// A one-line text node as wide as its text, cut off by the clip of its block when too long.
void line_text(Ui& ui, std::string_view text, const ui::TextStyle& style) {
  NodeStyle node;
  ui.add_text_node(node, text, style);
}

void highlighted_body(Ui& ui, const std::vector<std::vector<Token>>& rows) {
  NodeStyle body;
  body.width = SizeMode::fill(1);
  body.clip = 10.0f;
  ui.node(body, [&](Ui& b) {
    NodeStyle row = NodeStyle::row();
    row.height = SizeMode::fixed(19);
    row.cross_align = ui::CrossAlign::Center;
    for (const std::vector<Token>& tokens : rows) {
      b.node(row, [&](Ui& r) {
        for (const Token& token : tokens) line_text(r, token.text, style::code_token(kind_color(token.kind)));
      });
    }
  });
}

// What a code block draws, worked out from its tag and code: a reply stays on screen for many
// frames, so the last few blocks' results are kept and looked up by their exact bytes.
struct PreparedCode {
  std::string tag, code;            // as given
  std::string safe_tag, safe_code;  // display-safe
  bool diff = false;
  bool plain_tag = false;
  bool plain = false;
  std::vector<std::vector<Token>> rows;  // the coloured lines' tokens, when not plain
};

const PreparedCode& prepared_code(std::string_view tag, std::string_view code) {
  static constexpr std::size_t kKept = 32;
  static constexpr std::size_t kKeptBytes = std::size_t{8} << 20;
  thread_local std::vector<std::unique_ptr<PreparedCode>> kept;  // most recently used first
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (kept[i]->code.size() != code.size() || kept[i]->code != code || kept[i]->tag != tag) continue;
    std::rotate(kept.begin(), kept.begin() + static_cast<std::ptrdiff_t>(i), kept.begin() + static_cast<std::ptrdiff_t>(i) + 1);
    return *kept.front();
  }
  auto p = std::make_unique<PreparedCode>();
  p->tag = tag;
  p->code = code;
  p->safe_tag = app::display_safe(tag);
  p->safe_code = app::display_safe(code);
  p->diff = is_diff(p->safe_tag, p->safe_code);
  if (!p->diff) {
    p->plain_tag = is_plain_tag(p->safe_tag);
    std::vector<std::string_view> lines;
    if (!p->plain_tag) lines = text::split_lines(p->safe_code);
    p->plain = p->plain_tag || lines.size() > MAX_COLOURED_LINES;
    if (!p->plain) {
      const std::string_view prefix = comment_prefix(p->safe_tag);
      p->rows.reserve(lines.size());
      for (std::string_view line : lines) p->rows.push_back(tokenize_line(line, prefix));
    }
  }
  kept.insert(kept.begin(), std::move(p));
  // Bounded by count and by size: a few very large blocks must not stay in memory after their
  // replies are gone. The newest block is always kept, since the caller draws it now.
  std::size_t bytes = 0;
  std::size_t keep = 0;
  while (keep < kept.size() && keep < kKept) {
    bytes += kept[keep]->code.size() + kept[keep]->safe_code.size();
    if (keep > 0 && bytes > kKeptBytes) break;
    ++keep;
  }
  kept.resize(keep);
  return *kept.front();
}

// diff_block on text already display-safe.
void diff_rows(Ui& ui, std::string_view text) {
  const std::vector<std::string_view> lines = text::split_lines(text);
  NodeStyle column;
  column.width = SizeMode::fill(1);
  column.padding = {0, 6, 0, 6};
  column.clip = 10.0f;
  ui.node(column, [&](Ui& c) {
    paint_frame(c, app::colors::CARD);
    NodeStyle row = NodeStyle::row();
    row.width = SizeMode::fill(1);
    row.height = SizeMode::fixed(19);
    row.padding = {14, 0, 14, 0};
    row.cross_align = ui::CrossAlign::Center;
    const std::size_t shown = std::min(lines.size(), MAX_DIFF_ROWS);
    for (std::size_t i = 0; i < shown; ++i) {
      const std::string_view line = lines[i];
      ui::gfx::Color color = app::colors::MUTED;
      std::optional<ui::gfx::Color> background;
      if (line.size() >= 3 && (line.starts_with("+++") || line.starts_with("---"))) {
        color = app::colors::FAINT;
      } else if (line.starts_with("+")) {
        color = app::rgb(159, 212, 159);
        background = app::rgb(76, 166, 76, 0.1f);
      } else if (line.starts_with("-")) {
        color = app::rgb(232, 154, 154);
        background = app::rgb(200, 75, 75, 0.1f);
      } else if (line.starts_with("@@")) {
        color = app::colors::AMBER;
      }
      c.node(row, [&](Ui& r) {
        if (background) r.paint(app::fill(*background, 0));
        line_text(r, line.empty() ? std::string_view(" ") : line, style::diff_line(color));
      });
    }
    if (lines.size() > MAX_DIFF_ROWS)
      line_text(c, fmt::format("\xE2\x80\xA6 {} more lines", lines.size() - MAX_DIFF_ROWS), style::diff_more());
  });
}

}  // namespace

std::string_view comment_prefix(std::string_view tag) {
  static constexpr std::string_view HASH[] = {"r",    "py",   "sh",   "rb",   "zsh",    "ps1",      "yml",
                                              "ini",  "bash", "pwsh", "yaml", "toml",   "ruby",     "conf",
                                              "python", "makefile", "powershell", "dockerfile"};
  static constexpr std::string_view DASHES[] = {"hs", "lua", "sql", "luau", "haskell"};
  static constexpr std::string_view MARKUP[] = {"md", "xml", "svg", "html", "markdown"};
  const std::string lower = text::to_lower(tag);
  auto in = [&](const auto& list) { return std::find(std::begin(list), std::end(list), lower) != std::end(list); };
  if (in(HASH)) return "#";
  if (in(DASHES)) return "--";
  if (in(MARKUP)) return "<!--";
  return "//";
}

bool is_diff(std::string_view tag, std::string_view code) {
  if (tag == "diff") return true;
  return code.size() > 3 && code.starts_with("--- ") && text::contains(code, "\n+++ ") && text::contains(code, "\n@@");
}

std::vector<Token> tokenize_line(std::string_view line, std::string_view prefix) {
  // Past this byte the rest of the line is one plain token: a minified line of thousands of
  // tokens would otherwise become as many nodes on every frame, all beyond the block's clip.
  const std::size_t limit = text::take_chars(line, MAX_COLOURED_CHARS).size();
  std::vector<Token> tokens;
  std::string pending;
  auto emit = [&](std::uint8_t kind, std::string_view text) { push_token(tokens, pending, kind, text); };
  std::size_t i = 0;
  while (i < line.size()) {
    if (i >= limit) {
      emit(0, line.substr(i));
      break;
    }
    const char c = line[i];
    if (c == '\t') {
      pending += "    ";
      ++i;
      continue;
    }
    if (c == ' ') {
      pending += ' ';
      ++i;
      continue;
    }
    if (!prefix.empty() && line.substr(i).starts_with(prefix)) {
      emit(4, line.substr(i));
      break;
    }
    if (c == '"' || c == '\'' || c == '`') {
      const std::size_t end = string_end(line, i);
      if (end != std::string_view::npos) {
        emit(2, line.substr(i, end - i));
        i = end;
      } else if (c == '\'') {
        emit(6, line.substr(i, 1));
        ++i;
      } else {
        emit(2, line.substr(i));
        break;
      }
      continue;
    }
    std::size_t next = i;
    const char32_t cp = text::next_code_point(line, next);
    if (ascii_digit(cp)) {
      const std::size_t end = scan_while(line, next, [](char32_t d) {
        return ascii_letter(d) || ascii_digit(d) || d == '.' || d == '_';
      });
      emit(3, line.substr(i, end - i));
      i = end;
    } else if (starts_identifier(cp)) {
      const std::size_t end = scan_while(line, next, continues_identifier);
      const std::string_view word = line.substr(i, end - i);
      const std::string_view after = line.substr(end);
      std::uint8_t kind = 0;
      if (is_keyword(word)) kind = 1;
      else if (after.starts_with("(") || after.starts_with("!(")) kind = 5;
      emit(kind, word);
      i = end;
    } else {
      emit(6, line.substr(i, next - i));
      i = next;
    }
  }
  if (tokens.empty()) tokens.push_back(Token{0, pending.empty() ? std::string(" ") : pending});
  return tokens;
}

void code_block(Ui& ui, std::string_view tag, std::string_view code) {
  const PreparedCode& p = prepared_code(tag, code);
  if (p.diff) {
    diff_rows(ui, p.safe_code);
    return;
  }
  NodeStyle frame;
  frame.width = SizeMode::fill(1);
  frame.padding = {14, 10, 14, 10};
  frame.gap = 6;
  ui.node(frame, [&](Ui& f) {
    paint_frame(f, p.plain_tag ? app::colors::RAIL : app::colors::CARD);
    if (!p.safe_tag.empty() && !p.plain_tag) line_text(f, p.safe_tag, style::code_label());
    if (p.plain) {
      NodeStyle body;
      body.width = SizeMode::fill(1);
      body.shrink = true;
      f.add_text_node(body, p.safe_code, style::code_plain());
    } else {
      highlighted_body(f, p.rows);
    }
  });
}

void diff_block(Ui& ui, std::string_view text) { diff_rows(ui, app::display_safe(text)); }

}  // namespace qelt::md
