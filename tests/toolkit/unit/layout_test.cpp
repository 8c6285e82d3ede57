// Layout passes: a table of small trees and the rectangles they must get.
#include <functional>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "toolkit/text/text.h"
#include "toolkit/ui/layout.h"
#include "toolkit/ui/ui.h"
#include "toolkit/ui/window_state.h"
#include "fakes.h"

namespace qelt::ui {
namespace {

using gfx::Rect;

// Fixed size on both axes; children run vertically unless another direction is given.
NodeStyle fixed(float w, float h, Direction direction = Direction::Column) {
  NodeStyle s;
  s.width = SizeMode::fixed(w);
  s.height = SizeMode::fixed(h);
  s.direction = direction;
  return s;
}

// Takes a share of the parent's free main-axis width in proportion to weight; the height stays at
// its default.
NodeStyle fill_w(float weight) {
  NodeStyle s;
  s.width = SizeMode::fill(weight);
  return s;
}

// A content-sized node holding one fixed child of the given width.
NodeIndex content_box(Ui& ui, float inner_width, bool shrink) {
  NodeStyle s;
  s.shrink = shrink;
  // Returns the box's index, and its spacer child takes the next one, so two content boxes inside
  // the row at index 1 sit at indices 2 and 4.
  return ui.node(s, [&](Ui& u) { u.space(inner_width, 10); });
}

TextStyle text_style(bool wrap) {
  TextStyle t;
  t.size = 10;  // 5 DIPs a character with the fixed-advance text system
  t.wrap = wrap;
  return t;
}

// name also becomes the gtest parameter name, so it must be a valid identifier; expect pairs a
// node index with its exact rectangle.
struct LayoutCase {
  std::string name;
  std::function<void(Ui&)> build;
  std::vector<std::pair<NodeIndex, Rect>> expect;
};

class LayoutTable : public ::testing::TestWithParam<LayoutCase> {};

// Every case gets a fresh window state with a fake clock, a 400x300 window and the fixed-advance
// text measurer. Index 0 is already taken before build runs, so a case's first node is index 1.
TEST_P(LayoutTable, GivesExpectedRectangles) {
  const LayoutCase& c = GetParam();
  testing::FakeClock clock;
  WindowState state(clock, false);
  text::FixedAdvanceText text;
  Ui ui(state, nullptr, {400, 300});
  c.build(ui);
  layout::layout_frame(ui, text, state.scrolls);
  for (const auto& [index, rect] : c.expect) {
    ASSERT_LT(index, ui.nodes.size());
    const Node& n = ui.nodes[index];
    // Floats are compared exactly, so each expected value must come out of the layout arithmetic
    // with no rounding error.
    EXPECT_EQ((Rect{n.x, n.y, n.w, n.h}), rect)
        << c.name << ": node " << index << " got (" << n.x << ", " << n.y << ", " << n.w << ", " << n.h << ")";
  }
}

std::vector<LayoutCase> layout_cases() {
  std::vector<LayoutCase> cases;
  cases.push_back({"fill_by_weight",
                   [](Ui& ui) {
                     // Inner width 316 − 10 − 10 = 296, less the gap of 8, leaves 288, split 1:2
                     // into 96 and 192; the second child starts at 10 + 96 + 8 = 114.
                     NodeStyle row = fixed(316, 40, Direction::Row);
                     row.padding = {10, 0, 10, 0};
                     row.gap = 8;
                     ui.node(row, [](Ui& u) {
                       u.add_node(fill_w(1));
                       u.add_node(fill_w(2));
                     });
                   },
                   {{1, {0, 0, 316, 40}}, {2, {10, 0, 96, 40}}, {3, {114, 0, 192, 40}}}});
  cases.push_back({"shrink_both",
                   [](Ui& ui) {
                     // Two 150-wide content boxes overflow the 200-wide row by 100; both may
                     // shrink, so each gives up 50.
                     ui.node(fixed(200, 20, Direction::Row), [](Ui& u) {
                       content_box(u, 150, true);
                       content_box(u, 150, true);
                     });
                   },
                   {{2, {0, 0, 100, 20}}, {4, {100, 0, 100, 20}}}});
  cases.push_back({"shrink_first_only",
                   [](Ui& ui) {
                     // Only the first box may shrink, so it absorbs the whole overflow of 100 and
                     // drops to 50.
                     ui.node(fixed(200, 20, Direction::Row), [](Ui& u) {
                       content_box(u, 150, true);
                       content_box(u, 150, false);
                     });
                   },
                   {{2, {0, 0, 50, 20}}, {4, {50, 0, 150, 20}}}});
  cases.push_back({"no_shrink_overflows",
                   [](Ui& ui) {
                     // With no shrinking, the second child runs past the row's 200 and ends at
                     // 300.
                     ui.node(fixed(200, 20, Direction::Row), [](Ui& u) {
                       content_box(u, 150, false);
                       content_box(u, 150, false);
                     });
                   },
                   {{2, {0, 0, 150, 20}}, {4, {150, 0, 150, 20}}}});
  cases.push_back({"shrink_stops_at_min_width",
                   [](Ui& ui) {
                     // The overflow is shared at 50 each, but the first box stops at its minimum
                     // of 120. The 20 it cannot give is not passed on to the second box, which
                     // still shrinks only to 100, so the children span 220.
                     ui.node(fixed(200, 20, Direction::Row), [](Ui& u) {
                       NodeStyle s;
                       s.shrink = true;
                       s.min_width = 120;
                       u.node(s, [](Ui& v) { v.space(150, 10); });
                       content_box(u, 150, true);
                     });
                   },
                   {{2, {0, 0, 120, 20}}, {4, {120, 0, 100, 20}}}});
  cases.push_back({"max_width_keeps_surplus",
                   [](Ui& ui) {
                     // Two weight-1 fills would get 100 each. The first is capped at 50 and the
                     // other keeps its 100, leaving 50 of the row empty.
                     ui.node(fixed(200, 20, Direction::Row), [](Ui& u) {
                       NodeStyle capped = fill_w(1);
                       capped.max_width = 50;
                       u.add_node(capped);
                       u.add_node(fill_w(1));
                     });
                   },
                   {{2, {0, 0, 50, 20}}, {3, {50, 0, 100, 20}}}});
  // The first column stretches its child to 200. The second column, at y 100 under Start
  // alignment, keeps natural widths: it lets a non-shrinking 300-wide child overflow and cuts a
  // shrinking one to 200. Indices skip by two because each content box has a spacer child.
  cases.push_back({"column_stretch_and_start",
                   [](Ui& ui) {
                     NodeStyle stretch = fixed(200, 100);
                     ui.node(stretch, [](Ui& u) { content_box(u, 50, false); });
                     NodeStyle start = fixed(200, 100);
                     start.cross_align = CrossAlign::Start;
                     ui.node(start, [](Ui& u) {
                       content_box(u, 50, false);
                       content_box(u, 300, false);
                       content_box(u, 300, true);
                     });
                   },
                   {{2, {0, 0, 200, 10}},
                    {5, {0, 100, 50, 10}},
                    {7, {0, 110, 300, 10}},
                    {9, {0, 120, 200, 10}}}});
  cases.push_back({"wrapped_text_cut_to_column",
                   [](Ui& ui) {
                     NodeStyle col = fixed(120, 200);
                     col.padding = {10, 0, 10, 0};
                     col.cross_align = CrossAlign::Start;
                     // The text is laid out at the 100-DIP inner width under Start alignment and
                     // still ends up exactly that wide, starting after the left padding of 10.
                     ui.node(col, [](Ui& u) {
                       // 49 characters, 245 DIPs unwrapped; 20 characters a line at 100.
                       u.text("aaaa aaaa aaaa aaaa aaaa aaaa aaaa aaaa aaaa aaaa", text_style(true));
                     });
                   },
                   {{2, {10, 0, 100, 45}}}});
  cases.push_back({"unwrapped_text_in_row_keeps_one_line",
                   [](Ui& ui) {
                     // The row takes the full 400 window width but only the 13-DIP text height;
                     // four characters at 5 DIPs each make the text 20 wide.
                     ui.node(NodeStyle::row(), [](Ui& u) { u.text("abcd", text_style(false)); });
                   },
                   {{1, {0, 0, 400, 13}}, {2, {0, 0, 20, 13}}}});
  cases.push_back({"space_between",
                   [](Ui& ui) {
                     // A lone child under SpaceBetween stays at the start.
                     NodeStyle one = fixed(100, 10, Direction::Row);
                     one.main_align = MainAlign::SpaceBetween;
                     ui.node(one, [](Ui& u) { u.space(10, 10); });
                     NodeStyle three = one;
                     three.gap = 5;
                     // Three 10-wide children leave 70 of the 100, giving gaps of 35: x = 0, 45
                     // and 90, with the last flush against the end.
                     ui.node(three, [](Ui& u) {
                       u.space(10, 10);
                       u.space(10, 10);
                       u.space(10, 10);
                     });
                   },
                   {{2, {0, 0, 10, 10}}, {4, {0, 10, 10, 10}}, {5, {45, 10, 10, 10}}, {6, {90, 10, 10, 10}}}});
  cases.push_back({"main_centre_and_end",
                   [](Ui& ui) {
                     // (100 − 15) / 2 = 42.5 stays fractional on the main axis. End puts its child
                     // at 100 − 15 = 85, in the second row at y 20.
                     NodeStyle centre = fixed(100, 20, Direction::Row);
                     centre.main_align = MainAlign::Center;
                     ui.node(centre, [](Ui& u) { u.space(15, 10); });
                     NodeStyle end = fixed(100, 20, Direction::Row);
                     end.main_align = MainAlign::End;
                     ui.node(end, [](Ui& u) { u.space(15, 10); });
                   },
                   {{2, {42.5f, 0, 15, 10}}, {4, {85, 20, 15, 10}}}});
  cases.push_back({"cross_centre_rounds_half_away",
                   [](Ui& ui) {
                     // Cross-axis centring rounds: (11 − 4) / 2 = 3.5 becomes 4. End gives 11 − 4
                     // = 7, so y = 11 + 7 = 18 in the second row.
                     NodeStyle row = fixed(100, 11, Direction::Row);
                     row.cross_align = CrossAlign::Center;
                     ui.node(row, [](Ui& u) { u.space(10, 4); });
                     NodeStyle end = fixed(100, 11, Direction::Row);
                     end.cross_align = CrossAlign::End;
                     ui.node(end, [](Ui& u) { u.space(10, 4); });
                     // A 41-wide child in a 20-wide column centres at (20 − 41) / 2 = −10.5, which
                     // rounds away from zero to −11; it sits at y 22, below the two rows.
                     NodeStyle wide = fixed(20, 10);
                     wide.cross_align = CrossAlign::Center;
                     ui.node(wide, [](Ui& u) { u.space(41, 4); });
                   },
                   {{2, {0, 4, 10, 4}}, {4, {0, 18, 10, 4}}, {6, {-11, 22, 41, 4}}}});
  cases.push_back({"absolute_anchor_and_pivot",
                   [](Ui& ui) {
                     // The corner node measures from the parent's outer right edge, ignoring the
                     // padding of 7: x = 200 − 20 − 8 = 172, and y = 0 + 8 = 8. The centred node
                     // lands at 100 − 5.5 = 94.5 and 50 − 5.5 = 44.5, rounded to 95 and 45.
                     NodeStyle parent = fixed(200, 100);
                     parent.padding = {7, 7, 7, 7};
                     ui.node(parent, [](Ui& u) {
                       NodeStyle corner = fixed(20, 10);
                       corner.position = Position::absolute(1, 0, 1, 0, -8, 8);
                       u.add_node(corner);
                       NodeStyle centre = fixed(11, 11);
                       centre.position = Position::absolute(0.5f, 0.5f, 0.5f, 0.5f);
                       u.add_node(centre);
                       u.space(30, 30);  // in flow, unaffected by the absolute ones
                     });
                   },
                   {{2, {172, 8, 20, 10}}, {3, {95, 45, 11, 11}}, {4, {7, 7, 30, 30}}}});
  cases.push_back({"fill_takes_free_height_in_column",
                   [](Ui& ui) {
                     // The 30-high spacer leaves 70 of the column's 100 for the fill, which also
                     // stretches to the full 50 width.
                     ui.node(fixed(50, 100), [](Ui& u) {
                       u.space(10, 30);
                       u.fill();
                     });
                   },
                   {{3, {0, 30, 50, 70}}}});
  cases.push_back({"text_node_ignores_children",
                   [](Ui& ui) {
                     NodeStyle row = NodeStyle::row();
                     ui.node(row, [](Ui& u) {
                       NodeStyle s;
                       // Setting text after build makes the node size itself to the text (2 × 5
                       // wide, 13 high), while its 300x300 child is still placed at the origin.
                       NodeIndex t = u.node(s, [](Ui& v) { v.space(300, 300); });
                       u.nodes[t].text = NodeText{"ab", text_style(false)};
                     });
                   },
                   {{2, {0, 0, 10, 13}}, {3, {0, 0, 300, 300}}}});
  cases.push_back({"fractional_positions_stay_fractional",
                   [](Ui& ui) {
                     // 1.5 plus the 0.25 gap puts the second child at 1.75, with no rounding to
                     // whole DIPs.
                     NodeStyle row = fixed(10, 10, Direction::Row);
                     row.gap = 0.25f;
                     ui.node(row, [](Ui& u) {
                       u.space(1.5f, 1);
                       u.space(1.5f, 1);
                     });
                   },
                   {{3, {1.75f, 0, 1.5f, 1}}}});
  return cases;
}

// Each case is reported under its own name.
INSTANTIATE_TEST_SUITE_P(Cases, LayoutTable, ::testing::ValuesIn(layout_cases()),
                         [](const auto& info) { return info.param.name; });

TEST(LayoutScroll, ClampsOffsetAndShiftsChildren) {
  testing::FakeClock clock;
  WindowState state(clock, false);
  text::FixedAdvanceText text;
  const Id area = child_id(root_id(), "list");
  // The area's scroll state is set up before any frame, with values larger than either content
  // size below.
  state.scrolls[area] = ScrollState{400, 450, 0, 0, 0};

  // Both passes share one WindowState, so the second pass starts from the offset the first one
  // clamped to 300.
  for (float content : {500.0f, 150.0f}) {
    Ui ui(state, nullptr, {300, 300});
    NodeStyle col = fixed(100, 200);
    col.id = area;
    col.scroll = true;
    col.padding = {0, 0, 0, 0};
    NodeIndex child = 0;
    ui.node(col, [&](Ui& u) {
      NodeStyle filler;  // Fill children keep their content height in a scroll column
      filler.height = SizeMode::fill(1);
      u.node(filler, [&](Ui& v) { child = v.space(10, content); });
    });
    layout::layout_frame(ui, text, state.scrolls);
    const ScrollState& s = state.scrolls.at(area);
    EXPECT_EQ(s.content, content);
    EXPECT_EQ(s.viewport, 200);
    if (content == 500) {
      // 500 of content in a 200 viewport allows an offset of at most 300, so offset and target are
      // pulled down to it and the child is drawn 300 above the top.
      EXPECT_EQ(s.offset, 300);
      EXPECT_EQ(s.target, 300);
      EXPECT_EQ(ui.nodes[child].y, -300);
    } else {
      // Content of 150 fits inside the 200 viewport, so the only valid offset is 0.
      EXPECT_EQ(s.offset, 0);
      EXPECT_EQ(s.target, 0);
      EXPECT_EQ(ui.nodes[child].y, 0);
    }
  }
}

TEST(LayoutScroll, OffsetIsRoundedAndNeverRaised) {
  testing::FakeClock clock;
  WindowState state(clock, false);
  text::FixedAdvanceText text;
  const Id area = 77;
  // An offset of 12.5 lies inside the 0..310 range that 410 of content allows in a 100 viewport,
  // so it is kept as is.
  state.scrolls[area] = ScrollState{12.5f, 10, 0, 0, 0};
  Ui ui(state, nullptr, {300, 300});
  NodeStyle col = fixed(100, 100);
  col.id = area;
  col.scroll = true;
  col.padding = {0, 4, 0, 6};
  ui.node(col, [](Ui& u) { u.space(10, 400); });
  layout::layout_frame(ui, text, state.scrolls);
  // The content height includes the top and bottom padding: 400 + 4 + 6.
  EXPECT_EQ(state.scrolls[area].content, 410);
  EXPECT_EQ(state.scrolls[area].offset, 12.5f);
  EXPECT_EQ(ui.nodes[2].y, 4 - 13) << "half-way offsets round away from zero";
}

TEST(LayoutClamp, NanBoundsAreIgnoredAndHighWins) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // clamp_to(value, low, high) skips a NaN bound, and when low exceeds high the high bound wins,
  // as (5, 10, 8) → 8 shows.
  EXPECT_EQ(layout::clamp_to(5, nan, 3), 3);
  EXPECT_EQ(layout::clamp_to(5, 1, nan), 5);
  EXPECT_EQ(layout::clamp_to(5, 10, 8), 8);
  EXPECT_EQ(layout::clamp_to(nan, 2, 8), 2) << "a NaN value gives way to the bound";
  EXPECT_EQ(layout::round_half_away(-2.5f), -3);
  EXPECT_EQ(layout::round_half_away(2.5f), 3);
}

}  // namespace
}  // namespace qelt::ui
