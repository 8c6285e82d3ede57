// The chat Markdown's first pass (text to blocks) and its inline markers, as tables.
#include <gtest/gtest.h>


#include "app/md.h"

namespace qelt::md {
namespace {

// Prints a block as a compact tag: P, H plus level, L plus indent with marker|text, Q, C with
// tag|code, or R. Parse results then compare as string vectors and read clearly on failure.
std::string describe(const Block& b) {
  struct V {
    std::string operator()(const Paragraph& p) const { return "P[" + p.text + "]"; }
    std::string operator()(const Heading& h) const { return "H" + std::to_string(h.level) + "[" + h.text + "]"; }
    std::string operator()(const ListItem& i) const {
      return "L" + std::to_string(i.indent) + "[" + i.marker + "|" + i.text + "]";
    }
    std::string operator()(const Quote& q) const { return "Q[" + q.text + "]"; }
    std::string operator()(const Code& c) const { return "C[" + c.tag + "|" + c.code + "]"; }
    std::string operator()(const Rule&) const { return "R"; }
  };
  return std::visit(V{}, b);
}

std::vector<std::string> describe(const std::vector<Block>& blocks) {
  std::vector<std::string> out;
  for (const Block& b : blocks) out.push_back(describe(b));
  return out;
}

struct ParseCase {
  std::string_view text;
  std::vector<std::string> blocks;
};

TEST(MdParse, TextToBlocks) {
  // These are the replacement strings the cases expect. A "-", "*" or "+" marker becomes bullet,
  // and "[ ] " or "[x] " becomes a box. "[X]" and a box with nothing after it stay literal.
  const std::string bullet = "\xE2\x80\xA2", empty_box = "\xE2\x98\x90", checked = "\xE2\x98\x91";
  // A rule directly under text joins the paragraph, and a trailing space keeps it from being a
  // rule. A heading needs "#" then a space or the end of the line, and levels run past six. A line
  // that is only bold text becomes H4. Ordered markers take one to three digits, a dot and a
  // space. The indent level is leading spaces divided by two.
  const ParseCase cases[] = {
      {"", {}},
      {"\n\n  \n", {}},
      {"Title\n---", {"P[Title ---]"}},
      {"Title\n\n---", {"P[Title]", "R"}},
      {"--- ", {"P[---]"}},
      {"  ---", {"R"}},
      {"***\n___", {"R", "R"}},
      {"# ", {"H1[]"}},
      {"## Two words  ", {"H2[Two words]"}},
      {"####### x", {"H7[x]"}},
      {"#x\n#\tx\n###", {"P[#x #\tx ###]"}},
      {"**Note**", {"H4[Note]"}},
      {"**a** and **b**", {"P[**a** and **b**]"}},
      {"**x** ", {"P[**x**]"}},
      {"** **", {"H4[]"}},
      {"1. one\n2. two", {"L0[1.|one]", "L0[2.|two]"}},
      {"1234. x", {"P[1234. x]"}},
      {"1.x", {"P[1.x]"}},
      {"3. a. b", {"L0[3.|a. b]"}},
      {"07. x", {"L0[07.|x]"}},
      {"   12. x", {"L1[12.|x]"}},
      {"- [ ] buy milk", {"L0[" + bullet + "|" + empty_box + " buy milk]"}},
      {"- [x] done", {"L0[" + bullet + "|" + checked + " done]"}},
      {"- [X] done", {"L0[" + bullet + "|[X] done]"}},
      {"- [ ]", {"L0[" + bullet + "|[ ]]"}},
      {"* a\n+ b\n    - c", {"L0[" + bullet + "|a]", "L0[" + bullet + "|b]", "L2[" + bullet + "|c]"}},
      {"- a\n  b", {"L0[" + bullet + "|a b]"}},
      {"- a\nb", {"L0[" + bullet + "|a]", "P[b]"}},
      {"- a\n\n    b", {"L0[" + bullet + "|a b]"}},
      {"text\n  more", {"P[text more]"}},
      {">quote", {"P[>quote]"}},
      {"> > x", {"Q[> x]"}},
      {">", {"Q[]"}},
      {"> a\n> b", {"Q[a]", "Q[b]"}},
      {"para\n```py\nx = 1\n\n  y\n", {"P[para]", "C[py|x = 1\n\n  y]"}},
      {"```", {"C[|]"}},
      {"```  Rust \nfn main() {}\n   ```\nafter", {"C[Rust|fn main() {}]", "P[after]"}},
      {"```\n# not a heading\n- nor an item\n```", {"C[|# not a heading\n- nor an item]"}},
      {"a\r\nb\r\n\r\n# c\r\n", {"P[a b]", "H1[c]"}},
      {"a\rb", {"P[a\rb]"}},
  };
  // An indented line continues the item, even after a blank line. An unindented line starts a
  // paragraph. A quote needs "> " or a bare ">", and each quoted line is its own block. A fence
  // tag is trimmed but keeps its case, a closing fence may be indented, and an unclosed fence runs
  // to the end. A lone CR is kept as text.
  for (const ParseCase& c : cases) EXPECT_EQ(describe(parse(c.text)), c.blocks) << c.text;
}

TEST(MdParse, CrLfReadsLikeLf) {
  const std::string lf = "# Plan\n\n1. one\n   more\n- [ ] box\n> quote\n```sh\nls -la\n```\n---\ntext\n";
  // Inserts a CR before every LF, so every block kind in the text is compared across both line
  // endings at once.
  std::string crlf;
  for (char c : lf) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  EXPECT_EQ(parse(crlf), parse(lf));
}

TEST(MdParse, FlushRunTrimsAndEmpties) {
  std::vector<Block> blocks;
  // flush_run turns the pending text into one paragraph, trimming white space at both ends (the
  // three-byte sequence is trimmed too), and clears pending.
  std::string pending = " \xE2\x80\x83 words\t ";
  flush_run(pending, blocks);
  EXPECT_TRUE(pending.empty());
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(std::get<Paragraph>(blocks[0]).text, "words");
  // Text that is only white space is cleared without adding a block.
  pending = " \n ";
  flush_run(pending, blocks);
  EXPECT_TRUE(pending.empty());
  EXPECT_EQ(blocks.size(), 1u);
}

TEST(MdInline, MarkersRemoved) {
  // A "**" or "__" marker is removed even without a partner, while a single "*" or "_" stays.
  // Backticks are dropped. [t](u) becomes "t (u)", or just t when the text equals the URL. Link
  // text is not processed further, and a malformed or spaced link is left unchanged.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"a `b` c", "a b c"},
      {"2 * 3 * 4", "2 * 3 * 4"},
      {"a**b", "ab"},
      {"***", "*"},
      {"[docs](notes.txt)", "docs (notes.txt)"},
      {"[notes.txt](notes.txt)", "notes.txt"},
      {"![a](b)", "!a (b)"},
      {"__init__", "init"},
      {"[a](b", "[a](b"},
      {"[a] (b)", "[a] (b)"},
      {"[**x**](y) **z**", "**x** (y) z"},
      {"[a][b](c)", "[a]b (c)"},
      {"see [x](u) and [y](v)", "see x (u) and y (v)"},
      {"[", "["},
      {"_a_ snake_case", "_a_ snake_case"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(inline_spans(in), out) << in;
}

// A paragraph of a million "[" (each looking for its "]") and one of "[a](" repeated without a
// ")" are read in linear time (milliseconds); a reading that searched afresh from every "[" would
// take minutes and run into the test run's time limit.
TEST(MdInline, ManyOpenBracketsStayLinear) {
  const std::string brackets(1000000, '[');
  std::string half_links;
  for (int i = 0; i < 250000; ++i) half_links += "[a](";
  // Neither input holds a complete link, so both must come back unchanged. Speed is checked only
  // by the run's time limit.
  EXPECT_EQ(inline_spans(brackets), brackets);
  EXPECT_EQ(inline_spans(half_links), half_links);
}

}  // namespace
}  // namespace qelt::md
