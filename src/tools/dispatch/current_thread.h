// The thread whose turn started last: the file tools record changes under it, and the
// wakeup, webhook and e-mail tools file their records under it. The turn loop sets it at the
// start of every turn; nothing clears it.
#pragma once

#include <mutex>
#include <optional>
#include <string>

namespace qelt {

struct CurrentThread {
  std::mutex mutex;
  std::optional<std::string> id;  // guarded by mutex
};

// One per process. Lock order: CURRENT_THREAD before code::CHANGES_LOCK and before the
// autonomy store's lock.
extern CurrentThread CURRENT_THREAD;

// Sets the cell under its mutex.
void set_current_thread(std::string id);

// A copy of the cell, taken under its mutex.
std::optional<std::string> current_thread();

}  // namespace qelt
