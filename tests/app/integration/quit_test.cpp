// Quitting ends every process the agent started, whole trees, and empties the process list.
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <thread>

#include "agent/app_cells.h"
#include "agent/tray_link.h"
#include "app/app.h"
#include "os/process.h"
#include "support/sandbox.h"
#include "tools/procs/procs.h"

namespace qelt::app {
namespace {

// The identifiers a started tree printed: "pids SHELL CHILD".
std::vector<int> pids_of(const std::string& output) {
  std::smatch m;
  // Searches the whole output for "pids" followed by two numbers; if no such text is found it
  // returns an empty vector, which the caller's size check of 2 then reports together with the
  // output.
  static const std::regex line(R"(pids (\d+) (\d+))");
  if (!std::regex_search(output, m, line)) return {};
  return {std::stoi(m[1]), std::stoi(m[2])};
}

bool all_gone(const std::vector<int>& pids) {
  // Polls every 20 ms for up to 10 seconds and returns true as soon as no listed pid is alive; it
  // returns false if any of them outlives the deadline.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < end) {
    bool alive = false;
    for (int p : pids) alive = alive || os::process_alive(p);
    if (!alive) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

using Quit = test::DataDirTest;

TEST_F(Quit, EndsEveryStartedTreeAndEmptiesTheList) {
  test::set_env("QELT_REVIEW_VIEW", "bare");  // no threads of the App's own
  auto app = App::create(MainWindow{});
  const auto dir = test::make_temp_dir("work");
  std::vector<int> pids;
  for (const char* name : {"one", "two"}) {
    // The shell prints its own pid ($$) and the pid of the backgrounded sleep ($!), then waits, so
    // each started tree has a parent and a child that quitting must both end.
    auto started = procs::start_process(name, "sleep 300 & echo \"pids $$ $!\"; wait", dir, "pids", 20);
    ASSERT_TRUE(started) << started.error();
    auto got = pids_of(started->output);
    ASSERT_EQ(got.size(), 2u) << started->output;
    pids.insert(pids.end(), got.begin(), got.end());
  }
  ASSERT_EQ(procs::snapshot().size(), 2u);
  for (int p : pids) EXPECT_TRUE(os::process_alive(p));

  // The flag is set before the close request; the test then expects the close to be accepted, the
  // process list to be empty right away, and all four pids gone within the polling window.
  QUITTING.store(true);
  EXPECT_TRUE(app->close_requested());
  EXPECT_TRUE(procs::snapshot().empty());
  EXPECT_TRUE(all_gone(pids));
  // Closing is also expected to leave a settings file in the data folder.
  EXPECT_TRUE(std::filesystem::exists(data_dir / "settings.json"));
}

}  // namespace
}  // namespace qelt::app
