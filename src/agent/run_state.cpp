#include "agent/run_state.h"

namespace qelt::agent {

Thread* SharedState::find_thread(std::string_view id) {
  for (Thread& t : threads)
    if (t.id == id) return &t;
  return nullptr;
}

bool is_run_active(SharedState& shared) {
  std::lock_guard guard(shared.mutex);
  return shared.running.has_value();
}

}  // namespace qelt::agent
