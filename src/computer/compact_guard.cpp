/*
 * Stores the own window's hooks process-wide under a mutex; with_compact_guard copies them and
 * hides and restores the window around an action.
 */
#include "computer/compact_guard.h"

#include <chrono>
#include <mutex>

#include "computer/ports.h"

namespace qelt::computer {
namespace {

std::mutex g_lock;
CompactWindow g_hooks;

// The copy lets the hooks run without the lock held.
CompactWindow hooks() {
  std::lock_guard guard(g_lock);
  return g_hooks;
}

}  // namespace

void install_compact_window(CompactWindow hooks) {
  std::lock_guard guard(g_lock);
  g_hooks = std::move(hooks);
}

void with_compact_guard(const std::function<void()>& action) {
  using namespace std::chrono_literals;
  const CompactWindow h = hooks();
  const std::uint64_t window = h.window ? h.window() : 0;
  // The handle is checked first, so compact and visible are asked only when a window exists.
  const bool guarded = window != 0 && h.compact && h.compact() && h.visible && h.visible(window);
  if (!guarded) {
    action();
    return;
  }
  const SleepFn sleep = ports().sleep;
  if (h.hide) h.hide(window);
  sleep(120ms);
  // The window comes back whatever the action did, a thrown failure included.
  struct Restore {
    // These refer to locals declared before restore, so they outlive its destructor.
    const CompactWindow& h;
    std::uint64_t window;
    const SleepFn& sleep;
    ~Restore() {
      sleep(60ms);
      if (h.show_no_activate) h.show_no_activate(window);
    }
  } restore{h, window, sleep};
  action();
}

}  // namespace qelt::computer
