// Building the node tree through the Ui: identifiers, helpers, overlays and key taking.
#include <gtest/gtest.h>

#include <string>

#include "toolkit/ui/ui.h"
#include "toolkit/ui/window_state.h"
#include "fakes.h"

namespace qelt::ui {
namespace {

// Fields are built in declaration order, so the fake clock exists before the window state that
// holds it, and the state before the Ui built over it; each test starts from a fresh 640 by 480
// frame.
struct BuildTest : ::testing::Test {
  testing::FakeClock clock;
  WindowState state{clock, false};
  Ui ui{state, nullptr, {640, 480}};
};

TEST_F(BuildTest, RootAndAutomaticIdentifiers) {
  // Node 0 is the root, sized to the view the Ui was built with, and at first it is the only entry
  // in roots.
  const Node& root = ui.nodes[0];
  EXPECT_EQ(root.id, root_id());
  EXPECT_EQ(root.style.width, SizeMode::fixed(640));
  EXPECT_EQ(root.style.height, SizeMode::fixed(480));
  ASSERT_EQ(ui.roots, std::vector<NodeIndex>{0});

  // The spacer takes automatic index 0 under the root, so the two texts get 1 and 2: automatic
  // identifiers count the open parent's children in order, whatever their kind.
  ui.space(1, 1);
  NodeIndex a = ui.text("a", {});
  NodeIndex b = ui.text("b", {});
  EXPECT_EQ(ui.nodes[a].id, auto_id(root_id(), 1));
  EXPECT_EQ(ui.nodes[b].id, auto_id(root_id(), 2));
  EXPECT_EQ(ui.nodes[a].style.shrink, 1);
  EXPECT_EQ(ui.nodes[a].text->text, "a");

  NodeStyle named;
  named.id = 42;
  // A node with an explicit id becomes the base for its children's automatic ids, so the spacer
  // inside counts from 0 under 42 and not under the root.
  NodeIndex parent = ui.node(named, [](Ui& u) { u.space(1, 1); });
  EXPECT_EQ(ui.nodes[parent].id, 42u);
  EXPECT_EQ(ui.nodes[ui.nodes[parent].children[0]].id, auto_id(42, 0));
  EXPECT_EQ(ui.parents, std::vector<NodeIndex>{0}) << "node() closes what it opened";
}

// Automatic ids depend on position: the same text built first in one frame and second in another
// gets different identifiers, so anything keyed by them moves when a sibling is inserted before
// it.
TEST_F(BuildTest, InsertingAChildShiftsLaterAutomaticIdentifiers) {
  Ui next{state, nullptr, {640, 480}};
  next.space(1, 1);  // a new first child
  NodeIndex a = next.text("a", {});
  ui.text("a", {});
  EXPECT_NE(next.nodes[a].id, ui.nodes[1].id);
  EXPECT_EQ(next.nodes[a].id, auto_id(root_id(), 1));
}

TEST_F(BuildTest, KeyedIdentifierFollowsTheOpenNode) {
  // id() combines the key and number with whichever node is open, so the same arguments give one
  // id at the root and another inside node 9, and the root's value comes back once node() has
  // returned.
  const Id at_root = ui.id("row", 3);
  EXPECT_EQ(at_root, keyed_child_id(root_id(), "row", 3));
  NodeStyle s;
  s.id = 9;
  ui.node(s, [&](Ui& u) { EXPECT_EQ(u.id("row", 3), keyed_child_id(9, "row", 3)); });
  EXPECT_EQ(ui.id("row", 3), at_root);
}

TEST_F(BuildTest, FillFollowsTheMainAxis) {
  NodeIndex in_row = 0, in_column = 0;
  // fill() grows only along the open parent's main axis, width in a row and height in a column,
  // and leaves the cross axis sized by content.
  ui.node(NodeStyle::row(), [&](Ui& u) { in_row = u.fill(); });
  ui.node(NodeStyle::column(), [&](Ui& u) { in_column = u.fill(); });
  EXPECT_EQ(ui.nodes[in_row].style.width, SizeMode::fill(1));
  EXPECT_EQ(ui.nodes[in_row].style.height, SizeMode::content());
  EXPECT_EQ(ui.nodes[in_column].style.height, SizeMode::fill(1));
  EXPECT_EQ(ui.nodes[in_column].style.width, SizeMode::content());
}

TEST_F(BuildTest, IconStrokeHasAFloor) {
  // The stroke keeps a fixed ratio to size (24 gives 1.75 and 48 gives 3.5), so 12 would give
  // 0.875, which is below the floor and is raised to 1.1.
  for (auto [size, stroke] : {std::pair{12.0f, 1.1f}, std::pair{24.0f, 1.75f}, std::pair{48.0f, 3.5f}}) {
    NodeIndex i = ui.icon(3, size, {1, 1, 1, 1});
    ASSERT_EQ(ui.nodes[i].paint.size(), 1u);
    const auto& icon = std::get<cmd::Icon>(ui.nodes[i].paint[0]);
    EXPECT_FLOAT_EQ(icon.stroke, stroke) << size;
    EXPECT_EQ(icon.kind, 3);
    EXPECT_EQ(ui.nodes[i].style.width, SizeMode::fixed(size));
  }
}

TEST_F(BuildTest, OverlayOpensItsOwnRootAndRestoresTheStack) {
  NodeIndex overlay1 = 0, overlay2 = 0, inside = 0;
  ui.node({}, [&](Ui& a) {
    a.node({}, [&](Ui& b) {
      b.node({}, [&](Ui& c) {
        const std::vector<NodeIndex> before = c.parents;
        // The root plus three nested nodes makes four open parents.
        ASSERT_EQ(before.size(), 4u);
        // Inside an overlay the parent stack holds only the overlay's own root, and the caller's
        // stack is put back when it returns.
        overlay1 = c.overlay([&](Ui& o) {
          EXPECT_EQ(o.parents.size(), 1u);
          inside = o.space(5, 5);
        });
        EXPECT_EQ(c.parents, before);
        overlay2 = c.overlay([](Ui&) {});
      });
    });
  });
  // Overlays become extra roots after the main one, in the order they were opened, and take keyed
  // ids counted from 1.
  EXPECT_EQ(ui.roots, (std::vector<NodeIndex>{0, overlay1, overlay2}));
  EXPECT_EQ(ui.nodes[overlay1].id, keyed_id("overlay", 1));
  EXPECT_EQ(ui.nodes[overlay2].id, keyed_id("overlay", 2));
  EXPECT_EQ(ui.nodes[overlay1].children, std::vector<NodeIndex>{inside});
  EXPECT_EQ(ui.nodes[overlay1].style.width, SizeMode::fixed(640));
  // Children lists are scanned across the whole tree, because an overlay built deep inside nested
  // nodes must still not be attached to any of them.
  for (const Node& n : ui.nodes)
    for (NodeIndex c : n.children) EXPECT_NE(c, overlay1) << "an overlay is nobody's child";
}

TEST_F(BuildTest, TakeKeyMatchesKindPayloadAndModifiersExactly) {
  const Modifiers none{}, shift{0, 1, 0}, ctrl{1, 0, 0};
  ui.events = {
      event::Key{{KeyKind::Enter, 0}, shift, 0},
      event::Text{'x'},
      event::Key{{KeyKind::Char, 'A'}, ctrl, 1},
      event::Key{{KeyKind::Enter, 0}, none, 0},
  };
  // take_key removes the first event whose kind, payload and modifiers all match; 'B' matches
  // nothing, so nothing is removed.
  EXPECT_FALSE(ui.take_key(KeyKind::Char, 'B', ctrl));
  EXPECT_TRUE(ui.take_key(KeyKind::Char, 'A', ctrl)) << "repeat is not compared";
  // The shifted Enter comes first but has other modifiers, so the unmodified Enter further down
  // the queue is the one taken.
  EXPECT_TRUE(ui.take_key(KeyKind::Enter, 0, none));
  EXPECT_FALSE(ui.take_key(KeyKind::Enter, 0, none)) << "taken once";
  // Removing two events leaves the shifted Enter and the Text event in their original order.
  ASSERT_EQ(ui.events.size(), 2u);
  EXPECT_TRUE(std::holds_alternative<event::Text>(ui.events[1]));
  // For Enter the payload is ignored, so 123 still matches the remaining shifted Enter.
  EXPECT_TRUE(ui.take_key(KeyKind::Enter, 123, shift)) << "payload only matters for Char and Other";
}

TEST_F(BuildTest, RepaintAfterKeepsTheSmallest) {
  // Each call keeps the smaller of the stored delay and the new one, so 0.9 arriving after 0.2
  // changes nothing.
  ui.repaint_after_at_most(0.5f);
  ui.repaint_after_at_most(0.2f);
  ui.repaint_after_at_most(0.9f);
  EXPECT_FLOAT_EQ(*ui.repaint_after, 0.2f);
}

// Buffers handed from one frame's nodes to the next stay small: a frame that once held a very long
// text or a very long child list does not leave every later frame's nodes that large.
TEST(UiStorage, ALongTextOrChildListIsNotKeptForLaterFrames) {
  testing::FakeClock clock;
  WindowState state{clock, false};
  {
    // The inner scope destroys this Ui before the second one is built from the same state, so
    // whatever it hands on is already there when the second Ui builds.
    Ui ui{state, nullptr, {640, 480}};
    ui.node({}, [](Ui& u) {
      for (int i = 0; i < 5000; ++i) u.space(1, 1);
    });
    ui.text(std::string(1 << 20, 'x'), {});
  }
  Ui ui{state, nullptr, {640, 480}};
  const NodeIndex parent = ui.node({}, [](Ui& u) { u.space(1, 1); });
  const NodeIndex text = ui.text("twenty bytes of text", {});
  // A buffer that once held 5000 children could end up on any node, so both the root and the new
  // parent are checked.
  EXPECT_LT(ui.nodes[0].children.capacity(), 5000u);
  EXPECT_LT(ui.nodes[parent].children.capacity(), 5000u);
  EXPECT_LT(ui.nodes[text].text->text.capacity(), std::size_t{1} << 20);
}

}  // namespace
}  // namespace qelt::ui
