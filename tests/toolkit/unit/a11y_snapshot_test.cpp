/*
 * These tests cover build_snapshot, which turns reported accessibility nodes and the rectangles
 * painted for their ids into entries placed on screen, and the queries run on the result. An id is
 * kept only if it has a painted rectangle with positive width and height. A repeated id keeps its
 * later report. Entries are scaled by DPI over 96 and offset by the window origin. The results
 * feed hit testing, focus-change detection, click points and the actions each role offers.
 */
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "toolkit/a11y/snapshot.h"

namespace qelt::ui::a11y {
namespace {

A11yNode node(Id id, std::string name = "n", std::uint8_t focused = 0) {
  A11yNode n;
  n.id = id;
  n.name = std::move(name);
  n.focused = focused;
  return n;
}

std::vector<Id> ids(const A11ySnapshot& s) {
  std::vector<Id> out;
  for (const auto& e : s.entries) out.push_back(e.id);
  return out;
}

TEST(A11ySnapshot, KeepsOnlyPaintedNonEmptyIdsAndTheLaterReport) {
  std::unordered_map<Id, gfx::Rect> rects{{1, {0, 0, 10, 10}}, {2, {0, 0, 0, 10}}, {3, {0, 0, 10, -1}},
                                          {5, {5, 5, 10, 10}}, {6, {1, 1, 1, 1}}};
  // 4 was not painted; 2 and 3 have no area; 5 is reported twice and keeps the later place and name.
  auto s = build_snapshot({node(5, "early"), node(1), node(2), node(3), node(4), node(6), node(5, "late")}, rects, 0,
                          0, 96, 7);
  // Id 5 comes last because its later report decides its place as well as its name. Id 6 stays
  // with a 1 by 1 rectangle, so any positive area counts. The last build argument, 7, comes back
  // as s.window.
  EXPECT_EQ(ids(s), (std::vector<Id>{1, 6, 5}));
  EXPECT_EQ(s.entries.back().name, "late");
  EXPECT_EQ(s.window, 7u);
  EXPECT_FALSE(s.has_focus);
}

// Focus goes to the first focused node in report order, 2 ahead of 3. focus_is_new holds when the
// later snapshot's focus differs from the earlier one or the earlier had none.
TEST(A11ySnapshot, FirstFocusedHoldsTheFocusAndIsNewOnlyOnChange) {
  std::unordered_map<Id, gfx::Rect> rects{{1, {0, 0, 10, 10}}, {2, {0, 0, 10, 10}}, {3, {0, 0, 10, 10}}};
  A11ySnapshot none;
  auto a = build_snapshot({node(1), node(2, "a", 1), node(3, "b", 1)}, rects, 0, 0, 96, 0);
  ASSERT_TRUE(a.has_focus);
  EXPECT_EQ(a.focus, 2u);
  EXPECT_TRUE(focus_is_new(none, a));
  EXPECT_FALSE(focus_is_new(a, a));
  auto b = build_snapshot({node(1), node(3, "b", 1)}, rects, 0, 0, 96, 0);
  EXPECT_TRUE(focus_is_new(a, b));
  EXPECT_FALSE(focus_is_new(b, none));  // losing the focus raises nothing
  // A focused node that was not painted does not take the focus.
  auto c = build_snapshot({node(9, "x", 1), node(1)}, rects, 0, 0, 96, 0);
  EXPECT_FALSE(c.has_focus);
}

// Rectangles include their left and top edges but not their right and bottom ones. So (0, 0) hits
// 1, and (100, 40) misses both: it is past 1's right edge and above 2. Where 1 and 2 overlap, as
// at (60, 60), the later entry wins.
TEST(A11ySnapshot, EntryAtPointIsTheLaterOfOverlappingOnes) {
  std::unordered_map<Id, gfx::Rect> rects{{1, {0, 0, 100, 100}}, {2, {50, 50, 100, 100}}};
  auto s = build_snapshot({node(1), node(2)}, rects, 0, 0, 96, 0);
  struct Case {
    double x, y;
    std::optional<Id> want;
  } cases[] = {{10, 10, 1}, {60, 60, 2}, {0, 0, 1}, {100, 40, std::nullopt}, {149.9, 149.9, 2},
               {150, 60, std::nullopt}, {-1, 5, std::nullopt}};
  for (const Case& c : cases) {
    auto at = entry_at(s, c.x, c.y);
    std::optional<Id> got = at ? std::optional<Id>(s.entries[*at].id) : std::nullopt;
    EXPECT_EQ(got, c.want) << c.x << "," << c.y;
  }
}

// The scale is 144 / 96 = 1.5, so left = 300 + 10 * 1.5 = 315 and top = 200 + 20 * 1.5 = 230. The
// click point is the centre, (390, 260), less the origin, giving (90, 60). automation_id is
// "qelt-" plus the id in lower-case hex without padding.
TEST(A11ySnapshot, ScreenRectangleAndClickPointFollowDpiAndOrigin) {
  std::unordered_map<Id, gfx::Rect> rects{{0x1F3A, {10, 20, 100, 40}}};
  auto s = build_snapshot({node(0x1F3A, "Go")}, rects, 300, 200, 144, 0);
  ASSERT_EQ(s.entries.size(), 1u);
  const A11yEntry& e = s.entries[0];
  EXPECT_DOUBLE_EQ(e.left, 315);
  EXPECT_DOUBLE_EQ(e.top, 230);
  EXPECT_DOUBLE_EQ(e.width, 150);
  EXPECT_DOUBLE_EQ(e.height, 60);
  EXPECT_EQ(click_point(e, 300, 200), (std::array<std::int32_t, 2>{90, 60}));
  EXPECT_EQ(automation_id(0x1F3A), "qelt-1f3a");
  EXPECT_EQ(automation_id(0), "qelt-0");
  EXPECT_EQ(automation_id(0xFFFFFFFFFFFFFFFFull), "qelt-ffffffffffffffff");
}

// NaN becomes 0, and out-of-range values clamp to the int32 limits. In the second case y is 9.9 +
// 10 / 2 = 14.9, which becomes 14 rather than rounding up.
TEST(A11ySnapshot, ClickPointSaturatesAndTreatsNanAsZero) {
  A11yEntry e;
  e.left = std::numeric_limits<double>::quiet_NaN();
  e.top = 1e300;
  e.width = 10;
  e.height = 10;
  EXPECT_EQ(click_point(e, 0, -5), (std::array<std::int32_t, 2>{0, std::numeric_limits<std::int32_t>::max()}));
  e.left = -1e300;
  e.top = 9.9;
  EXPECT_EQ(click_point(e, 1, 0), (std::array<std::int32_t, 2>{std::numeric_limits<std::int32_t>::min(), 14}));
}

// TabItem offers focus, invoke and selection, while Link can be invoked but is not
// keyboard-focusable. A Text entry becomes clickable only once it carries a toggle state.
TEST(A11ySnapshot, WhatEachRoleAndToggleOffers) {
  struct Case {
    A11yRole role;
    bool focusable, invoke, select;
  } cases[] = {{A11yRole::Button, true, true, false},   {A11yRole::ListItem, true, false, true},
               {A11yRole::Edit, true, false, false},    {A11yRole::CheckBox, true, false, false},
               {A11yRole::MenuItem, true, true, false}, {A11yRole::TabItem, true, true, true},
               {A11yRole::Link, false, true, false},    {A11yRole::Text, false, false, false},
               {A11yRole::Group, false, false, false}};
  for (const Case& c : cases) {
    EXPECT_EQ(keyboard_focusable(c.role), c.focusable) << int(c.role);
    EXPECT_EQ(offers_invoke(c.role), c.invoke) << int(c.role);
    EXPECT_EQ(offers_selection(c.role), c.select) << int(c.role);
  }
  EXPECT_FALSE(offers_toggle(kNotToggle));
  EXPECT_TRUE(offers_toggle(kToggleOn));
  EXPECT_TRUE(toggle_on(kToggleOn));
  EXPECT_FALSE(toggle_on(kToggleOff));
  A11yEntry text;
  text.role = A11yRole::Text;
  EXPECT_FALSE(clickable(text));
  text.toggle = kToggleOff;
  EXPECT_TRUE(clickable(text));  // a toggle is pressed by a click too
}

}  // namespace
}  // namespace qelt::ui::a11y
