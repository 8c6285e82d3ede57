// A toolkit window on the test display, running its loop on a thread of its own, and the test's
// own X connection to drive it (XTest) and read it back (EWMH).
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "os/process.h"
#include "support/display/test_display.h"
#include "toolkit/platform/x11/x11_window.h"
#include "toolkit/ui/message_loop.h"
#include "toolkit/ui/ui.h"

struct _XDisplay;

namespace qelt::ui::testing {

using namespace std::chrono_literals;

// Records what the frames saw, and runs work handed to it on the window's thread.
struct Recorder final : AppHandler {
  std::mutex lock;
  std::vector<InputEvent> events;
  std::vector<std::function<void(Ui&)>> tasks;
  std::function<void(Ui&)> every_frame;  // set before the loop starts
  std::atomic<int> frames{0};
  std::atomic<int> close_asks{0};
  std::atomic<bool> allow_close{true};

  void frame(Ui& ui) override {
    std::vector<std::function<void(Ui&)>> run;
    {
      std::lock_guard g(lock);
      events.insert(events.end(), ui.events.begin(), ui.events.end());
      run.swap(tasks);
    }
    for (auto& t : run) t(ui);
    if (every_frame) every_frame(ui);
    ++frames;
  }
  bool close_requested() override {
    ++close_asks;
    return allow_close;
  }
  std::vector<InputEvent> take_events() {
    std::lock_guard g(lock);
    return std::exchange(events, {});
  }
};

class LiveWindow {
 public:
  // `setup` runs on the window's thread before the loop (to set up tracing and the like).
  explicit LiveWindow(platform::WindowOptions options, std::function<void(Ui&)> every_frame = {},
                      std::function<void(WindowState&)> setup = {});
  ~LiveWindow();

  WindowState state;
  Recorder* app = nullptr;
  platform::x11::X11Window* window = nullptr;  // valid while the loop runs
  std::shared_ptr<platform::WindowSignal> signal;
  unsigned long xid = 0;
  std::atomic<bool> ended{false};

  // Runs `fn` inside the next frame on the window's thread and waits for it (30 s at most).
  bool run_in_frame(std::function<void(Ui&)> fn, std::chrono::milliseconds limit = 30s);

 private:
  std::thread thread_;
};

// A test under the process display, with Xlib made thread-safe first.
class X11Test : public test::DisplayTest {
 protected:
  void SetUp() override;
};

// Window options: a window of the given client size, placed at (x, y) when `placed`.
platform::WindowOptions window_options(std::uint32_t width = 600, std::uint32_t height = 400, bool placed = false,
                                       int x = 0, int y = 0, std::string title = "QELT");

// Polls `pred` every 10 ms for up to `limit`; generous, as `ctest -j` on a small machine can starve
// the window's thread and the X server for seconds.
template <typename P>
bool eventually(P pred, std::chrono::milliseconds limit = 30s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// Waits until the window has neither drawn nor come out of its sleep for `quiet` (the window
// manager may still be taking it in), `limit` at most.
void settle(LiveWindow& w, std::chrono::milliseconds quiet = 1s, std::chrono::milliseconds limit = 30s);

class Driver;

// Waits until the window manager has taken the window in: mapped, at (x, y) and quiet. Until then
// it may still move the window, and points the test works out would land elsewhere.
bool taken_in(LiveWindow& w, Driver& drv, int x, int y);

// The test's own connection to the display.
class Driver {
 public:
  Driver();
  ~Driver();
  _XDisplay* d = nullptr;

  // Maps spare key codes to the characters no key gives, kept until the driver ends. Done before
  // the window connects, the window reads them with its first keyboard map: one changed while it
  // runs may be read after the key that needs it.
  void borrow_keys(std::u32string_view chars);
  // Types one character (any Unicode scalar) with XTest, with a borrowed key code when no key gives it.
  void type_char(char32_t c);
  void key(unsigned long keysym, bool down);
  // Presses and releases in one request batch, so a slow test thread never lets the server repeat it.
  void tap(unsigned long keysym);
  void move(int x, int y);
  void button(unsigned b, bool down);
  // The window's top-left corner and size on the root window.
  std::array<int, 4> geometry(unsigned long w);
  std::vector<unsigned long> atoms_of(unsigned long w, const char* property);
  unsigned long atom(const char* name);
  unsigned long active_window();
  std::string utf8_property(unsigned long w, const char* property);
  // Activates the window the way a pager does and waits until it is the active one (30 s at most).
  bool activate(unsigned long w, std::chrono::milliseconds limit = 30s);
  void sync();

 private:
  void send_activate(unsigned long w);
  // Whether the server's input focus is `w` or a window inside it (the root's active window may
  // be set a moment before, or still name a gone window with the same identifier).
  bool focus_within(unsigned long w);
  int spare_keycode();
  std::vector<std::pair<unsigned long, int>> borrowed_;  // keysym, key code
  std::vector<unsigned> held_buttons_;                   // pressed and not yet released
  std::vector<int> held_keys_;                           // key codes likewise
};

// The root window's resource database saying Xft.dpi is `dpi` while this lives; removed after,
// so later cases on the display start at the default again.
struct RootDpi {
  RootDpi(Driver& drv, const char* dpi);
  ~RootDpi();
  Driver& drv;
};

// Drags with button 1 from (x0, y0) to (x1, y1) on the root. The window hands the drag to the
// window manager, which takes the pointer some time later: a few pixels' nudge goes out until the
// window follows it, then the rest of the way.
void drag(Driver& drv, unsigned long xid, int x0, int y0, int x1, int y1);

// The clipboard as xclip reads it (UTF8_STRING); none when xclip fails.
std::optional<std::string> xclip_out();

// xclip owning the clipboard with `text`, until it is dropped. Made, it waits until xclip has
// taken the clipboard (`owns`); dropped, until the server no longer names xclip its owner.
struct XclipOwner {
  explicit XclipOwner(const std::string& text);
  ~XclipOwner();
  std::unique_ptr<os::Child> child;
  bool owns = false;
};

}  // namespace qelt::ui::testing
