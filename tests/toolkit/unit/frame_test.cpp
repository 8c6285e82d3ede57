// The frame driver with a fake clock, a fake window and recorded input.
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "toolkit/ui/frame.h"
#include "toolkit/ui/ui.h"
#include "fakes.h"
#include "support/sandbox.h"

namespace qelt::ui {
namespace {


// The test's application: it counts frames and runs a build callback that tests swap between
// frames to change the view. It always agrees to close.
class ScriptedApp final : public AppHandler {
 public:
  explicit ScriptedApp(std::function<void(Ui&)> b) : build(std::move(b)) {}
  void frame(Ui& ui) override {
    ++frames;
    if (build) build(ui);
  }
  bool close_requested() override { return true; }
  std::function<void(Ui&)> build;
  int frames = 0;
};

// Fixed ids let tests read each widget's Response from state after a frame.
constexpr Id kButton = 101;
constexpr Id kOther = 102;
constexpr Id kField = 103;

// Two buttons side by side at (0, 0) and (100, 0), 80 x 40, a text field below them at
// (0, 50), and a caption strip across the top 10 DIPs with no target of its own.
void build_view(Ui& ui) {
  // The 20 DIP gap puts the second 80 DIP button at x = 100.
  NodeStyle row = NodeStyle::row();
  row.gap = 20;
  ui.node(row, [](Ui& u) {
    for (Id id : {kButton, kOther}) {
      NodeStyle b;
      b.id = id;
      b.width = SizeMode::fixed(80);
      b.height = SizeMode::fixed(40);
      b.hit = HitKind::Normal;
      b.cursor = Cursor::Hand;
      u.add_node(b);
    }
  });
  NodeStyle field;
  field.id = kField;
  field.width = SizeMode::fixed(200);
  field.height = SizeMode::fixed(30);
  field.position = Position::absolute(0, 0, 0, 0, 0, 50);
  field.hit = HitKind::Normal;
  field.cursor = Cursor::IBeam;
  // Drop tag 1 makes the field the view's only drop zone, which the drop hover test relies on.
  field.drop = 1;
  ui.add_node(field);
}

// Shared fixture: state reads time from the fake clock and talks to the fake window. It owns the
// app, and the fixture keeps a raw pointer so tests can replace build. The false passed here is
// true in FrameTrace, where trace lines reach trace_sink.
struct FrameTest : ::testing::Test {
  testing::FakeClock clock;
  testing::FakeWindow window;
  WindowState state{clock, false};
  ScriptedApp* app = nullptr;

  void SetUp() override {
    state.window = &window;
    // The raw pointer must be taken before ownership moves into state.
    auto owned = std::make_unique<ScriptedApp>(build_view);
    app = owned.get();
    state.app = std::move(owned);
    frame();  // the first frame records the hit list
  }

  // Advances the fake clock before the frame, so seconds becomes the step the frame measures; the
  // default is one 60 Hz frame.
  void frame(double seconds = 1.0 / 60) {
    clock.t += seconds;
    run_frame(state);
  }

  // Only sets the live pointer and marks it inside the window; no event is queued, so hover
  // follows the position at the next frame.
  void move(float x, float y) {
    state.live_pointer = {x, y};
    state.inside = true;
  }
  // Only the left button updates primary_down, the polled button state that is checked apart from
  // queued events.
  void down(float x, float y, std::uint8_t button = kButtonLeft) {
    move(x, y);
    if (button == kButtonLeft) state.primary_down = true;
    state.push_event(event::PointerDown{{x, y}, button});
  }
  void up(float x, float y, std::uint8_t button = kButtonLeft) {
    move(x, y);
    if (button == kButtonLeft) state.primary_down = false;
    state.push_event(event::PointerUp{{x, y}, button});
  }
  // A full click within one frame.
  void click(float x, float y, double after = 1.0 / 60) {
    // Both ends are queued before a single frame runs, and after is the gap before that frame,
    // which is what the double-click test varies.
    down(x, y);
    up(x, y);
    frame(after);
  }
};

// press_started and clicked each last exactly one frame. A release over a different widget clicks
// neither widget and clears the press.
TEST_F(FrameTest, ClickLastsOneFrameAndNeedsBothEndsOnTheWidget) {
  down(10, 10);
  frame();
  Response r = state.response(kButton);
  EXPECT_TRUE(r.press_started);
  EXPECT_TRUE(r.pressed);
  EXPECT_TRUE(r.hovered);
  EXPECT_FALSE(r.clicked);
  EXPECT_EQ(r.rect, (gfx::Rect{0, 0, 80, 40}));
  up(12, 12);
  frame();
  EXPECT_TRUE(state.response(kButton).clicked);
  EXPECT_FALSE(state.response(kButton).press_started);
  frame();
  EXPECT_FALSE(state.response(kButton).clicked) << "a click lives one frame";

  down(10, 10);
  frame();
  up(150, 10);  // released on the other button
  frame();
  EXPECT_FALSE(state.response(kButton).clicked);
  EXPECT_FALSE(state.response(kOther).clicked);
  EXPECT_FALSE(state.press.has_value());
}

// (10, 10) then (12, 12) after 0.3 s is 2.8 DIPs apart and pairs. A third click does not pair
// again. 0.45 s, 6 DIPs or a different widget each break the pair. The frame(1.0) calls let the
// last click age out between scenarios.
TEST_F(FrameTest, DoubleClickTimingAndDistance) {
  click(10, 10);
  click(12, 12, 0.3);
  EXPECT_TRUE(state.response(kButton).clicked);
  EXPECT_TRUE(state.response(kButton).double_clicked);
  click(12, 12, 0.3);
  EXPECT_TRUE(state.response(kButton).clicked);
  EXPECT_FALSE(state.response(kButton).double_clicked) << "the pair was used up";

  frame(1.0);
  click(10, 10);
  click(10, 10, 0.45);
  EXPECT_FALSE(state.response(kButton).double_clicked) << "0.45 s is too slow";

  frame(1.0);
  click(10, 10);
  click(16, 10, 0.1);
  EXPECT_FALSE(state.response(kButton).double_clicked) << "6 DIPs is too far";

  frame(1.0);
  click(10, 10);
  click(110, 10, 0.1);
  EXPECT_FALSE(state.response(kOther).double_clicked) << "a different widget";
}

TEST_F(FrameTest, ReleaseOutsideTheWindowDropsThePress) {
  down(10, 10);
  frame();
  ASSERT_TRUE(state.response(kButton).pressed);
  // No PointerUp arrives, so the driver has to notice the polled state to end the press.
  state.primary_down = false;  // released outside: no release event arrives
  state.inside = false;
  frame();
  EXPECT_FALSE(state.response(kButton).pressed);
  EXPECT_FALSE(state.response(kButton).clicked);
}

TEST_F(FrameTest, DragThresholdAndHoverWhilePressed) {
  down(10, 10);
  frame();
  // sqrt(3 * 3 + 2 * 2) is about 3.6 DIPs, below the drag threshold; the later move of 100 DIPs
  // passes it.
  move(13, 12);  // 3.6 DIPs
  frame();
  EXPECT_FALSE(state.response(kButton).dragged);
  move(110, 10);  // over the other button, far from the press
  frame();
  const Response pressed = state.response(kButton);
  EXPECT_TRUE(pressed.pressed);
  EXPECT_TRUE(pressed.dragged);
  EXPECT_EQ(pressed.press_pos, (std::array<float, 2>{10, 10}));
  EXPECT_FALSE(state.response(kOther).hovered) << "no hover on others while something is pressed";
  up(110, 10);
  frame();
  EXPECT_TRUE(state.response(kOther).hovered);
}

// A right-button release alone, with no matching press, gives a secondary click and never a
// primary one. A click inside the field keeps its focus, and a click on empty space clears it.
TEST_F(FrameTest, SecondaryClickAndFocusLoss) {
  up(110, 10, kButtonRight);
  frame();
  EXPECT_TRUE(state.response(kOther).secondary_clicked);
  EXPECT_FALSE(state.response(kOther).clicked);

  state.focus = kField;
  click(20, 60);  // inside the field
  EXPECT_EQ(state.focus, std::optional<Id>(kField));
  click(300, 200);  // empty space
  EXPECT_FALSE(state.focus.has_value());
}

TEST_F(FrameTest, CaptionIsTransparentAndBlockerStopsThePointer) {
  // The caption strip covers the top 10 DIPs over the first button, and the blocker sits exactly
  // over the second button at x = 100.
  app->build = [](Ui& ui) {
    build_view(ui);
    NodeStyle caption;
    caption.width = SizeMode::fixed(400);
    caption.height = SizeMode::fixed(10);
    caption.position = Position::absolute(0, 0, 0, 0);
    caption.hit = HitKind::Caption;
    ui.add_node(caption);
    NodeStyle blocker;
    blocker.width = SizeMode::fixed(80);
    blocker.height = SizeMode::fixed(40);
    blocker.position = Position::absolute(0, 0, 0, 0, 100, 0);
    blocker.hit = HitKind::Blocker;
    ui.add_node(blocker);
  };
  // This frame records the new hit list, so the clicks below are tested against the caption and
  // the blocker.
  frame();
  click(10, 5);
  EXPECT_TRUE(state.response(kButton).clicked) << "through the caption strip";
  click(110, 20);
  EXPECT_FALSE(state.response(kOther).clicked) << "behind the blocker";
}

// The loop is capped at 400 frames, so a spring that never settles fails the test instead of
// hanging it.
TEST_F(FrameTest, SpringsAskForFramesUntilTheySettle) {
  float value = 0;
  app->build = [&](Ui& ui) {
    build_view(ui);
    value = ui.spring(kButton, 0, 1, 20, 1);
  };
  frame();
  EXPECT_TRUE(state.needs_frame);
  int frames = 0;
  while (state.needs_frame && frames < 400) {
    frame();
    ++frames;
  }
  EXPECT_FALSE(state.needs_frame);
  EXPECT_LT(frames, 400);
  EXPECT_NEAR(value, 1.0f, 0.0015f) << "the last step lands within the tolerance";
  frame();
  EXPECT_EQ(value, 1.0f) << "the next call snaps to the target";
  EXPECT_FALSE(state.needs_frame) << "a settled spring asks for nothing";

  // After input, one more frame is always drawn.
  move(10, 10);
  // A scroll event is queued and consumed by the next frame.
  state.push_event(event::Scroll{0, 102});
  frame();
  EXPECT_TRUE(state.needs_frame);
  EXPECT_TRUE(state.queue.empty());
}

// The spring is used in the first frame only. It survives 299 unused frames and is dropped on the
// 300th.
TEST_F(FrameTest, UnusedSpringsAreForgottenAfter300Frames) {
  app->build = [](Ui& ui) { ui.spring(kOther, 0, 1, 20, 1); };
  frame();
  ASSERT_TRUE(state.springs.contains(kOther));
  app->build = nullptr;
  for (int i = 0; i < 299; ++i) frame();
  EXPECT_TRUE(state.springs.contains(kOther));
  frame();
  EXPECT_FALSE(state.springs.contains(kOther));
}

TEST_F(FrameTest, FailedFrameIsDroppedAndTheNextRecovers) {
  ASSERT_NE(window.last_gfx, nullptr);
  // The current context will fail at end_frame once.
  window.last_gfx->fail_end = true;
  // Requests left over from SetUp are cleared so that the counts below cover only this test.
  state.requests.clear();
  app->build = [](Ui& ui) {
    build_view(ui);
    ui.requests.emplace_back(std::in_place_type<request::SetTitle>, "t");
  };
  // When end_frame fails, the context is dropped and another frame is asked for, while the frame's
  // input stays consumed and its requests are discarded.
  click(10, 10);
  EXPECT_EQ(state.gfx, nullptr);
  EXPECT_TRUE(state.needs_frame);
  EXPECT_TRUE(state.queue.empty()) << "the input of the failed frame stays consumed";
  EXPECT_TRUE(state.requests.empty()) << "its requests are lost";

  // The next frame creates a second context, presents once, keeps its one request and records a
  // hit list with nothing more pending.
  frame();
  EXPECT_EQ(window.gfx_created, 2);
  ASSERT_NE(state.gfx, nullptr);
  EXPECT_EQ(window.last_gfx->frames_presented, 1u);
  EXPECT_EQ(state.requests.size(), 1u);
  EXPECT_FALSE(state.hits.empty());
  EXPECT_FALSE(state.needs_frame);
}

TEST_F(FrameTest, ContextCreationFailureKeepsInputForTheNextFrame) {
  // With no context, the next frame must create one, and that creation is set to fail.
  state.gfx.reset();
  window.fail_create = true;
  const int before = app->frames;
  click(10, 10);
  EXPECT_EQ(app->frames, before) << "no Ui is built without a context";
  EXPECT_TRUE(state.needs_frame);
  // The down and up events stay queued, so the recovered frame below still sees the click.
  EXPECT_EQ(state.queue.size(), 2u);
  window.fail_create = false;
  frame();
  EXPECT_TRUE(state.response(kButton).clicked);
}

TEST_F(FrameTest, NestedFrameOnlyAsksForAnotherAndLateInputStaysQueued) {
  // The first build calls run_frame from inside a frame. That inner call must not build the app
  // again, only ask for another frame, and the Text event pushed afterward must wait for the next
  // frame.
  int nested = 0;
  app->build = [&](Ui& ui) {
    build_view(ui);
    if (nested++ == 0) {
      run_frame(state);  // a message dispatched by a system loop while the frame runs
      state.push_event(event::Text{'z'});
    }
  };
  const int before = app->frames;
  frame();
  EXPECT_EQ(app->frames, before + 1);
  EXPECT_TRUE(state.needs_frame);
  ASSERT_EQ(state.queue.size(), 1u) << "input queued during the frame is kept for the next";
  EXPECT_TRUE(std::holds_alternative<event::Text>(state.queue[0]));
}

TEST_F(FrameTest, TimeStepIsClampedAndCopiedIntoTheUi) {
  float dt = 0;
  double time = 0;
  app->build = [&](Ui& ui) {
    dt = ui.dt;
    time = ui.time;
  };
  // The step is clamped between 1 / 240 and 0.05 s: 2 s gives 0.05, 0.0001 s gives 1 / 240, and
  // 0.02 s is kept. time is measured from state.start.
  frame(2.0);
  EXPECT_FLOAT_EQ(dt, 0.05f);
  frame(0.0001);
  EXPECT_FLOAT_EQ(dt, 1.0f / 240);
  frame(0.02);
  EXPECT_FLOAT_EQ(dt, 0.02f);
  EXPECT_DOUBLE_EQ(time, clock.t - state.start);
  clock.t -= 5;  // a clock that went backwards measures nothing
  run_frame(state);
  // A negative step falls back to the minimum.
  EXPECT_FLOAT_EQ(dt, 1.0f / 240);
}

TEST_F(FrameTest, ViewportFollowsDpiAndRootIsTheViewport) {
  window.dpi_value = 144;
  window.size = {600, 300};
  std::array<float, 2> viewport{};
  app->build = [&](Ui& ui) { viewport = ui.viewport; };
  frame();
  // The viewport is the client size divided by dpi / 96: 600 / 1.5 = 400 and 300 / 1.5 = 200. The
  // context receives the raw 144.
  EXPECT_EQ(viewport, (std::array<float, 2>{400, 200}));
  EXPECT_FLOAT_EQ(window.last_gfx->dpi, 144);
}

TEST_F(FrameTest, RepaintTimerCursorRequestsAndAccessibility) {
  app->build = [](Ui& ui) {
    build_view(ui);
    ui.repaint_after_at_most(0.002f);
    ui.requests.emplace_back(std::in_place_type<request::Minimize>);
    ui.a11y.push_back(A11yNode{"Save", std::nullopt, kButton});
  };
  move(10, 10);
  frame();
  ASSERT_FALSE(window.timers.empty());
  // A requested 0.002 s repaint becomes a 10 ms timer, the floor.
  EXPECT_EQ(window.timers.back(), 10u);
  // The cursor comes from the hovered node: Hand over the button, IBeam over the field.
  EXPECT_EQ(window.cursors.back(), Cursor::Hand);
  EXPECT_EQ(state.requests.size(), 1u);
  EXPECT_EQ(window.a11y_published, 1u);

  move(20, 60);
  frame();
  EXPECT_EQ(window.cursors.back(), Cursor::IBeam);
  const std::size_t cursor_calls = window.cursors.size();
  frame();
  EXPECT_EQ(window.cursors.size(), cursor_calls) << "set only when it changes";
  // One Minimize request is added per frame, so three frames leave three.
  EXPECT_EQ(state.requests.size(), 3u) << "requests pile up until the loop takes them";

  EXPECT_EQ(repaint_timer_ms(0.5f), 500u);
  EXPECT_EQ(repaint_timer_ms(0.002f), 10u);
  // Delays are converted to milliseconds, floored at 10 and clamped to the largest 32-bit value.
  EXPECT_EQ(repaint_timer_ms(1e12f), 4294967295u);
}

TEST_F(FrameTest, DropHoverFindsTheZoneUnderDraggedFiles) {
  // The dragged file hovers at (20, 60) over the field, the only node with a drop tag.
  state.file_drag = FileDragHover{{"/tmp/a.txt"}, {20, 60}, 0, 0};
  frame();
  EXPECT_TRUE(state.response(kField).drop_hover);
  state.file_drag->position = {10, 10};
  frame();
  // Over the button there is no drop tag, so no node is hovered and no drop hover is recorded.
  EXPECT_FALSE(state.response(kButton).drop_hover) << "not a drop zone";
  EXPECT_FALSE(state.drop_hover.has_value());
}

TEST(FrameTrace, OneLinePerSecondOfDrawing) {
  testing::FakeClock clock;
  testing::FakeWindow window;
  WindowState state(clock, true);
  state.window = &window;
  std::vector<std::string> lines;
  state.trace_sink = [&](std::string_view l) { lines.emplace_back(l); };
  state.app = std::make_unique<ScriptedApp>([](Ui& ui) { ui.repaint_after_at_most(0.25f); });
  // Ten frames 0.1 s apart span 0.9 s from the first, so no line is written until the eleventh
  // frame completes one second.
  for (int i = 0; i < 10; ++i) {
    clock.t += 0.1;
    run_frame(state);
  }
  EXPECT_TRUE(lines.empty()) << "0.9 s so far";
  clock.t += 0.1;
  run_frame(state);
  ASSERT_EQ(lines.size(), 1u);
  // All eleven frames came from 0.25 s repaint timers, and the bracket lists three of those
  // delays.
  EXPECT_EQ(lines[0], "[qelt-ui] 11 frames (0 wanted, 0 input, 11 timers [0.25, 0.25, 0.25]) last request: None\n");
}

}  // namespace
}  // namespace qelt::ui

namespace qelt::ui {
namespace {

TEST(FrameTraceSwitch, FollowsTheEnvironmentWhateverItsValue) {
  testing::FakeClock clock;
  // Tracing depends only on whether QELT_UI_TRACE is set: unset turns it off, and even an empty
  // value turns it on.
  qelt::test::unset_env("QELT_UI_TRACE");
  EXPECT_FALSE(WindowState(clock).trace.has_value());
  qelt::test::set_env("QELT_UI_TRACE", "");
  EXPECT_TRUE(WindowState(clock).trace.has_value());
}

}  // namespace
}  // namespace qelt::ui

namespace qelt::ui {
namespace {

TEST_F(FrameTest, UploadsReachTheContextBeforePainting) {
  bool cached_at_build = true;
  app->build = [&](Ui& ui) {
    // The first build finds image 55 missing and queues its upload. The second build must find it
    // cached, so nothing is uploaded twice.
    cached_at_build = ui.image_cached(55);
    if (!cached_at_build) {
      // One pixel half transparent, one opaque (blue, green, red, alpha).
      ui.uploads.push_back(gfx::ImageUpload{55, 2, 1, {200, 100, 50, 128, 1, 2, 3, 255}});
    }
    NodeStyle s;
    s.width = SizeMode::fixed(20);
    s.height = SizeMode::fixed(10);
    ui.node(s, [](Ui& u) { u.paint(cmd::Image{55, 2, 0.5f}); });
  };
  frame();
  EXPECT_FALSE(cached_at_build);
  ASSERT_EQ(window.last_gfx->calls.size(), 1u);
  EXPECT_EQ(window.last_gfx->calls[0].kind, gfx::CallKind::Image);
  // Color bytes are multiplied by alpha / 255: 200 * 128 / 255 gives about 100.4, so 100; 100
  // gives 50 and 50 gives 25. The opaque pixel keeps its bytes. The recorded calls hold only the
  // Image draw.
  EXPECT_EQ(window.last_gfx->images.at(55), (std::vector<std::uint8_t>{100, 50, 25, 128, 1, 2, 3, 255}))
      << "premultiplied, opaque pixels unchanged";
  frame();
  EXPECT_TRUE(cached_at_build);
}

TEST(GfxStacks, BaseEntriesStayAndTransformsCompose) {
  gfx::RecordingGfx g;
  // Popping the base entries of the stacks is ignored and records nothing.
  g.pop_opacity();
  g.pop_transform();
  g.pop_clip();
  EXPECT_FLOAT_EQ(g.opacity(), 1);
  EXPECT_EQ(g.transform(), gfx::Transform{});
  EXPECT_TRUE(g.calls.empty());
  g.push_opacity(0.5f);
  g.push_opacity(0.5f);
  // Opacities multiply: 0.5 * 0.5 = 0.25.
  EXPECT_FLOAT_EQ(g.opacity(), 0.25f);
  g.push_transform(2, 10, 10);  // scale 2 about (10, 10)
  // Scaling by 2 about (10, 10) maps x to 2x - 10, so the point 10 stays fixed.
  EXPECT_EQ(g.transform(), (gfx::Transform{2, -10, -10}));
  g.push_transform(0.5f, 20, 20);  // in the scaled coordinates
  // The inner scale maps x to 0.5x + 10; composed with the outer, 2(0.5x + 10) - 10 = x + 10,
  // giving scale 1 and offset 10.
  EXPECT_EQ(g.transform(), (gfx::Transform{1, 10, 10}));
  // begin_frame resets both stacks to their base entries.
  ASSERT_TRUE(g.begin_frame());
  EXPECT_FLOAT_EQ(g.opacity(), 1) << "a frame starts from the base entries";
  EXPECT_EQ(g.transform(), gfx::Transform{});
}

}  // namespace
}  // namespace qelt::ui
