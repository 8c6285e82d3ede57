#include "os/process_find.h"

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

namespace qelt::os {

std::vector<int> processes_naming(std::string_view needle) {
  std::vector<int> out;
  if (needle.empty()) return out;
  const int self = static_cast<int>(::getpid());
  DIR* dir = ::opendir("/proc");
  if (!dir) return out;
  while (dirent* e = ::readdir(dir)) {
    char* end = nullptr;
    long pid = std::strtol(e->d_name, &end, 10);
    if (pid <= 0 || *end != '\0' || pid == self) continue;
    std::ifstream in(std::string("/proc/") + e->d_name + "/cmdline", std::ios::binary);
    if (!in) continue;
    std::string cmd((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (cmd.find(needle) != std::string::npos) out.push_back(static_cast<int>(pid));
  }
  ::closedir(dir);
  return out;
}

void kill_process(int pid) {
  if (pid > 0) ::kill(pid, SIGKILL);
}

bool running_as_admin() { return ::geteuid() == 0; }

}  // namespace qelt::os
