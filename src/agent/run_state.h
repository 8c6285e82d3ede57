// The shared run state: the live threads, the activity line, the running slot and the stop
// flag, behind one mutex. Shared by reference between the window, the agent thread of the
// running turn and the wake loop. The lock is held only for short updates, never across a
// network request, a tool call or a file write; taken together with another lock, it comes
// first. Writers go through update / update_thread, which raise the version and post the wake.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "model/wake.h"
#include "state/thread.h"

namespace qelt::agent {

struct SharedState {
  explicit SharedState(std::vector<Thread> threads = {}) : threads(std::move(threads)) {}
  SharedState(const SharedState&) = delete;
  SharedState& operator=(const SharedState&) = delete;

  std::mutex mutex;                   // guards every field below but `stop`
  std::vector<Thread> threads;        // the live threads; new ones go in front
  std::string activity;               // what the running turn is doing; empty when idle
  std::optional<std::string> running; // the id of the one thread whose turn runs
  // The stop flag of the running turn: one flag for every turn, set under the mutex by
  // request_stop and read without it by the turn, the Messages client and the tools.
  std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
  std::uint64_t version = 0;          // raised after every change a writer makes

  // The first thread with this id, or nullptr. The caller holds `mutex`.
  Thread* find_thread(std::string_view id);

  // The one update path: takes the lock, applies `change(*this)`, raises `version`, releases the
  // lock, then posts the wake to `window`. Returns what the change returns.
  template <class F>
  auto update(WindowHandle window, F&& change);

  // As update, for the thread `id`: applies `change(thread)`; when `save` is true, takes the
  // thread's save under the lock and writes it after releasing it, before the wake. Nothing is
  // changed, raised or posted when the thread is gone: false.
  template <class F>
  bool update_thread(std::string_view id, WindowHandle window, bool save, F&& change);

  // The thread list: puts a thread in front, or removes the thread `id` (false when none).
  void add_thread_in_front(Thread thread, WindowHandle window);
  bool remove_thread(std::string_view id, WindowHandle window);

  // Waits until `version` differs from `seen` or `timeout` passes; the version then. Every
  // update notifies the waiters (tests and loops wait on it instead of polling).
  std::uint64_t wait_for_change(std::uint64_t seen, std::chrono::milliseconds timeout);

 private:
  void changed(WindowHandle window);  // called without the lock after every update
  std::condition_variable changed_;
};

// A reader's copy of the run state (a frame's): threads copied cheaply (their messages and
// items are shared values), refreshed only when the version moved.
struct StateCopy {
  std::optional<std::uint64_t> version;  // none before the first copy
  std::vector<Thread> threads;
  std::string activity;
  std::optional<std::string> running;
};

// Copies the run state into `copy` when its version moved since the last copy; true when it did.
bool refresh_copy(SharedState& shared, StateCopy& copy);

template <class F>
auto SharedState::update(WindowHandle window, F&& change) {
  using Result = decltype(change(*this));
  if constexpr (std::is_void_v<Result>) {
    {
      std::lock_guard guard(mutex);
      change(*this);
      ++version;
    }
    changed(window);
  } else {
    std::optional<Result> result;
    {
      std::lock_guard guard(mutex);
      result.emplace(change(*this));
      ++version;
    }
    changed(window);
    return std::move(*result);
  }
}

template <class F>
bool SharedState::update_thread(std::string_view id, WindowHandle window, bool save, F&& change) {
  store::PendingSave pending;
  {
    std::lock_guard guard(mutex);
    Thread* thread = find_thread(id);
    if (!thread) return false;
    change(*thread);
    if (save) pending = store::begin_save(*thread);
    ++version;
  }
  std::move(pending).write();
  changed(window);
  return true;
}

using SharedStateRef = std::shared_ptr<SharedState>;

// Whether a turn is running; takes the lock briefly, so the caller must not hold it.
bool is_run_active(SharedState& shared);

}  // namespace qelt::agent
