// Scroll areas through the frame driver: the wheel, the easing, nesting, the bar and its drag,
// and the frames asked for.
#include <cmath>

#include <gtest/gtest.h>

#include "toolkit/widgets/scroll_area.h"
#include "toolkit/scroll_box.h"
#include "widget_harness.h"

namespace qelt::ui {
namespace {

constexpr Id kOuter = 0x5c01;
constexpr Id kInner = 0x5c02;

// A scroll area of the given viewport size holding one block of `content` DIPs, wrapped in a box of
// the same size so the bar sits at the area's right edge. `inner` nests a second area at the top.
struct ScrollView {
  float width = 200;
  float viewport = 100;
  float content = 1000;
  std::optional<float> inner_content;  // a 100-high inner area of this content at the top
  int scroll_events_left = 0;

  void operator()(Ui& ui) {
    testing::plain_scroll_box(ui, kOuter, width, viewport, content, [&](Ui& u) {
      if (!inner_content) return;
      testing::plain_scroll_box(u, kInner, width - 40, 100, *inner_content, [](Ui&) {});
      for (const InputEvent& e : u.events) scroll_events_left += std::holds_alternative<event::Scroll>(e);
    });
  }
};

struct ScrollWindow {
  explicit ScrollWindow(ScrollView v) : view(v), w([this](Ui& ui) { view(ui); }) { w.frames(2); }
  ScrollState& outer() { return w.state.scrolls.at(kOuter); }
  ScrollState& inner() { return w.state.scrolls.at(kInner); }
  std::optional<gfx::Rect> bar(Id id = kOuter) { return w.rect(child_id(id, "bar")); }
  // Runs frames while the window asks for them (at most `limit`); returns how many ran.
  int run_while_wanted(int limit = 600) {
    int n = 0;
    while (w.state.needs_frame && n < limit) {
      w.frame();
      ++n;
    }
    return n;
  }

  ScrollView view;
  testing::WidgetWindow w;
};

TEST(ScrollArea, BarOnlyWhenContentIsMoreThanOneDipLonger) {
  struct Case {
    float content;
    bool bar;
  };
  for (Case c : {Case{100, false}, Case{101, false}, Case{101.5f, true}, Case{400, true}}) {
    ScrollWindow s(ScrollView{.content = c.content});
    EXPECT_EQ(s.bar().has_value(), c.bar) << c.content;
    EXPECT_EQ(s.outer().content, c.content);
    EXPECT_EQ(s.outer().viewport, 100);
  }
}

TEST(ScrollArea, OneNotchSetsTheTargetAndTheOffsetEasesThere) {
  for (auto [content, expected] : {std::pair{1000.0f, 102.0f}, std::pair{150.0f, 50.0f}}) {
    ScrollWindow s(ScrollView{.content = content});
    s.w.move(50, 50);
    s.w.wheel(kWheelNotch);
    s.w.frame();
    EXPECT_EQ(s.outer().target, expected);
    const float first = s.outer().offset;
    EXPECT_NEAR(first, expected * (1 - std::exp(-16.0f / 60)), 0.01) << "eased, not jumped";
    s.run_while_wanted();
    EXPECT_EQ(s.outer().offset, expected);
    EXPECT_EQ(s.outer().target, expected);
    // The layout moved the content by the rounded offset: the area's first child starts above it.
    s.w.wheel(-3 * kWheelNotch);
    s.w.frame();
    EXPECT_EQ(s.outer().target, 0) << "clamped at the top";
  }
}

TEST(ScrollArea, OnlyTheInnermostAreaUnderThePointerScrolls) {
  ScrollWindow s(ScrollView{.viewport = 300, .content = 1000, .inner_content = 500});
  // Over the inner area (the top 100 DIPs, 160 wide).
  s.w.move(50, 50);
  s.w.wheel(kWheelNotch);
  s.w.wheel(kWheelNotch);
  s.w.frame();
  EXPECT_EQ(s.inner().target, 204);
  EXPECT_EQ(s.outer().target, 0);
  EXPECT_EQ(s.view.scroll_events_left, 0) << "the inner area takes the Scroll events";
  // At its end it still keeps the wheel to itself.
  for (int i = 0; i < 5; ++i) s.w.wheel(kWheelNotch);
  s.w.frame();
  EXPECT_EQ(s.inner().target, 400);
  EXPECT_EQ(s.outer().target, 0);
  // Beside it, the outer area scrolls.
  s.run_while_wanted();
  s.w.move(180, 50);
  s.w.wheel(kWheelNotch);
  s.w.frame();
  EXPECT_EQ(s.outer().target, 102);
  EXPECT_EQ(s.inner().target, 400);
  // Horizontal movement is taken and ignored.
  s.run_while_wanted();
  s.w.move(50, 250);
  s.w.state.push_event(event::Scroll{40, 0});
  s.w.frame();
  EXPECT_EQ(s.outer().target, 102);
}

TEST(ScrollArea, DraggingTheThumbByTheTrackScrollsToTheEnd) {
  ScrollWindow s(ScrollView{.content = 1000});
  // Thumb: max(100^2/1000, 28) = 28 long, track 100 - 8 - 28 = 64, largest offset 900.
  const gfx::Rect thumb = s.bar().value();
  EXPECT_EQ(thumb.h, 28);
  EXPECT_EQ(thumb.y, 4);
  EXPECT_EQ(thumb.x + thumb.w, 200 - 3);
  const auto [x, y] = testing::centre(thumb);
  s.w.down(x, y);
  s.w.frame();
  s.w.move(x, y + 32);
  s.w.frame();
  EXPECT_NEAR(s.outer().offset, 450, 0.01);
  EXPECT_EQ(s.outer().target, s.outer().offset) << "no easing while dragging";
  s.w.move(x + 60, y + 64);  // the press stays on the thumb when the pointer leaves it
  s.w.frame();
  EXPECT_EQ(s.outer().offset, 900);
  s.w.move(x, y + 200);
  s.w.frame();
  EXPECT_EQ(s.outer().offset, 900) << "clamped";
  s.w.move(x, y - 500);
  s.w.frame();
  EXPECT_EQ(s.outer().offset, 0);
  s.w.up(x, y - 500);
  s.w.frame();
  s.w.move(x, y + 100);
  s.w.frame();
  EXPECT_EQ(s.outer().offset, 0) << "the drag ended with the release";
  s.w.frames(2);
  EXPECT_EQ(s.bar()->y, 4);
}

TEST(ScrollArea, LongContentKeepsAUsableThumb) {
  ScrollWindow s(ScrollView{.content = 10000});
  EXPECT_EQ(s.bar().value().h, 28);
  ScrollWindow short_one(ScrollView{.content = 200});
  EXPECT_EQ(short_one.bar().value().h, 50);
}

TEST(ScrollArea, BarFadesWhenIdleAndShowsNearTheRightEdge) {
  ScrollWindow s(ScrollView{.content = 1000});
  s.w.move(100, 50);
  s.run_while_wanted();
  EXPECT_GE(s.outer().idle, 1.2f);
  EXPECT_FALSE(s.bar().has_value()) << "faded out";
  // 25 DIPs from the right edge is not near; 23 is.
  s.w.move(175, 50);
  s.w.frames(30);
  EXPECT_FALSE(s.bar().has_value());
  s.w.move(177, 50);
  s.w.frames(30);
  ASSERT_TRUE(s.bar().has_value());
  EXPECT_EQ(s.bar()->w, 12) << "widened";
  EXPECT_EQ(s.outer().offset, 0) << "shown without scrolling";
}

TEST(ScrollArea, NoFramesOnceSettledAndIdle) {
  ScrollWindow s(ScrollView{.content = 1000});
  s.w.move(50, 50);
  s.w.wheel(kWheelNotch);
  s.w.frame();
  const int n = s.run_while_wanted();
  EXPECT_LT(n, 600);
  EXPECT_GE(s.outer().idle, 1.2f);
  EXPECT_LT(s.outer().idle, 1.6f) << "stops soon after the bar has faded";
  EXPECT_GE(n / 60.0, 1.2) << "frames kept coming for the fade";
  s.w.frame(1.0);
  EXPECT_FALSE(s.w.state.needs_frame);
  EXPECT_TRUE(s.w.window.timers.empty());
}

}  // namespace
}  // namespace qelt::ui
