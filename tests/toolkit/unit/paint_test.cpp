// Painting: the recorded drawing stream and the hit records of small trees.
#include <gtest/gtest.h>

#include "toolkit/gfx/recording.h"
#include "toolkit/ui/layout.h"
#include "toolkit/ui/paint.h"
#include "toolkit/ui/ui.h"
#include "toolkit/ui/window_state.h"
#include "fakes.h"

namespace qelt::ui {
namespace {

using gfx::CallKind;
using gfx::Rect;

// Fixed width and height, with the direction left at its default.
NodeStyle box(float w, float h) {
  NodeStyle s;
  s.width = SizeMode::fixed(w);
  s.height = SizeMode::fixed(h);
  return s;
}

// An opaque solid colour with red channel r; the two trailing fields are zero.
cmd::FillRect fill(float r = 1) { return cmd::FillRect{gfx::Solid{r, 0, 0, 1}, 0, 0}; }

// Members are built in declaration order: the clock before the state that uses it, and the
// recorder before the Ui that keeps a pointer to it.
struct PaintTest : ::testing::Test {
  testing::FakeClock clock;
  WindowState state{clock, false};
  gfx::RecordingGfx g;
  Ui ui{state, &g, {400, 300}};

  // Layout must run before painting. Painting runs inside a single recorder frame and returns the
  // hit entries and the per-id rectangles.
  PaintOutput run() {
    layout::layout_frame(ui, g.text(), state.scrolls);
    EXPECT_TRUE(g.begin_frame());
    PaintOutput out = paint::paint_frame(ui, g);
    EXPECT_TRUE(g.end_frame());
    return out;
  }

  std::vector<CallKind> kinds() const {
    std::vector<CallKind> k;
    for (const auto& c : g.calls) k.push_back(c.kind);
    return k;
  }
};

// Fixes the order for one node: its own commands, then its text, then a clip around its children,
// and finally the paint_over commands once the clip is popped.
TEST_F(PaintTest, OrderOfPaintTextClipChildrenAndPaintOver) {
  NodeStyle parent = box(100, 50);
  parent.clip = 6.0f;
  parent.padding = {4, 2, 4, 2};
  parent.offset = {10, 20};
  ui.node(parent, [](Ui& u) {
    u.paint(fill(0.1f));
    u.paint_over(cmd::StrokeRect{gfx::Solid{1, 1, 1, 1}, 100, 1, 0});
    NodeStyle child = box(30, 10);
    child.offset = {1, 1};
    u.node(child, [](Ui& v) { v.paint(cmd::Circle{{1, 1, 1, 1}, 3}); });
  });
  // Text is attached to the node after build, yet it is still painted after the node's own
  // commands.
  ui.nodes[1].text = NodeText{"hi", TextStyle{}};
  run();
  ASSERT_EQ(kinds(), (std::vector<CallKind>{CallKind::FillRect, CallKind::Text, CallKind::PushClip, CallKind::Circle,
                                            CallKind::PopClip, CallKind::StrokeRect}));
  EXPECT_EQ(g.calls[0].rect, (Rect{10, 20, 100, 50})) << "offset moves the painted rectangle";
  EXPECT_EQ(g.calls[1].rect, (Rect{14, 22, 92, 46})) << "text inside the padding";
  // The clip covers the whole offset rectangle, padding included, with the clip radius of 6.
  EXPECT_EQ(g.calls[2].rect, (Rect{10, 20, 100, 50}));
  EXPECT_EQ(g.calls[2].radius, 6);
  // The child's layout position is (4, 2) inside the padding; offsets of both nodes add up.
  EXPECT_EQ(g.calls[3].rect, (Rect{4 + 10 + 1 + 15 - 3, 2 + 20 + 1 + 5 - 3, 6, 6}));
  EXPECT_EQ(g.calls[5].radius, 25) << "stroke radius clamped to half the shorter side";
}

// Opacities multiply down the tree, giving 0.5 × 0.5 = 0.25 for the inner fill. The nearly
// transparent node draws nothing and records neither its own rectangle and hit entry nor those of
// its child.
TEST_F(PaintTest, OpacityMultipliesAndTinyOpacityHidesTheSubtree) {
  NodeStyle half = box(100, 100);
  half.opacity = 0.5f;
  ui.node(half, [](Ui& u) {
    NodeStyle inner = box(50, 50);
    inner.opacity = 0.5f;
    inner.hit = HitKind::Normal;
    inner.id = 7;
    u.node(inner, [](Ui& v) { v.paint(fill()); });
  });
  NodeStyle hidden = box(100, 100);
  hidden.opacity = 0.001f;
  hidden.hit = HitKind::Normal;
  hidden.id = 8;
  ui.node(hidden, [](Ui& u) {
    u.paint(fill());
    NodeStyle child = box(10, 10);
    child.hit = HitKind::Normal;
    u.node(child, [](Ui&) {});
  });
  PaintOutput out = run();
  ASSERT_EQ(g.calls.size(), 1u);
  EXPECT_FLOAT_EQ(g.calls[0].opacity, 0.25f);
  ASSERT_EQ(out.hits.size(), 1u);
  EXPECT_EQ(out.hits[0].id, 7u);
  EXPECT_FALSE(out.rects.contains(8));
  EXPECT_FLOAT_EQ(g.opacity(), 1.0f) << "every push was popped";
}

// Scaling a 100x50 node by 0.96 about its centre gives 96x48 with the centre still at (50, 25).
// The drawing transform therefore shifts by 50 × 0.04 = 2 and 25 × 0.04 = 1, and the child at the
// node's origin lands at x 2 and is 9.6 wide.
TEST_F(PaintTest, ScaleAboutTheCentreShrinksHitsAndChildren) {
  NodeStyle button = box(100, 50);
  button.scale = 0.96f;
  button.hit = HitKind::Normal;
  button.id = 1;
  ui.node(button, [](Ui& u) {
    NodeStyle child = box(10, 10);
    child.id = 2;
    u.node(child, [](Ui& v) { v.paint(fill()); });
  });
  PaintOutput out = run();
  const Rect r = out.rects.at(1);
  EXPECT_NEAR(r.w, 96, 1e-4);
  EXPECT_NEAR(r.h, 48, 1e-4);
  EXPECT_NEAR(r.x + r.w / 2, 50, 1e-4);
  EXPECT_NEAR(r.y + r.h / 2, 25, 1e-4);
  ASSERT_EQ(out.hits.size(), 1u);
  EXPECT_NEAR(out.hits[0].w, 96, 1e-4);
  const Rect c = out.rects.at(2);
  EXPECT_NEAR(c.x, 2, 1e-4);
  EXPECT_NEAR(c.w, 9.6, 1e-4);
  ASSERT_EQ(g.calls.size(), 1u);
  EXPECT_FLOAT_EQ(g.calls[0].transform.scale, 0.96f);
  EXPECT_NEAR(g.calls[0].transform.dx, 2, 1e-4);
  EXPECT_NEAR(g.calls[0].transform.dy, 1, 1e-4);
  EXPECT_EQ(g.transform(), gfx::Transform{}) << "the transform was popped";
}

TEST_F(PaintTest, CullingMarginAndEmptyVisiblePart) {
  // A clipping scroll-less column whose children sit above its top edge.
  NodeStyle viewport = box(200, 100);
  // A clip radius of 0 still clips; the column's top is at y 200 because of its offset.
  viewport.clip = 0.0f;
  viewport.offset = {0, 200};
  ui.node(viewport, [&](Ui& u) {
    NodeStyle far = box(50, 30);
    far.offset = {0, -100};  // bottom edge 70 above the clip's top
    far.id = 1;
    far.hit = HitKind::Normal;
    u.node(far, [](Ui& v) { v.paint(fill()); });
    NodeStyle near = box(50, 30);
    near.position = Position::absolute(0, 0, 0, 0, 0, -80);  // bottom edge 50 above
    near.id = 2;
    near.hit = HitKind::Normal;
    u.node(near, [](Ui& v) { v.paint(fill()); });
  });
  PaintOutput out = run();
  // far spans y 100 to 130 and is dropped together with its subtree. near spans 120 to 150: it
  // keeps its rectangle and paints, but no part of it lies inside the clip.
  EXPECT_FALSE(out.rects.contains(1)) << "culled with its subtree";
  ASSERT_TRUE(out.rects.contains(2));
  for (const HitEntry& h : out.hits) EXPECT_NE(h.id, 2u) << "nothing visible, no hit entry";
  int fills = 0;
  for (const auto& c : g.calls) fills += c.kind == CallKind::FillRect;
  // The single fill is near's, because far's was culled.
  EXPECT_EQ(fills, 1);
}

// A scrolling node gives two entries: first a scroll blocker with no cursor, then its own entry,
// followed by its children in build order. A drop zone with no hit kind set still gets a Normal
// entry carrying its drop value.
TEST_F(PaintTest, ScrollEntryComesFirstAndDropTargetsAreKindZero) {
  NodeStyle area = box(200, 100);
  area.scroll = true;
  area.hit = HitKind::Normal;
  area.cursor = Cursor::Hand;
  area.id = 5;
  ui.node(area, [](Ui& u) {
    NodeStyle button = box(50, 20);
    button.hit = HitKind::Normal;
    button.id = 6;
    u.node(button, [](Ui&) {});
    NodeStyle zone = box(50, 20);
    zone.drop = 2;
    zone.id = 7;
    u.node(zone, [](Ui&) {});
  });
  PaintOutput out = run();
  ASSERT_EQ(out.hits.size(), 4u);
  EXPECT_EQ(out.hits[0].scroll, 1);
  EXPECT_EQ(out.hits[0].kind, HitKind::Blocker);
  EXPECT_EQ(out.hits[0].cursor, Cursor::None);
  EXPECT_EQ(out.hits[0].id, 5u);
  EXPECT_EQ(out.hits[1].id, 5u);
  EXPECT_EQ(out.hits[1].cursor, Cursor::Hand);
  EXPECT_EQ(out.hits[2].id, 6u);
  EXPECT_EQ(out.hits[3].id, 7u);
  EXPECT_EQ(out.hits[3].kind, HitKind::Normal);
  EXPECT_EQ(out.hits[3].drop, 2);

  state.hits = out.hits;
  // resolve walks back from the last entry, so the button at (0, 0, 50, 20) wins over the area
  // beneath it.
  EXPECT_EQ(state.resolve(10, 10), std::optional<Id>(6)) << "the child is found first from the end";
  EXPECT_EQ(state.resolve(150, 90), std::optional<Id>(5)) << "the node's own entry lies above its scroll entry";
  state.hits.erase(state.hits.begin() + 1);
  // With the node's own entry removed, only the blocker covers (150, 90), and it ends the search
  // with no result.
  EXPECT_EQ(state.resolve(150, 90), std::nullopt) << "a bare scroll entry blocks";
}

TEST_F(PaintTest, LaterNodeWithTheSameIdentifierWinsTheRectangle) {
  NodeStyle a = box(10, 10);
  a.id = 3;
  ui.add_node(a);
  NodeStyle b = box(20, 20);
  b.id = 3;
  ui.add_node(b);
  PaintOutput out = run();
  // b sits below a in the root column, at y 10, and its rectangle replaces a's under id 3.
  EXPECT_EQ(out.rects.at(3), (Rect{0, 10, 20, 20}));
}

TEST_F(PaintTest, CommandsDrawInTheNodeRectangle) {
  NodeStyle n = box(6, 6);
  ui.node(n, [](Ui& u) { u.paint(cmd::FillRect{gfx::Solid{1, 1, 1, 1}, 2, 4}); });
  NodeStyle big = box(40, 20);
  ui.node(big, [](Ui& u) {
    u.paint(cmd::Icon{{1, 1, 1, 1}, 13, 1.5f, 4});
    u.paint(cmd::Shadow{{0, 0, 0, 0.7f}, 0, 18, 50, -10});
    u.paint(cmd::Line{gfx::Solid{1, 1, 1, 1}, {0, 0.5f}, {1, 0.5f}, {2, 0}, {-2, 0}, 1});
    u.paint(cmd::Arc{gfx::Solid{1, 1, 1, 1}, 8, 0.5f, 2});
    u.paint(cmd::Arc{gfx::Solid{1, 1, 1, 1}, 8, 0.0005f, 2});
    u.paint(cmd::Mark{std::nullopt, "seed", 0.4f, 1});
    u.paint(cmd::Image{99, 3, 0.5f});
    u.paint(cmd::Custom{[](gfx::Gfx& gx, const Rect& r) { gx.fill_circle(r.x, r.y, 1, {1, 1, 1, 1}); }});
  });
  run();
  ASSERT_EQ(kinds(), (std::vector<CallKind>{CallKind::Icon, CallKind::Shadow, CallKind::Line, CallKind::Arc,
                                            CallKind::Mark, CallKind::Circle}))
      << "inset fill of 6x6 by 4, tiny arc and uncached image draw nothing";
  // big sits below the 6-high box, at y 6.
  const Rect r{0, 6, 40, 20};
  // (40 − 13) / 2 = 13.5 rounds to 14, and 6 + (20 − 13) / 2 = 9.5 rounds to 10.
  EXPECT_EQ(g.calls[0].rect, (Rect{14, 10, 13, 13})) << "icon square centred, left and top rounded";
  EXPECT_EQ(g.calls[1].rect, (Rect{r.x + 10, r.y + 28, 20, 0}));
  // The line's end points are fractions of the box plus offsets: (0 + 2, 6 + 10) and (40 − 2, 16).
  EXPECT_EQ(g.calls[2].points, (std::array<float, 4>{2, 16, 38, 16}));
  EXPECT_EQ(g.calls[2].rect, (Rect{2, 16, 36, 1})) << "paint box at least 1 DIP high";
  EXPECT_FLOAT_EQ(g.calls[3].value, 0.5f);
  // The radius-8 arc gets a 16-square box centred at x = (40 − 16) / 2 = 12 and y = 6 + 2 = 8.
  EXPECT_EQ(g.calls[3].rect, (Rect{12, 8, 16, 16}));
  // The mark is drawn in the largest centred square, 20 on a side: x = (40 − 20) / 2 = 10.
  EXPECT_EQ(g.calls[4].rect, (Rect{10, 6, 20, 20}));
}

// Each entry holds x, y, w, h, id, cursor, kind, drop and a scroll flag, and later entries lie on
// top.
TEST(HitTesting, TopmostFromTheEndWithCaptionsAndBlockers) {
  testing::FakeClock clock;
  WindowState s(clock, false);
  s.hits = {
      HitEntry{0, 0, 100, 100, 1, Cursor::Arrow, HitKind::Normal, kNoDrop, false},    // button
      HitEntry{0, 0, 100, 30, 2, Cursor::Arrow, HitKind::Caption, kNoDrop, false},    // caption strip over it
      HitEntry{50, 50, 50, 50, 3, Cursor::Arrow, HitKind::Blocker, kNoDrop, false},   // blocker
  };
  EXPECT_EQ(s.resolve(10, 10), std::optional<Id>(1)) << "captions are transparent to the pointer";
  EXPECT_EQ(s.hit_test(10, 10)->id, 2u) << "window hit testing sees the caption";
  // The blocker at (50, 50) is topmost there, so nothing is returned.
  EXPECT_EQ(s.resolve(60, 60), std::nullopt);
  EXPECT_EQ(s.resolve(100, 10), std::nullopt) << "right edge exclusive";
  EXPECT_EQ(s.resolve(0, 0), std::optional<Id>(1)) << "left and top edges inclusive";
}

}  // namespace
}  // namespace qelt::ui
