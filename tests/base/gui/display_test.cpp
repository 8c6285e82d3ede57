// The private display every gui test runs under: one per process, nothing left behind.
#include "support/display/test_display.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include <gtest/gtest.h>

#include "os/process.h"
#include "support/sandbox.h"

namespace {

using namespace qelt;
using namespace std::chrono_literals;

class Display : public test::DisplayTest {};

// Under a private display; when QELT_TEST_REPORT names a file, writes the display name and the
// fixture's process identifiers there (read by the test below, which runs this one twice).
TEST_F(Display, ReportsItsDisplay) {
  // The fixture must have exported the display's name as DISPLAY and a session bus address, and
  // left NO_AT_BRIDGE unset.
  const char* name = std::getenv("DISPLAY");
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(name, display->name());
  EXPECT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr);
  EXPECT_EQ(std::getenv("NO_AT_BRIDGE"), nullptr);
  if (const char* report = std::getenv("QELT_TEST_REPORT")) {
    std::ostringstream out;
    out << display->name() << "\n";
    for (int pid : display->pids()) out << pid << "\n";
    test::write_text(report, out.str());
  }
}

TEST(DisplayProcesses, TwoAtOnceGetTwoDisplaysAndLeaveNothingBehind) {
  auto dir = test::make_temp_dir("reports");
  std::vector<std::unique_ptr<os::Child>> children;
  for (int i = 0; i < 2; ++i) {
    // Runs this same test binary twice at once, filtered to the test above, each child writing its
    // report to its own file in dir.
    auto child = os::Child::spawn({{std::filesystem::read_symlink("/proc/self/exe").string(),
                                    "--gtest_filter=Display.ReportsItsDisplay"},
                                   dir,
                                   {{"QELT_TEST_REPORT", (dir / std::to_string(i)).string()}}});
    ASSERT_TRUE(child) << child.error();
    children.push_back(std::move(*child));
  }
  // Each child must end within 60 s with exit code 0.
  for (auto& c : children) EXPECT_EQ(c->wait_exit(60s), std::optional<std::optional<int>>(0));

  std::vector<std::string> names;
  std::vector<int> pids;
  for (int i = 0; i < 2; ++i) {
    std::istringstream in(test::read_text(dir / std::to_string(i)));
    std::string name;
    in >> name;
    names.push_back(name);
    // The rest of each report lists the fixture's process ids.
    for (int pid; in >> pid;) pids.push_back(pid);
  }
  EXPECT_NE(names[0], names[1]);
  EXPECT_GE(pids.size(), 6u);  // server, bus and window manager each
  // Once the children have exited, every process their displays started must be gone.
  for (int pid : pids) EXPECT_FALSE(os::process_alive(pid)) << pid;
}

TEST(DisplayProcesses, StopsTheAccessibilityBusToo) {
  // With accessibility on, four processes are reported, one more than the three counted per
  // display above.
  auto started = test::TestDisplay::start({.accessibility = true});
  ASSERT_TRUE(started) << started.error();
  std::vector<int> pids = (*started)->pids();
  ASSERT_EQ(pids.size(), 4u);
  (*started)->stop();
  for (int pid : pids) {
    EXPECT_FALSE(os::process_alive(pid)) << pid;
    EXPECT_TRUE(os::group_members(pid).empty()) << pid;  // the buses it started are gone too
  }
}

TEST(WithDisplay, RunsTheCommandUnderADisplayAndPassesItsExitCodeOn) {
  std::string script = QELT_SOURCE_DIR;
  script += "/scripts/with-display";
  auto run = [&](std::vector<std::string> argv) {
    argv.insert(argv.begin(), script);
    // DISPLAY :999 is passed in so the last command can see the script replaced it.
    auto r = os::run_captured({argv, test::sandbox_root(), {{"DISPLAY", ":999"}}}, 60s);
    EXPECT_TRUE(r) << r.error();
    return r ? r->exit_code : std::nullopt;
  };
  EXPECT_NE(run({"false"}), std::optional<int>(0));
  EXPECT_EQ(run({"sh", "-c", "exit 3"}), std::optional<int>(3));
  // The script must set a DISPLAY of its own and run a window manager that the root window points
  // to.
  EXPECT_EQ(run({"sh", "-c", "test \"$DISPLAY\" != :999 && xprop -root _NET_SUPPORTING_WM_CHECK | grep -q window"}),
            std::optional<int>(0));
}

}  // namespace
