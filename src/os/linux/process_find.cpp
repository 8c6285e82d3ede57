/*
 * Finds processes whose command line contains a given text by scanning the numeric entries of
 * /proc and reading each one's cmdline file. It also offers a forced kill and a check for root
 * rights. The search skips the calling process, so a needle taken from its own arguments does not
 * match itself.
 */
#include "os/process_find.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace qelt::os {
namespace {

// The command line of a process, its arguments separated by NUL; empty when it cannot be read.
std::string command_line(int pid) {
  char path[32];
  std::snprintf(path, sizeof path, "/proc/%d/cmdline", pid);
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  std::string out;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    // An interrupted read is retried; any other error or the end of the file stops the loop and
    // keeps what was read so far.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

}  // namespace

std::vector<int> processes_naming(std::string_view needle) {
  std::vector<int> out;
  if (needle.empty()) return out;
  const int self = static_cast<int>(::getpid());
  DIR* dir = ::opendir("/proc");
  if (!dir) return out;
  while (dirent* e = ::readdir(dir)) {
    char* end = nullptr;
    long pid = std::strtol(e->d_name, &end, 10);
    // Names such as "self" parse to 0 or leave characters after the digits, so only all-digit
    // names are taken as pids.
    if (pid <= 0 || *end != '\0' || pid == self) continue;
    if (command_line(static_cast<int>(pid)).find(needle) != std::string::npos) out.push_back(static_cast<int>(pid));
  }
  ::closedir(dir);
  return out;
}

void kill_process(int pid) {
  if (pid > 0) ::kill(pid, SIGKILL);
}

bool running_as_admin() { return ::geteuid() == 0; }

}  // namespace qelt::os
