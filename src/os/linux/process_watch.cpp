/*
 * Lists and inspects Linux processes through /proc, watches one process through a pidfd, and
 * starts and reaps child programs with posix_spawn and waitpid. ProcessWatch opens the pidfd when
 * it is built, so wait_end and kill act on that process even if its pid is later reused. A watch
 * whose pidfd could not be opened reports the process as ended at once, and its kill does nothing.
 * spawn_inherited hands its child the caller's environment and open streams, and wait_exit_code
 * collects the child's status.
 */
#include "os/process_watch.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

extern char** environ;

namespace qelt::os {
namespace {

std::error_code error_of(int err) { return {err, std::generic_category()}; }

std::vector<char*> c_argv(const std::vector<std::string>& argv) {
  std::vector<char*> out;
  for (const auto& a : argv) out.push_back(const_cast<char*>(a.c_str()));
  out.push_back(nullptr);
  return out;
}

}  // namespace

int current_process_id() { return static_cast<int>(::getpid()); }

std::vector<int> all_processes() {
  std::vector<int> out;
  DIR* d = ::opendir("/proc");
  if (!d) return out;
  while (dirent* e = ::readdir(d)) {
    char* end = nullptr;
    long pid = std::strtol(e->d_name, &end, 10);
    // end != d_name rejects names with no digits, and the INT_MAX bound keeps the narrowing cast
    // exact.
    if (end != e->d_name && *end == '\0' && pid > 0 && pid <= INT_MAX) out.push_back(static_cast<int>(pid));
  }
  ::closedir(d);
  return out;
}

std::optional<std::filesystem::path> process_image(int pid) {
  if (pid <= 0) return std::nullopt;
  char buf[PATH_MAX];
  const std::string link = "/proc/" + std::to_string(pid) + "/exe";
  const ssize_t n = ::readlink(link.c_str(), buf, sizeof buf - 1);
  if (n <= 0) return std::nullopt;
  std::string path(buf, static_cast<std::size_t>(n));
  constexpr std::string_view deleted = " (deleted)";
  // The kernel appends " (deleted)" to the link once the executable has been removed; stripping it
  // gives the path the process ran from, e.g. "/usr/bin/x (deleted)" becomes "/usr/bin/x".
  if (path.ends_with(deleted)) path.resize(path.size() - deleted.size());
  return std::filesystem::path(path);
}

ProcessWatch::ProcessWatch(int pid) {
  if (pid > 0) fd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (fd_ < 0) fd_ = -1;
}

ProcessWatch::~ProcessWatch() {
  if (fd_ >= 0) ::close(fd_);
}

bool ProcessWatch::wait_end(std::chrono::milliseconds limit) {
  if (fd_ < 0) return true;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd p{fd_, POLLIN, 0};
    // The remaining time is clamped at zero, so a deadline already passed still polls once without
    // blocking; POLLIN on a pidfd means the process has ended.
    int rc = ::poll(&p, 1, static_cast<int>(std::max<std::int64_t>(0, left.count())));
    if (rc > 0) return true;
    if (rc == 0) return false;
    if (errno != EINTR) return false;
  }
}

void ProcessWatch::kill() {
  if (fd_ >= 0) ::syscall(SYS_pidfd_send_signal, fd_, SIGKILL, nullptr, 0);
}

std::expected<int, std::error_code> spawn_inherited(const std::vector<std::string>& argv,
                                                    const std::filesystem::path& cwd) {
  if (argv.empty()) return std::unexpected(error_of(EINVAL));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  auto args = c_argv(argv);
  pid_t pid = 0;
  int rc = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return std::unexpected(error_of(rc));
  return static_cast<int>(pid);
}

std::optional<int> wait_exit_code(int pid) {
  int status = 0;
  for (;;) {
    pid_t r = ::waitpid(pid, &status, 0);
    if (r == pid) break;
    if (r < 0 && errno == EINTR) continue;
    return std::nullopt;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // A death by signal is reported shell-style, e.g. SIGKILL (9) gives 128 + 9 = 137.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return std::nullopt;
}

}  // namespace qelt::os
