// The message loop on the X window: it sleeps when idle, wakes for other threads, the repaint
// timer and closing, and paces animation.
#include "x11_window_support.h"

#include <X11/Xlib.h>
#undef Status

namespace {

using namespace qelt;
using namespace qelt::ui;
using namespace qelt::ui::testing;

class X11Loop : public X11Test {};

// settle first lets the window manager's taking the window in stop waking the loop; after that, a
// second with no new frame and an unchanged sleep count shows the loop blocked, and one wake must
// give exactly one frame.
TEST_F(X11Loop, IdleSleepsAndAWakeFromAnotherThreadDrawsOneFrame) {
  LiveWindow w(window_options());
  ASSERT_TRUE(eventually([&] { return w.app->frames >= 1; }));
  settle(w);
  const int frames = w.app->frames;
  const auto sleeps = w.window->stats().sleeps.load();
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(w.app->frames, frames);
  EXPECT_EQ(w.window->stats().sleeps.load(), sleeps);  // not one wake-up in a second

  // Joined at once, so the wake comes from a thread other than the window's and is sent before the
  // wait starts.
  std::thread([&] { w.signal->wake(); }).join();
  ASSERT_TRUE(eventually([&] { return w.app->frames >= frames + 1; }));
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(w.app->frames, frames + 1);
}

TEST_F(X11Loop, ACloseRequestFromAnotherThreadAsksTheApplication) {
  LiveWindow w(window_options());
  ASSERT_TRUE(eventually([&] { return w.app->frames >= 1; }));
  // With this false, close_requested refuses, so the first request must be counted but the loop
  // must not end.
  w.app->allow_close = false;
  std::thread([&] { w.signal->request_close(); }).join();
  ASSERT_TRUE(eventually([&] { return w.app->close_asks == 1; }));
  std::this_thread::sleep_for(200ms);
  EXPECT_FALSE(w.ended);
  w.app->allow_close = true;
  // The test holds its own reference to the signal, so it still exists for the wake sent after the
  // loop has ended.
  auto signal = w.signal;
  std::thread([&] { signal->request_close(); }).join();
  ASSERT_TRUE(eventually([&] { return w.ended.load(); }));
  signal->wake();  // a wake after the window is gone does nothing
}

TEST_F(X11Loop, ATenMillisecondTimerDrawsOneFrame) {
  std::atomic<bool> arm{false};
  LiveWindow w(window_options(), [&](Ui& ui) {
    // Recorder::frame runs queued tasks before every_frame, so the frame that sets arm also arms
    // the timer; the timer adds one more frame, frames + 2, and exchange clears arm so it stays
    // there.
    if (arm.exchange(false)) ui.repaint_after_at_most(0.002f);
  });
  ASSERT_TRUE(eventually([&] { return w.app->frames >= 1; }));
  settle(w);
  const int frames = w.app->frames;
  ASSERT_TRUE(w.run_in_frame([&](Ui&) { arm = true; }));  // this frame arms the timer
  ASSERT_TRUE(eventually([&] { return w.app->frames == frames + 2; }));
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(w.app->frames, frames + 2);
}

TEST_F(X11Loop, AnimationStaysNearSixtyFramesAndTracesOneLineASecond) {
  std::atomic<bool> animate{false};
  std::mutex lock;
  std::vector<std::string> lines;
  LiveWindow w(
      window_options(),
      [&](Ui& ui) {
        if (animate) ui.request_frame();
      },
      [&](WindowState& s) {
        // setup runs on the window's thread before the loop, so tracing is on from the first frame
        // and each line is stored under the lock.
        s.trace = FrameTrace{};
        s.trace_sink = [&](std::string_view line) {
          std::lock_guard g(lock);
          lines.emplace_back(line);
        };
      });
  ASSERT_TRUE(eventually([&] { return w.app->frames >= 1; }));
  settle(w);
  {
    std::lock_guard g(lock);
    lines.clear();
  }
  // 1.2 s idle with no trace line shows tracing writes only while frames are drawn.
  std::this_thread::sleep_for(1200ms);
  {
    std::lock_guard g(lock);
    EXPECT_TRUE(lines.empty()) << "idle, yet traced";
  }
  ASSERT_TRUE(w.run_in_frame([&](Ui&) { animate = true; }));
  const int start = w.app->frames;
  std::this_thread::sleep_for(3s);
  const int drawn = w.app->frames - start;
  animate = false;
  // 62 a second over 3 s is the upper bound; 2 to 4 lines in 3 s fit about one line a second,
  // allowing for where animation started and stopped.
  EXPECT_LE(drawn, 3 * 62);
  EXPECT_GE(drawn, 6);  // it animates (how fast depends on the machine)
  std::lock_guard g(lock);
  EXPECT_GE(lines.size(), 2u);
  EXPECT_LE(lines.size(), 4u);
  for (const auto& l : lines) EXPECT_TRUE(l.starts_with("[qelt-ui] ")) << l;
}

}  // namespace
