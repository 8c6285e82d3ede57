// Processes seen from outside: every running process with the program file it runs, waiting for
// a process to end without polling, ending it, and starting a program that shares this one's
// console.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace qelt::os {

// This process's identifier.
int current_process_id();

// The identifiers of all running processes, in the system's order.
std::vector<int> all_processes();

// The program file a process runs. A file that was replaced or deleted while it runs still
// gives its original path. Nothing when it cannot be read (another user's process, gone).
std::optional<std::filesystem::path> process_image(int pid);

// A handle on one process that stays valid when its identifier is reused. Movable, not copyable.
class ProcessWatch {
 public:
  explicit ProcessWatch(int pid);
  ProcessWatch(ProcessWatch&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  ProcessWatch& operator=(ProcessWatch&&) = delete;
  ProcessWatch(const ProcessWatch&) = delete;
  ProcessWatch& operator=(const ProcessWatch&) = delete;
  ~ProcessWatch();

  // False when the process could not be opened (it is gone, or not ours to watch).
  bool valid() const { return fd_ >= 0; }

  // Waits up to `limit` for the process to end (zero: only tests). True when it has ended.
  bool wait_end(std::chrono::milliseconds limit);

  // Ends the process at once, without letting it clean up. Never waits.
  void kill();

 private:
  int fd_ = -1;
};

// Starts a program with this process's standard handles and environment, in `cwd`. Returns its
// identifier; `wait_exit_code` then waits for its end.
std::expected<int, std::error_code> spawn_inherited(const std::vector<std::string>& argv,
                                                    const std::filesystem::path& cwd);

// Waits for a child started by spawn_inherited and gives its exit code (128 + the signal
// number after a signal); nothing when it cannot be waited for.
std::optional<int> wait_exit_code(int pid);

}  // namespace qelt::os
