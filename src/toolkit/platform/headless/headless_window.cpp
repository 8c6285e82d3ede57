/*
 * Implements a window with no display. Frames draw through a Cairo image target. Cross-thread
 * traffic goes through a shared Signal: wake, request_close and post set flags or queue work under
 * its mutex and notify its condition variable. pump, on the window's thread, waits on that
 * variable until work arrives, the repaint deadline passes or its own time limit ends. It then
 * takes everything pending at once, runs the posted work, marks a frame as needed and handles a
 * close. Setters called by the owner update the fields and WindowState directly.
 */
#include "toolkit/platform/headless/headless_window.h"

#include <chrono>

#include "toolkit/gfx/cairo/cairo_gfx.h"

namespace qelt::ui::platform::headless {

namespace {

double steady_now() { return steady_clock().now(); }

}  // namespace

// The wake, the close request and posted work, shared with other threads.
struct HeadlessWindow::Signal final : WindowSignal {
  // Guards every field below.
  std::mutex lock;
  std::condition_variable cv;
  bool woken = false;
  bool close_asked = false;
  // Cleared by the window's destructor. After that, wake, request_close and post do nothing, even
  // for holders of the shared pointer.
  bool alive = true;
  // Filled by post() and emptied by pump() in one swap.
  std::vector<std::function<void()>> posted;

  void wake() override {
    std::lock_guard g(lock);
    if (!alive) return;
    woken = true;
    cv.notify_all();
  }
  void request_close() override {
    std::lock_guard g(lock);
    if (!alive) return;
    close_asked = true;
    cv.notify_all();
  }
};

// The Signal is shared, so it can outlive this window for other threads that hold it.
HeadlessWindow::HeadlessWindow(WindowState& state, std::array<std::uint32_t, 2> size, float dpi)
    : state_(state), size_(size), dpi_(dpi), signal_(std::make_shared<Signal>()) {
  state_.window = this;
}

HeadlessWindow::~HeadlessWindow() {
  {
    std::lock_guard g(signal_->lock);
    // Marking the Signal dead and dropping queued work under the lock means no posted function
    // runs after destruction.
    signal_->alive = false;
    signal_->posted.clear();
  }
  // state.window is cleared only if it still points here, so a newer window is left alone.
  if (state_.window == this) state_.window = nullptr;
}

std::expected<std::unique_ptr<gfx::Gfx>, std::string> HeadlessWindow::create_gfx(std::uint32_t width,
                                                                                 std::uint32_t height, float dpi) {
  auto made = gfx::CairoGfx::create(std::make_unique<gfx::ImageTarget>(), width, height, dpi);
  if (!made) return std::unexpected(made.error());
  return std::unique_ptr<gfx::Gfx>(std::move(*made));
}

// Stores an absolute steady-clock deadline. Rearming replaces the previous one.
void HeadlessWindow::set_repaint_timer(std::uint32_t ms) { timer_due_ = steady_now() + ms / 1000.0; }

void HeadlessWindow::close() {
  if (destroyed_) return;
  // With an application present, the window is destroyed only when close_requested() agrees.
  // Without one, it always closes.
  if (state_.app && !state_.app->close_requested()) return;
  destroyed_ = true;
}

void HeadlessWindow::apply_window_command(const ShellRequest& request) {
  if (destroyed_) return;
  if (std::holds_alternative<request::Minimize>(request)) set_minimized(true);
  else if (std::holds_alternative<request::ToggleMaximize>(request)) {
    zoomed_ = !zoomed_;
    state_.needs_frame = true;
  } else if (std::holds_alternative<request::Close>(request)) close();
  else if (const auto* t = std::get_if<request::SetTitle>(&request)) title_ = t->title;
}

void HeadlessWindow::wake() { signal_->wake(); }

std::shared_ptr<WindowSignal> HeadlessWindow::signal() { return signal_; }

bool HeadlessWindow::set_clipboard_text(std::string_view text) {
  clipboard_ = std::string(text);
  return true;
}

void HeadlessWindow::set_size(std::array<std::uint32_t, 2> size, float dpi) {
  size_ = size;
  dpi_ = dpi;
  state_.needs_frame = true;
}

// Changing foreground clears primary_down, so a press that began before the switch is not treated
// as still held.
void HeadlessWindow::set_foreground(bool foreground) {
  foreground_ = foreground;
  state_.focused = foreground;
  state_.primary_down = false;
  state_.needs_frame = true;
}

void HeadlessWindow::set_minimized(bool minimized) {
  minimized_ = minimized;
  if (!minimized) state_.needs_frame = true;
}

void HeadlessWindow::push_event(InputEvent event) { state_.push_event(std::move(event)); }

void HeadlessWindow::post(std::function<void()> fn) {
  std::lock_guard g(signal_->lock);
  if (!signal_->alive) return;
  signal_->posted.push_back(std::move(fn));
  signal_->cv.notify_all();
}

// Each pass waits under the lock, takes all pending state, then acts outside the lock. Posted
// functions may therefore call post() again without deadlocking.
bool HeadlessWindow::pump(std::optional<double> wait_seconds) {
  if (destroyed_) return false;
  const double start = steady_now();
  for (;;) {
    std::vector<std::function<void()>> work;
    bool woken = false, close_asked = false, timer_fired = false;
    {
      std::unique_lock g(signal_->lock);
      auto ready = [&] { return signal_->woken || signal_->close_asked || !signal_->posted.empty(); };
      // A limit of -1 means no deadline.
      double limit = wait_seconds ? start + *wait_seconds : -1;
      // An earlier repaint deadline shortens the wait. For example, with a wait of 1 s and a timer
      // due in 0.2 s, the first pass wakes after 0.2 s.
      if (timer_due_ && (limit < 0 || *timer_due_ < limit)) limit = *timer_due_;
      const bool block = !wait_seconds;
      if (!ready()) {
        // The predicate guards against spurious wakeups, and is checked before any sleep.
        if (limit < 0) signal_->cv.wait(g, ready);
        else signal_->cv.wait_for(g, std::chrono::duration<double>(std::max(0.0, limit - steady_now())), ready);
      }
      work.swap(signal_->posted);
      woken = std::exchange(signal_->woken, false);
      close_asked = std::exchange(signal_->close_asked, false);
      // The timer fires only once its deadline has passed, and is then cleared until it is
      // rearmed.
      if (timer_due_ && steady_now() >= *timer_due_) {
        timer_due_.reset();
        timer_fired = true;
      }
      (void)block;
    }
    for (auto& fn : work) fn();
    // Only a wake or the timer asks for a frame. Posted work alone does not.
    if (woken || timer_fired) state_.needs_frame = true;
    if (close_asked) close();
    if (destroyed_) return false;
    const bool handled = !work.empty() || woken || timer_fired || close_asked;
    // Without a time limit, the loop keeps sleeping until a pass handles something.
    if (!wait_seconds) {
      if (handled) return true;
      continue;
    }
    // With a time limit, passes repeat until it runs out. Each wait is bounded by the remaining
    // time.
    if (steady_now() - start >= *wait_seconds) return true;
  }
}

}  // namespace qelt::ui::platform::headless
