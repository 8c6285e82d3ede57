// Waiting on the run state in tests: woken by every update (its version), never by polling,
// with a time-out so a turn that hangs fails the test instead of stalling it.
#pragma once

#include <chrono>
#include <mutex>

#include "agent/run_state.h"

namespace qelt::test {

// Waits until `done(state)` holds, checked under the state's lock after every change; false
// when the time-out passes first.
template <class Pred>
bool wait_for_state(agent::SharedState& shared, Pred done,
                    std::chrono::milliseconds timeout = std::chrono::seconds{20}) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    std::uint64_t seen = 0;
    {
      std::lock_guard guard(shared.mutex);
      if (done(static_cast<const agent::SharedState&>(shared))) return true;
      seen = shared.version;
    }
    auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return false;
    shared.wait_for_change(seen, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now));
  }
}

}  // namespace qelt::test
