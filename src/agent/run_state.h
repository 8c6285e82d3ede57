// The shared run state: the live threads, the activity line, the running slot and the stop
// flag, behind one mutex. Shared by reference between the window, the agent thread of the
// running turn and the wake loop. The lock is held only for short updates, never across a
// network request or a tool call; taken together with another lock, it comes first.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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
};

using SharedStateRef = std::shared_ptr<SharedState>;

// Whether a turn is running; takes the lock briefly, so the caller must not hold it.
bool is_run_active(SharedState& shared);

}  // namespace qelt::agent
