// Tooltips through the frame driver: the delay and its single repaint, interruptions, placement.
#include <gtest/gtest.h>

#include "toolkit/ui/layout.h"
#include "toolkit/widgets/tooltip.h"
#include "widget_harness.h"

namespace qelt::ui {
namespace {

// TipWindow puts a fixed-size, hittable node at an absolute anchor rectangle and calls tooltip on
// it each frame. It then hovers, presses or moves the pointer, and reads the bubble as the
// rectangle of the first glass call drawn. The tests check several things: the first hovered frame
// asks for one 560 ms repaint and no continuous frames; holding the pointer down or leaving the
// anchor restarts the wait; the bubble sits relative to the anchor and the window edges; and a
// text system with no layouts still yields a bubble of padding alone.
constexpr Id kAnchor = 0xa7c0;

struct TipWindow {
  TipWindow(gfx::Rect anchor_rect, std::string label, std::array<std::uint32_t, 2> size = {400, 300})
      : anchor(anchor_rect), text(std::move(label)), w([this](Ui& ui) { view(ui); }, size) {
    // Draws one frame on construction, so the anchor has been laid out before any pointer move.
    w.frame();
  }
  void view(Ui& ui) {
    NodeStyle b;
    b.id = kAnchor;
    b.position = Position::absolute(0, 0, 0, 0, anchor.x, anchor.y);
    b.width = SizeMode::fixed(anchor.w);
    b.height = SizeMode::fixed(anchor.h);
    b.hit = HitKind::Normal;
    ui.add_node(b);
    tooltip(ui, kAnchor, text);
  }
  // Moves to the anchor's centre, which is (140, 115) for {100, 100, 80, 30}.
  void hover() { w.move(anchor.x + anchor.w / 2, anchor.y + anchor.h / 2); }
  std::optional<gfx::Rect> bubble() {
    for (const gfx::Call& c : w.calls())
      if (c.kind == gfx::CallKind::Glass) return c.rect;
    return std::nullopt;
  }

  gfx::Rect anchor;
  std::string text;
  testing::WidgetWindow w;
};

TEST(Tooltip, ShowsAfterTheDelayWithOneRepaintAsked) {
  TipWindow t({100, 100, 80, 30}, "Copy");
  t.hover();
  t.w.frame();  // the first hovered frame starts the timer
  ASSERT_EQ(t.w.window.timers.size(), 1u);
  EXPECT_EQ(t.w.window.timers[0], 560u);
  EXPECT_FALSE(t.w.state.needs_frame) << "no frames while waiting";
  EXPECT_FALSE(t.bubble().has_value());

  t.w.frame(0.56);  // the timer's frame
  EXPECT_EQ(t.w.window.timers.size(), 1u);
  ASSERT_TRUE(t.bubble().has_value());
  t.w.frames(40);
  EXPECT_FALSE(t.w.state.needs_frame) << "settled";
  // Fixed-advance text: 4 characters x 6 DIPs, plus 20.
  const gfx::Rect b = *t.bubble();
  EXPECT_EQ(b.w, 44);
  EXPECT_EQ(b.h, 28);
  // Centred under the anchor: its centre 140 minus half of 44.
  EXPECT_EQ(b.x, 140 - 22);
  EXPECT_NEAR(b.y, 138, 0.05) << "8 below the anchor";
}

TEST(Tooltip, HeldAnchorShowsNothingAndInterruptionsRestartTheTimer) {
  TipWindow t({100, 100, 80, 30}, "Copy");
  t.w.down(140, 115);
  t.w.frames(60);
  EXPECT_FALSE(t.bubble().has_value()) << "held down";
  t.w.up(140, 115);
  t.w.frame();

  // 0.4 s, a frame away, 0.4 s more: not yet; 0.2 s later it is.
  t.w.frames(4, 0.1);
  // Leaving the anchor throws away the 0.4 s already waited.
  t.w.move(10, 10);
  t.w.frame();
  t.hover();
  // 5 * 0.1 s is 0.5 s since the new hover, still short of 0.56 s.
  t.w.frames(5, 0.1);
  EXPECT_FALSE(t.bubble().has_value());
  t.w.frame(0.2);
  EXPECT_TRUE(t.bubble().has_value());
  t.w.move(10, 10);
  t.w.frame();
  EXPECT_FALSE(t.bubble().has_value());
}

TEST(Tooltip, Placement) {
  struct Case {
    const char* what;
    gfx::Rect anchor;
    std::array<std::uint32_t, 2> window;
    float x, y;
    float w = 98;
  };
  // "Copy the path" is 13 characters: 78 + 20 = 98 wide.
  const Case cases[] = {
      {"below, centred", {100, 100, 80, 30}, {400, 300}, 91, 138},
      {"above near the bottom", {100, 260, 80, 30}, {400, 300}, 91, 224},
      {"kept 8 inside the right edge", {350, 100, 40, 30}, {400, 300}, 294, 138},
      {"kept 8 inside the left edge", {0, 100, 20, 30}, {400, 300}, 8, 138},
      // The layout limits an absolute box to its parent's width: the viewport's here.
      {"window narrower than the bubble", {10, 10, 40, 30}, {60, 300}, 8, 48, 60},
  };
  // Worked positions for the 98-wide bubble. Below: 100 + 30 + 8 = 138, with x = 140 - 49 = 91.
  // Above: 260 - 28 - 8 = 224. At the right edge: 400 - 8 - 98 = 294.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TipWindow t(c.anchor, "Copy the path", c.window);
    t.hover();
    t.w.frame();
    t.w.frame(0.6);
    t.w.frames(40);
    auto b = t.bubble();
    ASSERT_TRUE(b.has_value());
    EXPECT_EQ(b->w, c.w);
    EXPECT_NEAR(b->x, c.x, 0.01);
    EXPECT_NEAR(b->y, c.y, 0.05);
  }
}

// A text system that cannot lay anything out.
class NoLayouts final : public text::TextSystem {
 public:
  // Every query returns nullopt, so the tooltip has to size its bubble without measuring the text.
  std::optional<text::TextSize> text_layout(std::string_view, const TextStyle&, std::optional<float>) override {
    return std::nullopt;
  }
  std::optional<std::size_t> hit_test(std::string_view, const TextStyle&, std::optional<float>, float, float) override {
    return std::nullopt;
  }
  std::optional<float> caret_x(std::string_view, const TextStyle&, std::optional<float>, std::size_t) override {
    return std::nullopt;
  }
};

// Builds one Ui per frame by hand, without the harness. At time 0 the tooltip adds no bubble root
// and asks for a repaint after 0.56 s. At 0.6 s it adds a second root holding the bubble, which is
// 20 wide from padding alone.
TEST(Tooltip, TextWithoutALayoutGivesAPaddingWideBubble) {
  testing::FakeClock clock;
  WindowState state(clock, false);
  state.hover = kAnchor;
  state.rects[kAnchor] = {100, 100, 80, 30};
  gfx::RecordingGfx g(std::make_unique<NoLayouts>());
  for (double time : {0.0, 0.6}) {
    state.frame += 1;
    Ui ui(state, &g, {400, 300});
    ui.time = time;
    tooltip(ui, kAnchor, "Copy");
    if (time == 0) {
      EXPECT_EQ(ui.roots.size(), 1u);
      ASSERT_TRUE(ui.repaint_after.has_value());
      EXPECT_NEAR(*ui.repaint_after, 0.56, 1e-6);
      continue;
    }
    ASSERT_EQ(ui.roots.size(), 2u);
    // Nothing else runs layout here, so it is called directly before the bubble's size is read.
    layout::layout_frame(ui, g.text(), state.scrolls);
    const Node& bubble = ui.nodes[ui.nodes[ui.roots[1]].children.at(0)];
    EXPECT_EQ(bubble.w, 20);
    EXPECT_EQ(bubble.h, 28);
    EXPECT_EQ(bubble.style.hit, HitKind::None);
  }
}

}  // namespace
}  // namespace qelt::ui
