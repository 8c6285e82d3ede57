// A process-wide value installed by one thread and read by others (a callable, a set of ports):
// set replaces it, get hands out a copy so the caller uses it without holding the lock.
#pragma once

#include <mutex>
#include <utility>

namespace qelt {

template <class T>
class Installed {
 public:
  void set(T value) {
    std::lock_guard guard(lock_);
    value_ = std::move(value);
  }
  T get() const {
    std::lock_guard guard(lock_);
    return value_;
  }

 private:
  mutable std::mutex lock_;
  T value_{};
};

}  // namespace qelt
