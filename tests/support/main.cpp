// The main of every test executable: isolates the process before any test runs.
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/sandbox.h"

extern char** environ;

namespace {

// No test reaches the desktop it was started from: a GUI test gets a display of its own, and
// the toolkit's trace and review switches are off unless a test sets them.
void unset_desktop() {
  std::vector<std::string> names;
  for (char** e = environ; *e; ++e) {
    std::string_view entry(*e);
    std::string name(entry.substr(0, entry.find('=')));
    if (name == "DISPLAY" || name == "DBUS_SESSION_BUS_ADDRESS" || name == "AT_SPI_BUS_ADDRESS" ||
        name.starts_with("QELT_UI_") || name.starts_with("QELT_REVIEW"))
      names.push_back(std::move(name));
  }
  for (const std::string& name : names) qelt::test::unset_env(name);
}

// Points the home, configuration, data and state folders into `base` (made here) and clears
// every credential and service address the person's environment could hold.
void isolate(const std::filesystem::path& base) {
  namespace fs = std::filesystem;
  using qelt::test::set_env;
  for (const char* sub : {"home", "data", "config", "cache", "state", "qelt"}) fs::create_directories(base / sub);
  set_env("HOME", (base / "home").string());
  set_env("XDG_DATA_HOME", (base / "data").string());
  set_env("XDG_CONFIG_HOME", (base / "config").string());
  set_env("XDG_CACHE_HOME", (base / "cache").string());
  set_env("XDG_STATE_HOME", (base / "state").string());
  set_env("QELT_DATA_DIR", (base / "qelt").string());
  // The temporary and runtime folders stay the process's own, whatever a case set them to.
  const fs::path& root = qelt::test::sandbox_root();
  set_env("TMPDIR", (root / "tmp").string());
  set_env("XDG_RUNTIME_DIR", (root / "runtime").string());
  for (const char* v : {"LOCALAPPDATA", "APPDATA", "USERPROFILE", "ANTHROPIC_API_KEY", "QELT_ACCOUNT_URL",
                        "QELT_RELAY_URL", "QELT_EMAIL", "QELT_EMAIL_PASSWORD", "QELT_EMAIL_OWNER",
                        "QELT_IMAP_HOST", "QELT_IMAP_PORT", "QELT_SMTP_HOST", "QELT_SMTP_PORT", "http_proxy", "https_proxy",
                        "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"})
    qelt::test::unset_env(v);
  set_env("QELT_NO_BROWSER", "1");
}

// A loopback port of this process's own, for its copies of the program to take as their control
// port: test runs on one computer, and the cases run each in a process of its own, never share it.
// The socket stays bound, not listening, while the process runs: nobody asking the system for a
// free port gets it meanwhile, while the program's server, which reuses the address, can listen on it.
void own_control_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t n = sizeof a;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n) == 0) {
    qelt::test::set_env("QELT_TEST_CONTROL_PORT", std::to_string(ntohs(a.sin_port)));
    return;  // held until the process ends
  }
  ::close(fd);
}

// The environment as it is when the first case starts.
std::map<std::string, std::string> environment() {
  std::map<std::string, std::string> out;
  for (char** e = environ; *e; ++e) {
    std::string_view entry(*e);
    std::size_t eq = entry.find('=');
    if (eq != std::string_view::npos) out.emplace(entry.substr(0, eq), entry.substr(eq + 1));
  }
  return out;
}

// Each case starts in fresh folders with the same environment, as if it ran in a process of
// its own, whatever ran before it in this one: what an earlier case set (PATH, a review view,
// a display of its own) is put back. The process's shared display exports itself again when
// a case asks for it.
class FreshFolders : public ::testing::EmptyTestEventListener {
 public:
  explicit FreshFolders(std::map<std::string, std::string> start) : start_(std::move(start)) {}

 private:
  void OnTestStart(const ::testing::TestInfo&) override {
    for (const auto& [name, value] : environment())
      if (!start_.contains(name)) qelt::test::unset_env(name);
    for (const auto& [name, value] : start_) {
      const char* now = std::getenv(name.c_str());
      if (!now || value != now) qelt::test::set_env(name, value);
    }
    isolate(qelt::test::make_temp_dir("case"));
  }
  std::map<std::string, std::string> start_;
};

}  // namespace

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  using qelt::test::set_env;
  unset_desktop();
  const fs::path& root = qelt::test::sandbox_root();
  for (const char* sub : {"tmp", "runtime"}) fs::create_directories(root / sub);
  fs::permissions(root / "runtime", fs::perms::owner_all, fs::perm_options::replace);
  isolate(root);
  own_control_port();

  ::testing::InitGoogleMock(&argc, argv);
  ::testing::UnitTest::GetInstance()->listeners().Append(new FreshFolders(environment()));
  int rc = RUN_ALL_TESTS();
  std::error_code ec;
  if (!std::getenv("QELT_KEEP_TEST_FILES")) fs::remove_all(root, ec);
  return rc;
}
