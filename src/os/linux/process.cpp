/*
 * Starts child programs with posix_spawnp, each in a process group of its own, with input from
 * /dev/null and output either piped back or discarded, and tracks them through Child. Child keeps
 * the pid, a pidfd when the kernel gives one, and the read ends of the pipes; exit checks leave
 * the child unreaped and the destructor reaps it. Tree and group queries read /proc snapshots, so
 * processes that start or end during a scan may be missed.
 */
#include "os/process.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <sstream>
#include <thread>

extern char** environ;

namespace qelt::os {
namespace {

struct ProcStat {
  int pid = 0;
  int ppid = 0;
  int pgid = 0;
  char state = '?';
};

// Reads /proc/<pid>/stat; the command name may hold spaces and parentheses, so the fields
// are taken after the last ')'.
std::optional<ProcStat> read_stat(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  if (!in) return std::nullopt;
  std::string line;
  std::getline(in, line);
  auto close = line.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream rest(line.substr(close + 1));
  ProcStat st;
  st.pid = pid;
  // The first fields after the last ')' are state, parent id and group id: "42 (a) b) S 1 42 ..."
  // gives state S, parent 1, group 42.
  rest >> st.state >> st.ppid >> st.pgid;
  if (!rest) return std::nullopt;
  return st;
}

std::vector<ProcStat> all_processes() {
  std::vector<ProcStat> out;
  DIR* dir = ::opendir("/proc");
  if (!dir) return out;
  while (dirent* e = ::readdir(dir)) {
    char* end = nullptr;
    long pid = std::strtol(e->d_name, &end, 10);
    // Only all-digit names are processes; a process that ends before its stat is read is left out.
    if (pid <= 0 || *end != '\0') continue;
    if (auto st = read_stat(static_cast<int>(pid))) out.push_back(*st);
  }
  ::closedir(dir);
  return out;
}

// Every process below `root` in the parent tree (not `root` itself).
std::vector<int> descendants(int root) {
  std::multimap<int, int> children;
  // A snapshot map from parent to children is walked depth first: root 10 with child 11, whose
  // child is 12, gives 11 and 12.
  for (const auto& p : all_processes()) children.emplace(p.ppid, p.pid);
  std::vector<int> out;
  std::vector<int> todo{root};
  while (!todo.empty()) {
    int at = todo.back();
    todo.pop_back();
    auto [lo, hi] = children.equal_range(at);
    for (auto it = lo; it != hi; ++it) {
      out.push_back(it->second);
      todo.push_back(it->second);
    }
  }
  return out;
}

std::optional<int> code_of(const siginfo_t& info) {
  switch (info.si_code) {
    case CLD_EXITED: return info.si_status;
    case CLD_KILLED:
    // A death by signal reads as 128 plus its number, as a shell reports it: SIGKILL (9) gives
    // 137; stop and continue codes give nothing.
    case CLD_DUMPED: return 128 + info.si_status;
    default: return std::nullopt;
  }
}

}  // namespace

std::vector<std::string> shell_argv(std::string_view script) {
  // bash is looked up through PATH when spawned.
  return {"bash", "-c", std::string(script)};
}

Pipe& Pipe::operator=(Pipe&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

Pipe::~Pipe() {
  if (fd_ >= 0) ::close(fd_);
}

Pipe::Read Pipe::read(char* buf, std::size_t size, std::chrono::milliseconds timeout) {
  if (fd_ < 0) return {Status::error};
  // A negative timeout skips poll and blocks in read until data or end; zero only checks readiness
  // once.
  if (timeout.count() >= 0) {
    pollfd p{fd_, POLLIN, 0};
    for (;;) {
      int r = ::poll(&p, 1, static_cast<int>(timeout.count()));
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) return {Status::error};
      if (r == 0) return {Status::timeout};
      break;
    }
  }
  for (;;) {
    ssize_t n = ::read(fd_, buf, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return {Status::error};
    if (n == 0) return {Status::end};
    return {Status::data, static_cast<std::size_t>(n)};
  }
}

std::expected<std::unique_ptr<Child>, std::string> Child::spawn(const SpawnSpec& spec) {
  if (spec.argv.empty()) return std::unexpected(std::string("no program given"));
  int out[2] = {-1, -1}, err[2] = {-1, -1};
  if (!spec.null_output) {
    // Both pipes are close-on-exec; dup2 in the child clears that flag on fds 1 and 2 only, so
    // other spawned programs do not inherit these ends.
    if (::pipe2(out, O_CLOEXEC) != 0) return std::unexpected(std::string(std::strerror(errno)));
    if (::pipe2(err, O_CLOEXEC) != 0) {
      int e = errno;
      ::close(out[0]);
      ::close(out[1]);
      return std::unexpected(std::string(std::strerror(e)));
    }
  }
  auto close_fd = [](int fd) {
    if (fd >= 0) ::close(fd);
  };

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // With null_output, stdout opens /dev/null and stderr is a copy of it.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (spec.null_output) {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
  } else {
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  }
  if (!spec.cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, spec.cwd.c_str());

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGTERM);
  sigaddset(&defaults, SIGCHLD);
  // The child starts with no blocked signals and with SIGPIPE, SIGINT, SIGTERM and SIGCHLD at
  // their defaults, whatever this process set.
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  // Group 0 makes the child lead a new group whose id is its pid, which kill_tree relies on when
  // it signals -pid_.
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  // The environment: ours, with the requested variables replaced or added.
  std::vector<std::string> env_text;
  for (char** e = environ; e && *e; ++e) {
    std::string_view kv(*e);
    bool replaced = false;
    for (const auto& [k, v] : spec.env_set)
      if (kv.size() > k.size() && kv.substr(0, k.size()) == k && kv[k.size()] == '=') replaced = true;
    if (!replaced) env_text.emplace_back(kv);
  }
  for (const auto& [k, v] : spec.env_set) env_text.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& s : env_text) envp.push_back(s.data());
  envp.push_back(nullptr);

  std::vector<std::string> args = spec.argv;
  std::vector<char*> argv;
  for (auto& s : args) argv.push_back(s.data());
  argv.push_back(nullptr);

  pid_t pid = 0;
  int rc = ::posix_spawnp(&pid, argv[0], &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // The parent drops its write ends so a read sees end once everything holding the child's output
  // has closed it.
  close_fd(out[1]);
  close_fd(err[1]);
  if (rc != 0) {
    close_fd(out[0]);
    close_fd(err[0]);
    return std::unexpected(std::string(std::strerror(rc)));
  }
  // A descriptor that polls readable once the child ends, so waits need no polling interval.
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  // When pidfd_open fails the descriptor is -1 and wait_exit falls back to short sleeps.
  if (pidfd >= 0) ::fcntl(pidfd, F_SETFD, FD_CLOEXEC);
  return std::unique_ptr<Child>(new Child(pid, pidfd, Pipe(out[0]), Pipe(err[0])));
}

Child::~Child() {
  if (pidfd_ >= 0) ::close(pidfd_);
  siginfo_t info{};
  // waitid reaps a child that has ended; si_pid stays 0 while it still runs.
  if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG) == 0 && info.si_pid == pid_) return;
  // Still running: reap it whenever it ends, so no zombie stays behind.
  int pid = pid_;
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

std::optional<std::optional<int>> Child::poll_exit(bool failure_ends) {
  siginfo_t info{};
  // WNOWAIT leaves the child unreaped so later checks and the destructor still see it. The outer
  // nothing means still running; an inner nothing means it ended without a code or, with
  // failure_ends, that waitid failed for a reason other than EINTR.
  if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
    if (failure_ends && errno != EINTR) return std::optional<int>();
    return std::nullopt;
  }
  if (info.si_pid != pid_) return std::nullopt;
  return code_of(info);
}

std::optional<std::optional<int>> Child::wait_exit(std::chrono::milliseconds limit, bool failure_ends) {
  using namespace std::chrono;
  auto deadline = steady_clock::now() + limit;
  for (;;) {
    if (auto done = poll_exit(failure_ends)) return done;
    auto now = steady_clock::now();
    if (now >= deadline) return std::nullopt;
    auto left = ceil<milliseconds>(deadline - now);
    if (pidfd_ >= 0) {
      pollfd p{pidfd_, POLLIN, 0};
      // Each poll is capped at 60000 ms so the count fits an int; the loop then recomputes what is
      // left.
      int r = ::poll(&p, 1, static_cast<int>(std::min<milliseconds::rep>(left.count(), 60000)));
      if (r == 0 || (r < 0 && errno == EINTR)) continue;
      if (r > 0)
        if (auto done = poll_exit(failure_ends)) return done;
    }
    // No descriptor to wait on, or it says ended while the test cannot tell: look again shortly.
    std::this_thread::sleep_for(std::min(left, milliseconds(10)));
  }
}

// Only the child itself gets SIGTERM, not its group.
void Child::terminate() { ::kill(pid_, SIGTERM); }

void Child::kill_tree() {
  // Descendants first found through the parent tree, so that those which left the group are
  // ended too; then the whole group, which also holds what was orphaned after the child ended.
  std::vector<int> below = descendants(pid_);
  ::kill(-pid_, SIGKILL);
  ::kill(pid_, SIGKILL);
  for (int p : below) ::kill(p, SIGKILL);
}

bool process_alive(int pid) {
  auto st = read_stat(pid);
  // A zombie (Z) or dead (X) process counts as gone, as does one whose stat cannot be read.
  return st && st->state != 'Z' && st->state != 'X';
}

std::vector<int> group_members(int pgid) {
  std::vector<int> out;
  for (const auto& p : all_processes())
    if (p.pgid == pgid && p.state != 'Z' && p.state != 'X') out.push_back(p.pid);
  return out;
}

}  // namespace qelt::os
