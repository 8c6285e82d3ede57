// What the core knows of the tray thread: the window's form flag, the main window, the posts that
// change the window's form, and the notice queue. The App's tray thread publishes itself by
// installing its poster; until then every post is skipped and a notice stays queued.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "model/wake.h"

namespace qelt::winctl {

// The main window has its compact form. Written only on the tray thread.
extern std::atomic<bool> COMPACT;
// The main window as the tray thread knows it (0 before the thread has started).
extern std::atomic<agent::WindowHandle> MAIN_WINDOW;

// The requests the tray thread takes.
enum class TrayMessage : std::uint32_t {
  ShowFull = 0x800A,  // full form, shown and in front
  Mini = 0x800B,      // compact form; wparam 1 tall, 0 the bar
  Hide = 0x800C,      // hidden, the form unchanged
  Balloon = 0x800D,   // show the pending notice
};

// Hands one request to the tray thread; false when it could not be queued.
using TrayPostFn = std::function<bool(TrayMessage, std::uint32_t wparam)>;

// Publishes the tray thread (once, by the thread itself). An empty function unpublishes, for tests.
void install_tray_post(TrayPostFn fn);
// Whether the tray thread has published itself.
bool tray_published();
// Posts to the tray thread; skipped (false) while it is not published. Callable from any thread.
bool post_to_tray(TrayMessage message, std::uint32_t wparam = 0);

// What became of one notice: shown, not shown, or still waiting.
class NoticeOutcome {
 public:
  void settle(bool shown);
  // The outcome once settled within `limit`; none while it still waits.
  std::optional<bool> wait(std::chrono::milliseconds limit);

 private:
  std::mutex lock_;
  std::condition_variable settled_;
  std::optional<bool> shown_;
};

// The close-to-tray notice is told apart: where no tray icon exists its body and buttons differ.
enum class NoticeKind : std::uint8_t { Plain, StillRunning };

struct Notice {
  std::string title;
  std::string body;
  std::shared_ptr<NoticeOutcome> outcome;
  NoticeKind kind = NoticeKind::Plain;
};

// Queues a notice: the title cut to 63 characters and the body to 255 (Unicode scalar values),
// replacing one not shown yet (which then counts as shown: a newer notice took its place), then
// asks the tray thread to show it. Callable from any thread. The outcome settles when the tray
// thread has tried to show it; while no tray thread runs the notice stays queued.
std::shared_ptr<NoticeOutcome> notify(std::string_view title, std::string_view body,
                                      NoticeKind kind = NoticeKind::Plain);

// Takes the waiting notice (leaving none) and hands it to `show` while the queue stays locked, so
// a notify on another thread waits for the showing to end. `show` gets nothing when no notice
// waits. Called by the tray thread.
void with_pending_notice(const std::function<void(std::optional<Notice>)>& show);

}  // namespace qelt::winctl
