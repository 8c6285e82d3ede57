// The message loop on the headless window: wake, close, timer and minimise.
#include "toolkit/platform/headless/headless_window.h"

#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "toolkit/ui/message_loop.h"
#include "toolkit/ui/ui.h"

namespace {

using namespace qelt::ui;
using namespace std::chrono_literals;
using platform::headless::HeadlessWindow;

// Counts frames and close requests in atomics, because the loop's thread writes them while the
// test's thread reads them; what close_requested returns decides whether a close request ends the
// loop.
struct CountingApp final : AppHandler {
  std::atomic<int> frames{0};
  std::atomic<int> close_asks{0};
  std::atomic<bool> allow_close{true};
  std::function<void(Ui&)> on_frame;
  void frame(Ui& ui) override {
    ++frames;
    if (on_frame) on_frame(ui);
  }
  bool close_requested() override {
    ++close_asks;
    return allow_close;
  }
};

// A window and its loop on a thread of their own.
struct Running {
  WindowState state;
  CountingApp* app = nullptr;
  std::unique_ptr<HeadlessWindow> window;
  std::thread thread;
  std::atomic<bool> ended{false};

  explicit Running(std::function<void(Ui&)> on_frame = {}) {
    auto a = std::make_unique<CountingApp>();
    a->on_frame = std::move(on_frame);
    // The raw pointer is taken before ownership moves into the state, so tests can still reach the
    // app.
    app = a.get();
    state.app = std::move(a);
    // Set so the loop draws one frame as soon as it starts; every test waits for that first frame.
    state.needs_frame = true;
    window = std::make_unique<HeadlessWindow>(state, std::array<std::uint32_t, 2>{800, 600}, 96.0f);
    // The loop runs until it returns, and only then is `ended` set, so `ended` means the loop has
    // finished.
    thread = std::thread([this] {
      run_message_loop(state);
      ended = true;
    });
  }
  // If the loop still runs, allow the close and request one, so the join below can return.
  ~Running() {
    if (!ended) {
      app->allow_close = true;
      window->signal()->request_close();
    }
    thread.join();
  }
  // Waits until `pred` holds, at most 30 s (a loaded machine may starve the loop's thread).
  template <typename P>
  bool eventually(P pred) {
    const auto end = std::chrono::steady_clock::now() + 30s;
    while (!pred() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(10ms);
    // Checks once more after the deadline, so a condition that comes true right at 30 s still
    // passes.
    return pred();
  }
};

TEST(HeadlessLoop, IdleDrawsNothingAndAWakeDrawsExactlyOneFrame) {
  Running r;
  ASSERT_TRUE(r.eventually([&] { return r.app->frames == 1; }));
  // The 300 ms pause shows an idle loop draws no extra frame; the wake comes from another thread.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(r.app->frames, 1);
  std::thread([&] { r.window->wake(); }).join();
  ASSERT_TRUE(r.eventually([&] { return r.app->frames == 2; }));
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(r.app->frames, 2);
}

TEST(HeadlessLoop, ACloseFromAnotherThreadAsksTheApplication) {
  Running r;
  ASSERT_TRUE(r.eventually([&] { return r.app->frames == 1; }));
  // The first request is refused, so the loop keeps running; the second is allowed and ends it,
  // which gives two asks in all.
  r.app->allow_close = false;
  auto signal = r.window->signal();
  std::thread([&] { signal->request_close(); }).join();
  ASSERT_TRUE(r.eventually([&] { return r.app->close_asks == 1; }));
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(r.ended);
  r.app->allow_close = true;
  signal->request_close();
  ASSERT_TRUE(r.eventually([&] { return r.ended.load(); }));
  EXPECT_EQ(r.app->close_asks, 2);
  EXPECT_TRUE(r.window->destroyed());
  signal->wake();  // a late wake does nothing
}

TEST(HeadlessLoop, ACloseRequestFromAFrameEndsTheLoop) {
  Running r([](Ui& ui) {
    if (ui.pointer[0] == 0) ui.requests.push_back(request::SetTitle{"Über"});
    // The title request comes before Close in the same frame, and the title is still applied when
    // the loop ends.
    ui.requests.push_back(request::Close{});
  });
  ASSERT_TRUE(r.eventually([&] { return r.ended.load(); }));
  EXPECT_EQ(r.window->title(), "Über");
}

TEST(HeadlessLoop, ATenMillisecondTimerDrawsOneFrame) {
  std::atomic<bool> arm{true};
  Running r([&](Ui& ui) {
    // The timer is armed only in the first frame, so exactly one more frame follows and no third
    // comes.
    if (arm.exchange(false)) ui.repaint_after_at_most(0.002f);  // floored to 10 ms
  });
  ASSERT_TRUE(r.eventually([&] { return r.app->frames == 2; }));
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(r.app->frames, 2);
}

TEST(HeadlessLoop, NoFramesWhileMinimisedAndOneOnRestore) {
  Running r;
  ASSERT_TRUE(r.eventually([&] { return r.app->frames == 1; }));
  // set_minimized runs on the loop's thread through post; the five wakes while minimised must draw
  // nothing.
  r.window->post([&] { r.window->set_minimized(true); });
  for (int i = 0; i < 5; ++i) {
    r.window->wake();
    std::this_thread::sleep_for(20ms);
  }
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(r.app->frames, 1);
  r.window->post([&] { r.window->set_minimized(false); });
  ASSERT_TRUE(r.eventually([&] { return r.app->frames == 2; }));
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(r.app->frames, 2);
}

TEST(HeadlessLoop, AnimationIsPacedAndInputIsFramed) {
  std::atomic<bool> animate{true};
  std::atomic<int> texts{0};
  // Start is taken before the window exists, so the measured time only loosens the pacing bound.
  const auto start = std::chrono::steady_clock::now();
  Running r([&](Ui& ui) {
    for (const InputEvent& e : ui.events)
      if (std::holds_alternative<event::Text>(e)) ++texts;
    if (animate) ui.request_frame();
  });
  ASSERT_TRUE(r.eventually([&] { return r.app->frames >= 3; }));  // it animates (how fast depends on the machine)
  std::this_thread::sleep_for(1s);
  const int frames = r.app->frames;
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  animate = false;
  // Paced: never two frames closer than the frame period, however long the run took.
  EXPECT_LE(frames, static_cast<int>(seconds / kFramePeriod) + 1) << seconds << " s";
  // Pushed after animation has stopped: the loop must still draw a frame that sees the event.
  r.window->post([&] { r.window->push_event(event::Text{'a'}); });
  ASSERT_TRUE(r.eventually([&] { return texts == 1; }));
}

}  // namespace

namespace {

TEST(CreateWindow, WithoutADisplayTheWindowIsHeadless) {
  qelt::ui::WindowState state;
  platform::WindowOptions o;
  o.width = 1320;
  o.height = 860;
  // In a test run with no display, the factory is expected to pick the headless window, record it
  // in the state and keep the requested size at 96 DPI.
  auto made = platform::create_window(state, o);
  ASSERT_TRUE(made) << made.error();
  auto* headless = dynamic_cast<HeadlessWindow*>(made->get());
  ASSERT_NE(headless, nullptr);
  EXPECT_EQ(state.window, headless);
  EXPECT_EQ(headless->client_size(), (std::array<std::uint32_t, 2>{1320, 860}));
  EXPECT_EQ(headless->dpi(), 96.0f);
}

}  // namespace
