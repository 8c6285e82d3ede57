/*
 * Defines the one process-wide thread-id cell; setter and getter each hold its mutex while
 * touching it.
 */
#include "tools/dispatch/current_thread.h"

namespace qelt {

CurrentThread CURRENT_THREAD;

void set_current_thread(std::string id) {
  std::lock_guard lock(CURRENT_THREAD.mutex);
  CURRENT_THREAD.id = std::move(id);
}

std::optional<std::string> current_thread() {
  std::lock_guard lock(CURRENT_THREAD.mutex);
  return CURRENT_THREAD.id;
}

}  // namespace qelt
