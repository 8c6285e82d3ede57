/*
 * Implements the non-template members of the shared run state and the two readers that take its
 * lock themselves.
 */
#include "agent/run_state.h"

namespace qelt::agent {

// A linear scan that returns the first match; the caller must already hold the mutex.
Thread* SharedState::find_thread(std::string_view id) {
  for (Thread& t : threads)
    if (t.id == id) return &t;
  return nullptr;
}

// Runs after the lock is released, so waiters and the window can read the new version at once.
void SharedState::changed(WindowHandle window) {
  changed_.notify_all();
  wake(window);
}

void SharedState::add_thread_in_front(Thread thread, WindowHandle window) {
  update(window, [&](SharedState& s) { s.threads.insert(s.threads.begin(), std::move(thread)); });
}

bool SharedState::remove_thread(std::string_view id, WindowHandle window) {
  return update(window, [&](SharedState& s) {
    return std::erase_if(s.threads, [&](const Thread& t) { return t.id == id; }) != 0;
  });
}

// The predicate protects against spurious wakeups. The version is returned even on timeout, so the
// caller compares it with `seen`.
std::uint64_t SharedState::wait_for_change(std::uint64_t seen, std::chrono::milliseconds timeout) {
  std::unique_lock guard(mutex);
  changed_.wait_for(guard, timeout, [&] { return version != seen; });
  return version;
}

bool refresh_copy(SharedState& shared, StateCopy& copy) {
  std::lock_guard guard(shared.mutex);
  // The first call always copies, because the copy's version starts out empty.
  if (copy.version == shared.version) return false;
  copy.version = shared.version;
  copy.threads = shared.threads;
  copy.activity = shared.activity;
  copy.running = shared.running;
  return true;
}

bool is_run_active(SharedState& shared) {
  std::lock_guard guard(shared.mutex);
  return shared.running.has_value();
}

}  // namespace qelt::agent
