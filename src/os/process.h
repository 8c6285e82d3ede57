// Child processes: starting a program with its output on two pipes, testing and waiting for its
// end, and ending it together with everything it started. The shell that runs the agent's
// commands is chosen here too, so portable code never names it.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace qelt::os {

// What to start. The program is looked up on the search path when it has no folder part.
struct SpawnSpec {
  std::vector<std::string> argv;                              // program and its arguments
  std::filesystem::path cwd;                                  // working folder
  std::vector<std::pair<std::string, std::string>> env_set;  // variables set on top of ours
  // Both outputs go to the null device instead of pipes, for a long-lived child whose output
  // nobody reads (an unread pipe would stall it once full).
  bool null_output = false;
};

// The argument list that runs `script` in the platform's command shell.
std::vector<std::string> shell_argv(std::string_view script);

// The read end of a child's output pipe. Owns the descriptor; movable, not copyable.
class Pipe {
 public:
  enum class Status { data, end, error, timeout };
  struct Read {
    Status status;
    std::size_t n = 0;  // bytes read when status is data
  };

  Pipe() = default;
  explicit Pipe(int fd) : fd_(fd) {}
  Pipe(Pipe&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Pipe& operator=(Pipe&& other) noexcept;
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
  ~Pipe();

  bool valid() const { return fd_ >= 0; }

  // Reads up to `size` bytes, waiting at most `timeout` (negative: no limit). An interrupted
  // read is retried.
  Read read(char* buf, std::size_t size, std::chrono::milliseconds timeout = std::chrono::milliseconds(-1));

 private:
  int fd_ = -1;
};

// A started child. It runs in a process group of its own, with standard input from the null
// device and standard output and standard error on two separate pipes (or on the null device). The child is not
// reaped before this object is dropped, so its identifier (and that of its group) cannot be
// reused while the object lives; ending the group stays safe after the child has exited.
// The test, wait and kill operations may be called from several threads at once.
class Child {
 public:
  static std::expected<std::unique_ptr<Child>, std::string> spawn(const SpawnSpec& spec);

  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  // Reaps the child when it has ended; otherwise a background thread reaps it later.
  ~Child();

  int pid() const { return pid_; }

  // Takes the output pipes over (each can be taken once; invalid with null_output).
  Pipe take_stdout() { return std::move(out_); }
  Pipe take_stderr() { return std::move(err_); }

  // Tests without waiting. Nothing: still running (or, unless `failure_ends`, the test
  // failed). Otherwise the child has ended, with its exit code (128 + the signal number for a
  // signal) or none; a failed test with `failure_ends` set counts as an end with no code.
  std::optional<std::optional<int>> poll_exit(bool failure_ends = false);

  // Waits up to `limit` for the end, woken by the end itself (no polling interval); same
  // answer as poll_exit.
  std::optional<std::optional<int>> wait_exit(std::chrono::milliseconds limit, bool failure_ends = false);

  // Asks the child alone to end (the polite signal), leaving its group to it. Never waits.
  void terminate();

  // Ends the child's whole process group and every descendant still found, whether or not
  // the child itself has already exited. Never waits.
  void kill_tree();

 private:
  Child(int pid, int pidfd, Pipe out, Pipe err)
      : pid_(pid), pidfd_(pidfd), out_(std::move(out)), err_(std::move(err)) {}

  int pid_;
  int pidfd_;  // readable once the child has ended; -1 where the system offers none
  Pipe out_;
  Pipe err_;
};

// Drains one pipe on its own thread until the pipe ends, fails or the reader is cancelled, so a
// child never blocks on a full pipe while its caller waits. What was read goes to memory, at
// most `max_bytes` of it (the rest is read and counted, not kept), or to a sink called on the
// reader's thread.
class PipeReader {
 public:
  using Sink = std::function<void(std::string_view)>;
  explicit PipeReader(Pipe pipe, std::size_t max_bytes = SIZE_MAX);
  PipeReader(Pipe pipe, Sink sink);
  PipeReader(const PipeReader&) = delete;
  PipeReader& operator=(const PipeReader&) = delete;
  ~PipeReader() { finish(); }

  bool done() const { return done_.load(); }
  // Waits until the reader is done or `deadline` has passed; true when done.
  bool wait_done(std::chrono::steady_clock::time_point deadline) const;
  // Makes the reader give up within about 50 ms, with what it has.
  void cancel() { cancel_.store(true); }
  // Joins the reader and hands over the bytes kept (nothing with a sink).
  std::string finish();
  // Bytes read but not kept for passing `max_bytes`; valid after finish.
  std::uint64_t dropped() const { return dropped_; }

 private:
  void run();

  Pipe pipe_;
  std::size_t max_bytes_ = SIZE_MAX;
  Sink sink_;
  std::string bytes_;
  std::uint64_t dropped_ = 0;
  std::atomic<bool> cancel_{false};
  std::atomic<bool> done_{false};
  mutable std::mutex done_mutex_;
  mutable std::condition_variable done_cv_;
  std::thread thread_;
};

// Waits until both readers are done or `limit` has passed; true when both are done.
bool wait_readers(const PipeReader& a, const PipeReader& b, std::chrono::milliseconds limit);

// The outcome of run_captured.
struct Captured {
  std::string out;                // standard output bytes
  std::string err;                // standard error bytes
  std::optional<int> exit_code;   // none when it could not be read or the run was ended
  bool timed_out = false;         // the run passed its limit and was ended with its tree
  bool cut = false;               // an output passed the limit and only its start was kept
};

// The most run_captured keeps of each output.
inline constexpr std::size_t CAPTURE_LIMIT = 64u << 20;

// Runs a program to its end with both outputs captured (the first `max_bytes` of each), ending
// its whole tree when it runs longer than `limit`. The error is the system's text when it
// cannot be started.
std::expected<Captured, std::string> run_captured(const SpawnSpec& spec, std::chrono::milliseconds limit,
                                                  std::size_t max_bytes = CAPTURE_LIMIT);

// True when a process with this identifier exists (for tests and checks).
bool process_alive(int pid);

// The identifiers of the processes whose process group is `pgid` (for tests and checks).
std::vector<int> group_members(int pgid);

}  // namespace qelt::os
