// One copy per person: an exclusive lock held for the program's life. The lock goes with the
// process: it is released when the process ends, and a program the agent starts never inherits it.
#pragma once

#include <filesystem>
#include <memory>

namespace qelt::os {

// The lock file: `QELT.Desktop.lock` in XDG_RUNTIME_DIR when set and not empty, else
// `QELT.Desktop-<user id>.lock` in the temporary folder.
std::filesystem::path instance_lock_path();

class InstanceLock {
 public:
  enum class Outcome {
    Held,         // this process holds the lock now
    Taken,        // another process holds it: this is a second copy
    Unavailable,  // the lock file could not be opened; not a sign of a second copy
  };

  // Tries to take the lock at `path` without waiting.
  static InstanceLock acquire(const std::filesystem::path& path);

  InstanceLock(InstanceLock&& other) noexcept;
  InstanceLock& operator=(InstanceLock&& other) noexcept;
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;
  // Releases the lock (the program keeps its lock for its whole life instead).
  ~InstanceLock();

  Outcome outcome() const { return outcome_; }

 private:
  InstanceLock(Outcome outcome, int fd) : outcome_(outcome), fd_(fd) {}
  Outcome outcome_;
  int fd_ = -1;
};

}  // namespace qelt::os
