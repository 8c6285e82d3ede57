// The Markdown, code and diff blocks as node trees on the recording context (fixed-advance text).
#include <gtest/gtest.h>

#include <cstring>

#include "app/md.h"
#include "base/text.h"
#include "toolkit/gfx/recording.h"
#include "toolkit/ui/layout.h"
#include "toolkit/ui/window_state.h"
#include "toolkit/unit/fakes.h"

namespace qelt::md {
namespace {

using namespace qelt::ui;
using gfx::Color;

// Converts 0 to 255 channels to the 0 to 1 floats that Color holds. Alpha is already given in 0 to
// 1.
Color rgb(int r, int g, int b, float a = 1) { return {r / 255.0f, g / 255.0f, b / 255.0f, a}; }

// A fresh 800 by 600 UI on a recording graphics context with a fake clock. Each test builds its
// own, so node 0 is always the root.
struct Build {
  testing::FakeClock clock;
  WindowState state{clock, false};
  gfx::RecordingGfx gfx;
  Ui ui{state, &gfx, {800, 600}};

  // The one node the call added under the root.
  const Node& added() const {
    // The call must have added exactly one node under the root and left the parent stack back at
    // the root, meaning every node it opened was closed.
    EXPECT_EQ(ui.nodes[0].children.size(), 1u);
    EXPECT_EQ(ui.parents, std::vector<NodeIndex>{0});
    return ui.nodes[ui.nodes[0].children.back()];
  }
  // Uses at(), so a child index past the end throws instead of reading out of range.
  const Node& child(const Node& n, std::size_t k) const { return ui.nodes[n.children.at(k)]; }
  // Node sizes such as h exist only after this runs. A fresh scroll map is used each time.
  void lay_out() {
    layout::ScrollMap scrolls;
    layout::layout_frame(ui, gfx.text(), scrolls);
  }
};

// Compares all four channels within 1e-6, because the expected colours come from divisions by 255.
void expect_color(const Color& got, const Color& want, const std::string& what) {
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(got[i], want[i], 1e-6) << what << " channel " << i;
}

// std::get throws if the command is not a FillRect or its paint is not solid, which fails the
// test.
Color fill_color(const PaintCmd& c) {
  const auto& s = std::get<gfx::Solid>(std::get<cmd::FillRect>(c).paint);
  return {s.r, s.g, s.b, s.a};
}

// Every line, including the last, ends in "\n".
std::string lines(std::size_t n, std::string_view each) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out.append(each).append("\n");
  return out;
}

TEST(MdRender, OneColumnNodeHoldingTheBlocks) {
  Build b;
  render(b.ui, "");
  const Node& column = b.added();
  // Empty text still adds the column, with no children.
  EXPECT_TRUE(column.children.empty());
  EXPECT_EQ(column.style.width, SizeMode::fill(1));
  EXPECT_EQ(column.style.gap, 10);
  EXPECT_EQ(column.style.cross_align, CrossAlign::Stretch);
  EXPECT_FALSE(column.style.id.has_value());
}

TEST(MdRender, EachBlockKind) {
  Build b;
  // The text yields nine blocks: the paragraph, headings 1 to 3, "**Bold**" as a level-4 heading,
  // the item, the quote, the rule and the code frame.
  render(b.ui, "Some `code` words\n\n# One\n## Two\n### Three\n**Bold**\n\n  - item\n> quoted\n\n---\n```py\nx = 1\n```");
  const Node& column = b.added();
  ASSERT_EQ(column.children.size(), 9u);

  const Node& para = b.child(column, 0);
  EXPECT_EQ(para.text->text, "Some code words");
  EXPECT_EQ(para.style.width, SizeMode::fill(1));
  EXPECT_TRUE(para.text->style.wrap);
  EXPECT_EQ(para.text->style.size, 14);
  EXPECT_FLOAT_EQ(para.text->style.line_height, 1.6f);
  EXPECT_EQ(para.text->style.family, FontFamily::Sans);
  expect_color(para.text->style.color, rgb(243, 241, 236), "paragraph");

  // Heading levels 1, 2 and 3 get sizes 18, 16 and 14. The bold-only line is level 4 and also gets
  // 14.
  const float heading_sizes[] = {18, 16, 14, 14};
  for (int i = 0; i < 4; ++i) {
    const Node& h = b.child(column, 1 + i);
    EXPECT_EQ(h.style.padding, (std::array<float, 4>{0, 6, 0, 0}));
    const Node& t = b.child(h, 0);
    EXPECT_EQ(t.text->style.size, heading_sizes[i]);
    EXPECT_EQ(t.text->style.weight, 600);
    EXPECT_EQ(t.style.width, SizeMode::fill(1));
  }
  EXPECT_EQ(b.child(b.child(column, 4), 0).text->text, "Bold");

  const Node& item = b.child(column, 5);
  EXPECT_EQ(item.style.direction, Direction::Row);
  // Two leading spaces make indent level 1, which shows as 18 in the first padding slot.
  EXPECT_EQ(item.style.padding[0], 18) << "indent level 1";
  EXPECT_EQ(item.style.cross_align, CrossAlign::Start);
  EXPECT_EQ(b.child(item, 0).style.width, SizeMode::fixed(20));
  EXPECT_EQ(b.child(item, 0).text->text, "\xE2\x80\xA2");
  expect_color(b.child(item, 0).text->style.color, rgb(117, 114, 108), "marker");
  EXPECT_EQ(b.child(item, 1).text->text, "item");

  const Node& quote = b.child(column, 6);
  EXPECT_EQ(quote.style.gap, 12);
  EXPECT_EQ(quote.style.cross_align, CrossAlign::Stretch);
  const Node& bar = b.child(quote, 0);
  EXPECT_EQ(bar.style.width, SizeMode::fixed(2));
  // The quote bar is a 2-wide filled rectangle with radius 1, and the stretch alignment gives it
  // its height.
  EXPECT_EQ(std::get<cmd::FillRect>(bar.paint.at(0)).radius, 1);
  expect_color(fill_color(bar.paint[0]), rgb(232, 184, 109, 0.55f), "quote bar");
  expect_color(b.child(quote, 1).text->style.color, rgb(163, 160, 154), "quote text");

  const Node& rule = b.child(column, 7);
  EXPECT_EQ(rule.style.height, SizeMode::fixed(1));
  expect_color(fill_color(rule.paint.at(0)), rgb(243, 241, 236, 0.08f), "rule");

  const Node& code = b.child(column, 8);
  EXPECT_EQ(code.style.padding, (std::array<float, 4>{14, 10, 14, 10}));
  EXPECT_EQ(b.child(code, 0).text->text, "py");

  // Heights are compared only after layout. The stretched quote row makes the bar exactly as tall
  // as the quote text.
  b.lay_out();
  EXPECT_EQ(bar.h, b.child(quote, 1).h) << "the bar is as tall as the text";
  // No node from the Markdown output is a hit target.
  for (const Node& n : b.ui.nodes) EXPECT_EQ(n.style.hit, HitKind::None);
}

TEST(MdRender, CodeFramesLabelsAndBodies) {
  struct Case {
    std::string_view tag, code;
    Color fill;
    bool label;
    bool plain;
    std::size_t rows;  // of a coloured body
  };
  // Coloured or labelled code sits on the card fill. Plain text blocks sit on the rail fill.
  const Color card = rgb(20, 20, 24), rail = rgb(14, 14, 17);
  const std::string three_hundred = lines(300, "x = 1"), three_hundred_one = lines(301, "x = 1");
  // Lower-case "text" and "txt" give an unlabelled wrapped body on the rail. Upper-case "TXT" is
  // treated as a code tag with a label. An empty tag and empty code give a card with no label and
  // no rows. 300 lines are coloured row by row, while 301 fall back to one plain text that keeps
  // the card and label.
  const Case cases[] = {
      {"py", "a\nb", card, true, false, 2},
      {"text", "a\nb", rail, false, true, 0},
      {"txt", "a", rail, false, true, 0},
      {"TXT", "a", card, true, false, 1},
      {"", "", card, false, false, 0},
      {"rust", three_hundred, card, true, false, 300},
      {"rust", three_hundred_one, card, true, true, 0},
  };
  for (const Case& c : cases) {
    Build b;
    code_block(b.ui, c.tag, c.code);
    const Node& frame = b.added();
    // Names each case by tag and code length in failure messages.
    const std::string what = std::string(c.tag) + "/" + std::to_string(c.code.size());
    expect_color(fill_color(frame.paint.at(0)), c.fill, what);
    EXPECT_EQ(std::get<cmd::FillRect>(frame.paint[0]).radius, 10);
    // The outline sits in paint_over, inset by half a unit, with the same radius 10 as the fill.
    const auto& outline = std::get<cmd::StrokeRect>(frame.paint_over.at(0));
    EXPECT_EQ(outline.radius, 10);
    EXPECT_EQ(outline.inset, 0.5f);
    EXPECT_EQ(frame.style.gap, 6);
    ASSERT_EQ(frame.children.size(), c.label ? 2u : 1u) << what;
    if (c.label) {
      EXPECT_EQ(b.child(frame, 0).text->text, c.tag);
      EXPECT_EQ(b.child(frame, 0).text->style.size, 10.5f);
    }
    const Node& body = b.child(frame, c.label ? 1 : 0);
    if (c.plain) {
      ASSERT_TRUE(body.text.has_value()) << what;
      EXPECT_EQ(body.text->text, c.code);
      EXPECT_TRUE(body.text->style.wrap);
      EXPECT_EQ(body.text->style.size, 12);
    } else {
      EXPECT_FALSE(body.text.has_value()) << what;
      // A coloured body clips at 10, each row is a fixed 19 tall, and each token text is size
      // 12.5.
      EXPECT_EQ(body.style.clip, std::optional<float>(10));
      EXPECT_EQ(body.children.size(), c.rows) << what;
      for (NodeIndex r : body.children) {
        const Node& row = b.ui.nodes[r];
        EXPECT_EQ(row.style.height, SizeMode::fixed(19));
        for (NodeIndex t : row.children) EXPECT_EQ(b.ui.nodes[t].text->style.size, 12.5f);
      }
    }
  }
}

TEST(MdRender, CodeRowsAreMergedTokensInTheirColours) {
  Build b;
  // The code has three lines: "def f(x):  # doc", an empty line and "    return 'a'".
  code_block(b.ui, "py", "def f(x):  # doc\n\n    return 'a'");
  const Node& body = b.child(b.added(), 1);
  ASSERT_EQ(body.children.size(), 3u);
  const Node& first = b.child(body, 0);
  std::vector<std::string> texts;
  for (NodeIndex t : first.children) texts.push_back(b.ui.nodes[t].text->text);
  // Tokens merge as in the tokenizer: " f" keeps its leading space and the comment keeps its two
  // spaces.
  EXPECT_EQ(texts, (std::vector<std::string>{"def", " f", "(", "x", "):", "  # doc"}));
  expect_color(b.child(first, 0).text->style.color, rgb(232, 184, 109), "keyword");
  expect_color(b.child(first, 1).text->style.color, rgb(217, 200, 255), "call");
  expect_color(b.child(first, 3).text->style.color, rgb(243, 241, 236, 0.86f), "plain");
  expect_color(b.child(first, 5).text->style.color, rgb(117, 114, 108), "comment");
  EXPECT_EQ(b.child(b.child(body, 1), 0).text->text, " ") << "an empty line keeps its row";
  // The third row is "    return" then " 'a'", so its second child is the string.
  expect_color(b.child(b.child(body, 2), 1).text->style.color, rgb(184, 204, 149), "string");
}

TEST(MdRender, DiffRowsColoursAndTheCountLine) {
  struct Case {
    std::size_t total;
    std::size_t rows;
    std::string more;
  };
  // A diff shows at most 400 rows. More lines add one count row: 401 lines give "1 more lines" and
  // 1000 give 600. The trailing newline from lines() adds no extra row.
  const Case cases[] = {{400, 400, ""}, {401, 400, "\xE2\x80\xA6 1 more lines"}, {1000, 400, "\xE2\x80\xA6 600 more lines"}};
  for (const Case& c : cases) {
    Build b;
    diff_block(b.ui, lines(c.total, "+x"));
    const Node& column = b.added();
    EXPECT_EQ(column.style.clip, std::optional<float>(10));
    EXPECT_EQ(column.style.padding, (std::array<float, 4>{0, 6, 0, 6}));
    ASSERT_EQ(column.children.size(), c.rows + (c.more.empty() ? 0 : 1));
    if (!c.more.empty()) {
      const Node& more = b.ui.nodes[column.children.back()];
      EXPECT_EQ(more.text->text, c.more);
      EXPECT_EQ(more.text->style.size, 11.5f);
      EXPECT_TRUE(more.style.padding == (std::array<float, 4>{0, 0, 0, 0}));
    }
  }

  struct Line {
    std::string_view text;
    Color color;
    std::optional<Color> background;
    std::string_view shown;
  };
  // "+++ " and "--- " header lines are grey with no background. Other lines starting with "+" or
  // "-" get green or red text on a tinted row. "@@" lines take the hunk colour. Context and empty
  // lines are grey, and an empty line shows one space so the row keeps its height.
  const Line kinds[] = {
      {"+++ b/x", rgb(117, 114, 108), std::nullopt, "+++ b/x"},
      {"--- a/x", rgb(117, 114, 108), std::nullopt, "--- a/x"},
      {"++", rgb(159, 212, 159), rgb(76, 166, 76, 0.1f), "++"},
      {"+", rgb(159, 212, 159), rgb(76, 166, 76, 0.1f), "+"},
      {"--", rgb(232, 154, 154), rgb(200, 75, 75, 0.1f), "--"},
      {"@@ -1 +1 @@", rgb(232, 184, 109), std::nullopt, "@@ -1 +1 @@"},
      {" same", rgb(163, 160, 154), std::nullopt, " same"},
      {"", rgb(163, 160, 154), std::nullopt, " "},
  };
  for (const Line& l : kinds) {
    Build b;
    // The appended line makes the tested text the first row, so even the empty case is a real line
    // rather than a trailing one.
    diff_block(b.ui, std::string(l.text) + "\nend");
    const Node& row = b.child(b.added(), 0);
    EXPECT_EQ(row.style.height, SizeMode::fixed(19));
    EXPECT_EQ(row.style.padding, (std::array<float, 4>{14, 0, 14, 0}));
    const Node& text = b.child(row, 0);
    EXPECT_EQ(text.text->text, l.shown);
    expect_color(text.text->style.color, l.color, std::string(l.text));
    ASSERT_EQ(row.paint.size(), l.background ? 1u : 0u) << l.text;
    if (l.background) expect_color(fill_color(row.paint[0]), *l.background, std::string(l.text));
  }

  Build b;
  // With no tag, diff-shaped content is sent to the diff renderer: five rows with the diff
  // column's padding instead of a code frame.
  code_block(b.ui, "", "--- a/x\n+++ b/x\n@@ -1 +1 @@\n-a\n+b");
  EXPECT_EQ(b.added().children.size(), 5u) << "code shaped as a diff is drawn as one";
  EXPECT_EQ(b.added().style.padding, (std::array<float, 4>{0, 6, 0, 6}));
}

// Nothing raw reaches the text system: every text is well-formed UTF-8 without NUL bytes.
void expect_display_safe(const Ui& ui, const std::string& what) {
  // Only nodes that carry text are checked. memchr scans the full byte length, so NUL bytes in the
  // middle are found too.
  for (const Node& n : ui.nodes) {
    if (!n.text) continue;
    EXPECT_TRUE(qelt::text::is_valid_utf8(n.text->text)) << what;
    EXPECT_EQ(std::memchr(n.text->text.data(), 0, n.text->text.size()), nullptr) << what;
  }
}

TEST(MdRender, BadInputNeverBreaksTheTree) {
  // 1 << 20 bytes, one megabyte of "w" with no line break.
  std::string megabyte_line(1 << 20, 'w');
  // The fence is never closed, so the code block runs to the end of the text.
  std::string minified = "```js\n";
  for (int i = 0; i < 25000; ++i) minified += "a,";
  minified += "\n";
  // Each input must still add exactly one node (checked by added()), hold only displayable texts,
  // and lay out without failing.
  const std::pair<std::string, std::string> inputs[] = {
      {"unclosed fence", "```py\nx = 1\n```rust\n"},
      {"fence at the end", "text\n```"},
      {"megabyte line", megabyte_line},
      {"megabyte code line", "```\n" + megabyte_line},
      {"megabyte diff line", "```diff\n+" + megabyte_line},
      {"bare carriage returns", "a\rb\r\r# c\r- d\r"},
      {"NUL bytes", std::string("para\0graph\n```\0\n\0code\n", 22)},
      {"ill-formed UTF-8", "caf\xE9 \xC3\n# \xFF\xFE\n- \xED\xA0\x80\n```\xC0\xAF\n\x80x\n"},
      {"deep indentation", std::string(100000, ' ') + "- deep"},
      {"many brackets", std::string(200000, '[')},
      {"minified code", minified},
  };
  for (const auto& [what, text] : inputs) {
    Build b;
    render(b.ui, text);
    b.added();
    expect_display_safe(b.ui, what);
    b.lay_out();
  }
  // The same guarantees when the code and diff blocks are called directly.
  Build b;
  // Explicit lengths keep the embedded NUL bytes that the C-string constructor would stop at.
  code_block(b.ui, "py\xFF", std::string("x\0y\n\xC3", 5));
  diff_block(b.ui, std::string("+\0\n-\xFF", 5));
  expect_display_safe(b.ui, "direct calls");
}

TEST(MdRender, MinifiedLinesGiveABoundedNumberOfNodesPerRow) {
  std::string line;
  for (int i = 0; i < 25000; ++i) line += "a,";
  Build b;
  // Two 50000-byte lines. The tokenizer's limit caps each row at 1001 token nodes, so the tree
  // stays near 2 × 1001 plus a few frame nodes, under 2100.
  code_block(b.ui, "js", line + "\n" + line);
  const Node& body = b.child(b.added(), 1);
  ASSERT_EQ(body.children.size(), 2u);
  for (NodeIndex r : body.children) EXPECT_LE(b.ui.nodes[r].children.size(), 1001u);
  EXPECT_LT(b.ui.nodes.size(), 2100u);
}

}  // namespace
}  // namespace qelt::md
