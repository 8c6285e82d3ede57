// The code colouring's tokeniser and comment prefixes, as tables.
#include <gtest/gtest.h>

#include <set>

#include "app/md.h"

namespace qelt::md {
namespace {

using Tokens = std::vector<Token>;

TEST(MdKeywords, OneTableOfUniqueKeywords) {
  // A single flat table of 116 entries with no duplicates, holding both "usize" and "Self".
  EXPECT_EQ(KEYWORDS.size(), 116u);
  const std::set<std::string_view> unique(KEYWORDS.begin(), KEYWORDS.end());
  EXPECT_EQ(unique.size(), KEYWORDS.size());
  EXPECT_TRUE(unique.contains("usize"));
  EXPECT_TRUE(unique.contains("Self"));
}

TEST(MdCode, CommentPrefixByLowerCasedTagAndDiffDetection) {
  // Tags match case-insensitively. Hash comments cover py, Python, PowerShell and Dockerfile. A
  // double dash covers sql and Lua. HTML-style comments cover html and MD. Every other tag,
  // including empty, TXT, Diff and c++, falls back to "//".
  const std::pair<std::string_view, std::string_view> prefixes[] = {
      {"py", "#"},       {"Python", "#"},  {"PowerShell", "#"}, {"Dockerfile", "#"}, {"sql", "--"},
      {"Lua", "--"},     {"html", "<!--"}, {"MD", "<!--"},     {"rust", "//"},      {"", "//"},
      {"TXT", "//"},     {"Diff", "//"},   {"c++", "//"},
  };
  for (const auto& [tag, prefix] : prefixes) EXPECT_EQ(comment_prefix(tag), prefix) << tag;

  // By content, a diff needs a line starting "--- ", a line starting "+++ " (the space after the
  // marker matters) and an "@@" line. A lone "---" or a marker without its space fails.
  const std::string diff = "--- a/x\n+++ b/x\n@@ -1 +1 @@\n-a\n+b";
  // By tag, only the exact lower-case "diff" counts whatever the content. "Diff" falls back to
  // content detection.
  EXPECT_TRUE(is_diff("diff", "anything"));
  EXPECT_TRUE(is_diff("", diff));
  EXPECT_TRUE(is_diff("rust", diff));
  EXPECT_FALSE(is_diff("Diff", "x = 1"));
  EXPECT_TRUE(is_diff("", "--- a/x\n@@ -1 +1 @@\n+++ b")) << "the two lines in any order";
  EXPECT_FALSE(is_diff("", "--- a/x\n+++b\n@@ -1 +1 @@"));
  EXPECT_FALSE(is_diff("", "---"));
  EXPECT_FALSE(is_diff("", "---a\n+++ b\n@@"));
}

// A comment prefix, a source line and the expected tokens as {kind, text} pairs.
struct TokenCase {
  std::string_view prefix;
  std::string_view line;
  Tokens tokens;
};

TEST(MdCode, LineToMergedTokens) {
  // The cases use these kinds: 1 for fn, let and Some, 2 for quoted text, 3 for numbers, 4 for the
  // trailing comment, 5 for a name or @ before "(" or "!", 6 for punctuation, and 0 otherwise.
  // Neighbouring tokens of one kind merge, and leading white space joins the following token.
  const TokenCase cases[] = {
      {"#", "x = '#'  # note", {{0, "x"}, {6, " ="}, {2, " '#'"}, {4, "  # note"}}},
      {"//", "println!(x)", {{5, "println"}, {6, "!("}, {0, "x"}, {6, ")"}}},
      {"//", "don't", {{0, "don"}, {6, "'"}, {0, "t"}}},
      {"//", "'a' + 'b", {{2, "'a'"}, {6, " + '"}, {0, "b"}}},
      {"//", "0x1F 1.5e3", {{3, "0x1F 1.5e3"}}},
      {"//", "1.5e-3", {{3, "1.5e"}, {6, "-"}, {3, "3"}}},
      {"//", "    ", {{0, "    "}}},
      {"//", "", {{0, " "}}},
      {"//", "\tlet", {{1, "    let"}}},
      {"//", "x \t", {{0, "x"}}},
      {"//", "fn main() {", {{1, "fn"}, {5, " main"}, {6, "() {"}}},
      {"//", "let s = \"a \\\" b\"; // end", {{1, "let"}, {0, " s"}, {6, " ="}, {2, " \"a \\\" b\""}, {6, ";"}, {4, " // end"}}},
      {"//", "\"unclosed 'x", {{2, "\"unclosed 'x"}}},
      {"//", "`tick", {{2, "`tick"}}},
      {"//", "\"ends in \\", {{2, "\"ends in \\"}}},
      {"//", "\"a\\\\\" b", {{2, "\"a\\\\\""}, {0, " b"}}},
      {"--", "SELECT 1 -- one", {{0, "SELECT"}, {3, " 1"}, {4, " -- one"}}},
      {"<!--", "<p><!-- c -->", {{6, "<"}, {0, "p"}, {6, ">"}, {4, "<!-- c -->"}}},
      {"#", "$x @y", {{0, "$x @y"}}},
      {"#", "x@(", {{0, "x"}, {5, "@"}, {6, "("}}},  // an at sign starts an identifier but ends one
      {"//", "caf\xC3\xA9 \xC3\xA9t\xC3\xA9", {{0, "caf\xC3\xA9 \xC3\xA9t\xC3\xA9"}}},
      {"//", "x\xC2\xB2 a\xC2\xA9", {{0, "x\xC2\xB2 a"}, {6, "\xC2\xA9"}}},  // U+00B2 is numeric; U+00A9 no letter
      {"//", "a\xC2\xA0" "b", {{0, "a"}, {6, "\xC2\xA0"}, {0, "b"}}},
      {"//", "Some(x)", {{1, "Some"}, {6, "("}, {0, "x"}, {6, ")"}}},
  };
  // Edge rules in the table: a tab becomes four spaces, trailing white space is dropped, an empty
  // line becomes one space, an unclosed quote runs to the end of the line, and a backslash escapes
  // the next character.
  for (const TokenCase& c : cases) EXPECT_EQ(tokenize_line(c.line, c.prefix), c.tokens) << c.line;
}

// A minified line is coloured over its first thousand characters only; the rest is one plain
// token, so a line of 50,000 "a," gives about a thousand tokens instead of a hundred thousand.
TEST(MdCode, LongLinesAreColouredOverTheirFirstThousandCharacters) {
  std::string minified;
  // 25000 × "a," is 50000 bytes. The plain "a" and the punctuation "," alternate, so nothing
  // merges. The first 1000 characters give 1000 tokens and the plain tail makes 1001.
  for (int i = 0; i < 25000; ++i) minified += "a,";
  const Tokens tokens = tokenize_line(minified, "//");
  EXPECT_EQ(tokens.size(), 1001u);
  EXPECT_EQ(tokens.back().kind, 0);
  EXPECT_EQ(tokens.back().text, minified.substr(1000));
  std::string joined;
  // Concatenating the token texts must give back the input byte for byte.
  for (const Token& t : tokens) joined += t.text;
  EXPECT_EQ(joined, minified) << "nothing lost";

  // Past the limit in white space and in multi-byte characters: still whole characters.
  std::string wide;
  // Each pair is a two-byte character plus "-". That is three bytes but two characters, so the
  // 1000-character limit falls at byte 1500 (500 pairs). The limit counts characters, not bytes.
  for (int i = 0; i < 1500; ++i) wide += "\xC3\xA9-";
  const Tokens w = tokenize_line(wide, "//");
  EXPECT_EQ(w.size(), 1001u);
  EXPECT_EQ(w.back().text, wide.substr(1500));
}

}  // namespace
}  // namespace qelt::md
