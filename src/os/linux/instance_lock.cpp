/*
 * Provides the single-instance lock as an flock on a per-user file, held for as long as an
 * InstanceLock owns the open descriptor.
 */
#include "os/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>

#include "os/env.h"
#include "os/folders.h"

namespace qelt::os {

std::filesystem::path instance_lock_path() {
  if (auto run = get_env_nonempty("XDG_RUNTIME_DIR")) return std::filesystem::path(*run) / "QELT.Desktop.lock";
  // The user id in the name keeps people who share a temporary folder from blocking each other.
  return temp_folder() / ("QELT.Desktop-" + std::to_string(::getuid()) + ".lock");
}

InstanceLock InstanceLock::acquire(const std::filesystem::path& path) {
  // Close-on-exec: a process started later must not keep the lock after this one ends.
  // No following a link planted in a shared folder.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return InstanceLock(Outcome::Unavailable, -1);
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return InstanceLock(Outcome::Held, fd);
    if (errno == EINTR) continue;
    // Only EWOULDBLOCK means another holder; any other failure is Unavailable, and the descriptor
    // is closed either way.
    const bool taken = errno == EWOULDBLOCK;
    ::close(fd);
    return InstanceLock(taken ? Outcome::Taken : Outcome::Unavailable, -1);
  }
}

InstanceLock::InstanceLock(InstanceLock&& other) noexcept
    : outcome_(other.outcome_), fd_(std::exchange(other.fd_, -1)) {}

InstanceLock& InstanceLock::operator=(InstanceLock&& other) noexcept {
  if (this != &other) {
    // Closing the current descriptor releases any lock this object held before it takes over the
    // other's.
    if (fd_ >= 0) ::close(fd_);
    outcome_ = other.outcome_;
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

InstanceLock::~InstanceLock() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace qelt::os
