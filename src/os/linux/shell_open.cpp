#include "os/shell_open.h"

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <fcntl.h>
#include <memory>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "os/env.h"

extern char** environ;

namespace qelt::os {
namespace {

// Spawns argv in a new session with its standard streams on the null device; the pid or -errno.
pid_t spawn_detached(const std::string& program, std::vector<std::string> args, bool search,
                     const std::optional<std::filesystem::path>& folder = std::nullopt) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  if (folder) posix_spawn_file_actions_addchdir_np(&actions, folder->c_str());
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  pid_t pid = 0;
  int rc = search ? posix_spawnp(&pid, program.c_str(), &actions, &attr, argv.data(), environ)
                  : posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -rc;
}

// The child's exit status once it has ended, handed from its reaper thread to a waiter.
struct Exit {
  std::mutex lock;
  std::condition_variable cv;
  std::optional<int> code;
};

// Reaps the child on a thread of its own, so it never lingers as a zombie however long it runs.
std::shared_ptr<Exit> reap(pid_t pid) {
  auto exit = std::make_shared<Exit>();
  std::thread([pid, exit] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    std::lock_guard guard(exit->lock);
    exit->code = WIFEXITED(status) ? WEXITSTATUS(status) : 1;
    exit->cv.notify_all();
  }).detach();
  return exit;
}

bool is_executable_file(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

int shell_open(std::string_view target, std::chrono::milliseconds wait) {
  pid_t pid = spawn_detached("xdg-open", {std::string(target)}, true);
  if (pid < 0) return 127;
  auto exit = reap(pid);
  std::unique_lock guard(exit->lock);
  if (!exit->cv.wait_for(guard, wait, [&] { return exit->code.has_value(); })) return 0;
  return *exit->code;
}

std::optional<std::filesystem::path> find_program(std::string_view target) {
  const std::string name(target);
  if (name.empty()) return std::nullopt;
  if (name.find('/') != std::string::npos) {
    if (is_executable_file(name)) return std::filesystem::path(name);
    return std::nullopt;
  }
  const std::string path = get_env("PATH").value_or("/usr/local/bin:/usr/bin:/bin");
  for (std::size_t from = 0; from <= path.size();) {
    std::size_t colon = path.find(':', from);
    if (colon == std::string::npos) colon = path.size();
    const std::string dir = path.substr(from, colon - from);
    // An empty entry would mean the current folder; a bare name never runs from there.
    if (!dir.empty() && dir[0] == '/' && is_executable_file(dir + "/" + name)) return std::filesystem::path(dir) / name;
    from = colon + 1;
  }
  return std::nullopt;
}

int start_program(const std::filesystem::path& program, const std::vector<std::string>& args,
                  const std::optional<std::filesystem::path>& folder) {
  pid_t pid = spawn_detached(program.string(), args, false, folder);
  if (pid < 0) return -pid;
  (void)reap(pid);
  return 0;
}

}  // namespace qelt::os
