// Finding, asking to quit and ending running copies of the installed agent, and replacing the
// program file they run from. The "agent" is a copy of /bin/sleep under the agent's name.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "base/control.h"
#include "os/process.h"
#include "setup/ops.h"
#include "support/loopback_listener.h"
#include "support/sandbox.h"

namespace qelt::ops {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A listening socket on 127.0.0.1 at a free port that records what one client sends.
struct Listener : test::LoopbackListener {
  std::string received;
  bool connected = false;
  std::thread thread;
  Listener() {
    // Takes one connection within 10 s and reads until the client closes or 2 s pass quietly;
    // never answers, as a frozen agent would not.
    thread = std::thread([this] {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 10'000) != 1) return;
      int c = ::accept(fd, nullptr, nullptr);
      if (c < 0) return;
      connected = true;
      char buf[256];
      for (;;) {
        pollfd q{c, POLLIN, 0};
        if (::poll(&q, 1, 2000) != 1) break;
        ssize_t n = ::recv(c, buf, sizeof buf, 0);
        if (n <= 0) break;
        received.append(buf, static_cast<std::size_t>(n));
        if (received.find("\r\n\r\n") != std::string::npos) break;
      }
      ::close(c);
    });
  }
  void stop() {
    ::shutdown(fd, SHUT_RDWR);
    if (thread.joinable()) thread.join();
  }
  ~Listener() { stop(); }
};

// A copy of /bin/sleep named `name` in `folder`, running.
std::unique_ptr<os::Child> start_agent(const fs::path& folder, const std::string& name = "qelt") {
  fs::create_directories(folder);
  fs::copy_file("/bin/sleep", folder / name, fs::copy_options::overwrite_existing);
  fs::permissions(folder / name, fs::perms::owner_all);
  auto child = os::Child::spawn({{(folder / name).string(), "60"}, folder, {}, true});
  EXPECT_TRUE(child) << child.error();
  return child ? std::move(*child) : nullptr;
}

TEST(RunningAgents, FoundByNameAndFolderEvenAfterTheirFileIsReplaced) {
  auto install = test::make_temp_dir("install");
  auto other = test::make_temp_dir("other");
  auto agent = start_agent(install);
  auto stranger = start_agent(other);
  auto differently_cased = start_agent(install, "QELT");
  ASSERT_TRUE(agent && stranger && differently_cased);
  auto found = find_running_agents(install / "qelt");
  std::sort(found.begin(), found.end());
  std::vector<int> want{agent->pid(), differently_cased->pid()};
  std::sort(want.begin(), want.end());
  EXPECT_EQ(found, want);
  // A new program file in place of the running one: the running copy is still found.
  ASSERT_TRUE(write_if_changed(install / "qelt", "#!/bin/sh\n", 0755));
  found = find_running_agents(install / "qelt");
  EXPECT_NE(std::find(found.begin(), found.end(), agent->pid()), found.end());
  EXPECT_TRUE(find_agent_windows(install / "qelt").empty());  // no display, no windows
}

TEST(QuitRunningAgent, AsksOnceThenEndsItAtTheDeadline) {
  auto install = test::make_temp_dir("install");
  auto other = test::make_temp_dir("other");
  auto agent = start_agent(install);
  auto stranger = start_agent(other);
  ASSERT_TRUE(agent && stranger);
  Listener listener;
  quit_running_agent(install / "qelt", listener.port, 300ms);
  listener.stop();
  EXPECT_EQ(listener.received, control::request_bytes(control::QUIT));
  EXPECT_EQ(listener.received.size(), 97u);
  EXPECT_TRUE(agent->wait_exit(5s).has_value());  // ended at the deadline
  EXPECT_FALSE(stranger->poll_exit().has_value());  // another folder's copy runs on
}

TEST(QuitRunningAgent, WithNoneRunningNoConnectionIsMade) {
  auto install = test::make_temp_dir("install");
  auto stranger = start_agent(test::make_temp_dir("other"));
  Listener listener;
  const auto start = std::chrono::steady_clock::now();
  quit_running_agent(install / "qelt", listener.port, 300ms);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 250ms);
  listener.stop();
  EXPECT_FALSE(listener.connected);
}

TEST(WriteIfChanged, ARunningProgramIsLeftOrReplacedWhileItRuns) {
  auto install = test::make_temp_dir("install");
  auto agent = start_agent(install);
  ASSERT_TRUE(agent);
  const fs::path path = install / "qelt";
  struct stat before{};
  ASSERT_EQ(::stat(path.c_str(), &before), 0);
  ASSERT_TRUE(write_if_changed(path, test::read_text("/bin/sleep"), 0755));  // unchanged
  struct stat after{};
  ::stat(path.c_str(), &after);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  ASSERT_TRUE(write_if_changed(path, "#!/bin/sh\nexit 0\n", 0755));  // changed: no ETXTBSY
  EXPECT_EQ(test::read_text(path), "#!/bin/sh\nexit 0\n");
  EXPECT_FALSE(agent->poll_exit().has_value());  // the process runs on
  EXPECT_FALSE(fs::exists(install / ("qelt-" + std::to_string(::getpid()) + ".old")));
}

}  // namespace
}  // namespace qelt::ops
