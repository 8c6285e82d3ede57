/*
 * Checks what App::create builds from a temporary data folder: the thread list and current thread,
 * tools left running, the autonomy store, credentials, and the fields each review fixture named by
 * QELT_REVIEW_VIEW sets. The AppStart fixture writes thread files with put_thread, starts an App
 * with start() or review(), and reads the App's shared threads back while holding its mutex. One
 * test re-runs another test of this file in child processes to check that exiting right after
 * start-up ends cleanly.
 */
#include <gtest/gtest.h>

#include <functional>

#include <sys/wait.h>

#include "app/app.h"
#include "autonomy/autonomy.h"
#include "model/account.h"
#include "model/sign_in.h"
#include "state/thread.h"
#include "support/notify_fixture.h"
#include "support/peer_process.h"
#include "support/sandbox.h"

namespace qelt::app {
namespace {

using test::read_text;
using test::write_text;

class AppStart : public test::DataDirTest {
 protected:
  // An empty API key means credentials come only from what a test writes.
  void SetUp() override {
    DataDirTest::SetUp();
    test::set_env("ANTHROPIC_API_KEY", "");
  }
  // The id is both the file name and the "id" field; items is raw JSON spliced in as given.
  void put_thread(const std::string& id, std::uint64_t updated, const std::string& items = "[]") {
    write_text(data_dir / "threads" / (id + ".json"),
               "{\"id\":\"" + id + "\",\"updated\":" + std::to_string(updated) + ",\"items\":" + items + "}");
  }
  // The shared threads are read while holding shared->mutex and copied out, so the check does not
  // race the App's own threads.
  std::vector<std::string> ids(App& app) {
    std::lock_guard lock(app.shared->mutex);
    std::vector<std::string> out;
    for (const Thread& t : app.shared->threads) out.push_back(t.id);
    return out;
  }
  std::vector<Item> items(App& app, const std::string& id) {
    std::lock_guard lock(app.shared->mutex);
    std::vector<Item> out;
    // Assumes the thread exists; items are held by pointer and copied out by value.
    for (const auto& it : app.shared->find_thread(id)->items) out.push_back(*it);
    return out;
  }
  std::unique_ptr<App> start() { return App::create(MainWindow{}); }
  std::unique_ptr<App> review(const std::string& fixture) {
    test::set_env("QELT_REVIEW_VIEW", fixture);
    return App::create(MainWindow{});
  }
};

// The threads as the directory lists them (equal `updated` keep that order).
std::vector<std::string> listing() {
  std::vector<std::string> out;
  // Reads the folder in directory order on its own, giving the tie order the App is expected to
  // keep.
  store::ThreadReader reader;
  while (auto t = reader.read_next_thread()) out.push_back(t->id);
  return out;
}

// b and c share updated 9, so their relative order comes from the directory listing instead of
// being fixed here; a, with 5, comes last.
TEST_F(AppStart, ThreadsNewestFirstAndTheNewestCurrent) {
  put_thread("a", 5);
  put_thread("b", 9);
  put_thread("c", 9);
  std::vector<std::string> equal;
  for (auto& id : listing())
    if (id != "a") equal.push_back(id);
  auto app = start();
  EXPECT_EQ(ids(*app), (std::vector<std::string>{equal[0], equal[1], "a"}));
  EXPECT_EQ(app->current_thread, equal[0]);
  EXPECT_FALSE(app->review);
  EXPECT_FALSE(app->autonomy.is_held());
}

// Tools saved as Running become Failed in the loaded items, while the file on disk still says
// Running.
TEST_F(AppStart, RunningToolsFailInMemoryOnly) {
  const std::string running = R"({"Tool":{"id":"t","name":"run_shell","what":"w","status":"Running","summary":"",)"
                              R"("detail":"","input":""}})";
  const std::string done = R"({"Tool":{"id":"u","name":"read_file","what":"w","status":"Done","summary":"",)"
                           R"("detail":"","input":""}})";
  put_thread("1", 1, "[" + running + "," + done + "," + running + "]");
  auto app = start();
  auto got = items(*app, "1");
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(std::get<item::Tool>(got[0]).status, ToolStatus::Failed);
  EXPECT_EQ(std::get<item::Tool>(got[1]).status, ToolStatus::Done);
  EXPECT_EQ(std::get<item::Tool>(got[2]).status, ToolStatus::Failed);
  EXPECT_NE(read_text(data_dir / "threads" / "1.json").find("Running"), std::string::npos);
}

TEST_F(AppStart, ReviewThreadPicksByPrefix) {
  put_thread("1764000000001", 1);
  put_thread("1764000000002", 2);
  put_thread("1765000000003", 3);
  const std::pair<std::optional<std::string>, std::string> cases[] = {
      {"1764", "1764000000002"},           // the newest of those that match
      {"99", "1765000000003"},             // none matches: the newest stays
      {"1764000000001", "1764000000001"},  // an older thread's whole id
      {"", "1765000000003"},
      {std::nullopt, "1765000000003"},
  };
  // Each case sets or unsets the variable and builds a new review App, because the prefix is read
  // at start; an empty prefix behaves like an unset one.
  for (const auto& [prefix, want] : cases) {
    if (prefix) test::set_env("QELT_REVIEW_THREAD", *prefix);
    else test::unset_env("QELT_REVIEW_THREAD");
    EXPECT_EQ(review("")->current_thread, want) << prefix.value_or("(unset)");
  }
}

// With no threads folder the App starts with an empty list and no current thread; then a file
// whose id holds "../" is skipped with a message naming the file on stderr.
TEST_F(AppStart, NoThreadsFolderAndBadIdsSkipped) {
  {
    auto app = start();
    EXPECT_TRUE(ids(*app).empty());
    EXPECT_FALSE(app->current_thread);
  }
  put_thread("1", 1);
  write_text(data_dir / "threads" / "evil.json", R"({"id":"../../x","updated":9})");
  ::testing::internal::CaptureStderr();
  auto app = review("");
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("evil.json"), std::string::npos);
  EXPECT_EQ(ids(*app), std::vector<std::string>{"1"});
  EXPECT_EQ(app->current_thread, "1");
}

// The notification rows have ids 3, 41 and 7; the written store keeps 41, the largest, not 7, the
// last.
TEST_F(AppStart, MissingAutonomyFileIsWrittenWithTheNewestNotification) {
  std::filesystem::create_directories(data_dir);
  test::write_notifications(data_dir / "notifications.db", {test::toast_row(3, "Mail", {"a"}), test::toast_row(41, "Mail", {"b"}),
                                                            test::toast_row(7, "Mail", {"c"})});
  start();
  auto saved = autonomy::read_store(read_text(data_dir / "autonomy.json"));
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(saved->last_notification, 41);
}

// With no notifications database the store starts at 0, and the database is only read, never
// created.
TEST_F(AppStart, MissingAutonomyFileWithoutNotificationsGetsZero) {
  start();
  EXPECT_FALSE(std::filesystem::exists(data_dir / "notifications.db"));  // read only: never created
  auto saved = autonomy::read_store(read_text(data_dir / "autonomy.json"));
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(saved->last_notification, 0);
}

// A process that exits right after the App started its autonomy threads: none of them may still
// read the autonomy store while exit() destroys it. The case above, run whole in processes of
// its own, 4 at a time; each must end with its own exit status, never a signal.
TEST_F(AppStart, ExitRightAfterTheStartNeverCrashes) {
  // Runs this same test binary through /proc/self/exe, filtered to the single test above.
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  const std::vector<std::string> args = {self, "--gtest_filter=AppStart.MissingAutonomyFileWithoutNotificationsGetsZero"};
  // 10 rounds of 4 children, 40 runs in all; each child is waited for and must exit with status 0,
  // otherwise the signal number or exit status and the child's log are printed, and the test stops
  // after the first failing round.
  for (int round = 0; round < 10; ++round) {
    std::vector<std::pair<int, std::filesystem::path>> children;
    for (int i = 0; i < 4; ++i) {
      auto log = data_dir / ("run-" + std::to_string(round) + "-" + std::to_string(i) + ".log");
      int pid = test::spawn_peer(args, log);
      ASSERT_GT(pid, 0);
      children.emplace_back(pid, log);
    }
    for (const auto& [pid, log] : children) {
      int status = 0;
      ASSERT_EQ(::waitpid(pid, &status, 0), pid);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
          << (WIFSIGNALED(status) ? "signal " + std::to_string(WTERMSIG(status)) : "exit status " +
              std::to_string(WEXITSTATUS(status))) << "\n" << test::read_if_present(log);
    }
    if (HasFailure()) return;
  }
}

// In review mode the autonomy store is held and reads as a default Store without creating a file;
// an unreadable file is left unchanged and stays the folder's only entry.
TEST_F(AppStart, ReviewModeTouchesNoAutonomyFile) {
  auto app = review("live");
  EXPECT_FALSE(std::filesystem::exists(data_dir / "autonomy.json"));
  EXPECT_TRUE(app->autonomy.is_held());
  EXPECT_EQ(app->autonomy.read(), autonomy::Store{});
  // One that does not read stays as it is, with nothing moved aside.
  write_text(data_dir / "autonomy.json", "{not json");
  review("own")->autonomy.read();
  EXPECT_EQ(read_text(data_dir / "autonomy.json"), "{not json");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(data_dir), {}), 1);
}

// has_credentials comes only from ANTHROPIC_API_KEY, here through .env; a saved account alone
// leaves it false.
TEST_F(AppStart, CredentialsFromTheKeyOnly) {
  EXPECT_FALSE(start()->has_credentials);
  ASSERT_TRUE(account::save_account({"https://a.test", "P", "p@x", "tok"}));
  account::reset_cache_for_tests();
  EXPECT_FALSE(review("")->has_credentials);  // a saved account is not a key
  write_text(data_dir / ".env", "ANTHROPIC_API_KEY=sk-test\n");
  EXPECT_TRUE(review("")->has_credentials);
}

// The live fixture keeps items up to the last tool, here user and tool out of four, sets that tool
// to Running, marks thread "1" as running with its activity, and saves nothing back to the file.
TEST_F(AppStart, LiveFixtureRunsTheLastToolAndDropsTheTextAfterIt) {
  put_thread("1", 1,
             R"([{"User":{"text":"go"}},{"Tool":{"id":"a","name":"run_shell","what":"w","status":"Done",)"
             R"("summary":"","detail":"","input":""}},{"Text":{"text":"x"}},{"Text":{"text":"y"}}])");
  auto app = review("live");
  auto got = items(*app, "1");
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(std::get<item::Tool>(got[1]).status, ToolStatus::Running);
  std::lock_guard lock(app->shared->mutex);
  EXPECT_EQ(app->shared->running, "1");
  EXPECT_EQ(app->shared->activity, "Running a command");
  EXPECT_NE(read_text(data_dir / "threads" / "1.json").find("\"y\""), std::string::npos);  // nothing saved
}

// With no threads the live fixture still sets the activity text but no running thread; the menu
// fixture opens the menu at 120, 160 with no target.
TEST_F(AppStart, FixturesWithoutThreads) {
  {
    auto app = review("live");
    std::lock_guard lock(app->shared->mutex);
    EXPECT_FALSE(app->shared->running);
    EXPECT_EQ(app->shared->activity, "Running a command");
  }
  auto menu = review("menu");
  EXPECT_EQ(menu->thread_menu.open, 1u);
  EXPECT_EQ(menu->thread_menu.x, 120);
  EXPECT_EQ(menu->thread_menu.y, 160);
  EXPECT_FALSE(menu->thread_menu_target);
}

// Fixture names match exactly: a different case, a trailing space, an empty or an unknown name all
// give a review App with the thread loaded as saved and nothing running.
TEST_F(AppStart, FixtureNamesAreExact) {
  put_thread("1", 1, R"([{"Text":{"text":"x"}}])");
  for (const char* name : {"Live", "live ", "", "nothing"}) {
    auto app = review(name);
    EXPECT_TRUE(app->review) << name;
    std::lock_guard lock(app->shared->mutex);
    EXPECT_FALSE(app->shared->running) << name;
    EXPECT_EQ(app->shared->threads[0].items.size(), 1u) << name;
    EXPECT_EQ(app->current_thread, "1") << name;
  }
}

// Each fixture name is paired with a check of the fields it is expected to set on a fresh review
// App.
TEST_F(AppStart, FixturesSetTheirFields) {
  put_thread("1", 1);
  struct Case {
    const char* name;
    std::function<bool(const App&)> check;
  };
  const Case cases[] = {
      {"own", [](const App& a) { return a.settings.inspector && a.inspector_tab == 1; }},
      {"memory", [](const App& a) { return a.settings.inspector && a.inspector_tab == 2; }},
      {"inspector", [](const App& a) { return a.settings.inspector && a.inspector_tab == 0; }},
      {"bare", [](const App& a) { return !a.settings.inspector; }},
      {"open", [](const App& a) { return a.summaries_open; }},
      {"mini", [](const App& a) { return a.compact_view; }},
      {"menu", [](const App& a) { return a.thread_menu.open == 1 && a.thread_menu_target == "1"; }},
      {"acct", [](const App& a) { return a.account_menu.open == 1 && a.account_menu.x == 40 && a.account_menu.y == 760; }},
      {"empty", [](const App& a) { return !a.current_thread; }},
      {"board", [](const App& a) { return a.board_page; }},
      {"changes", [](const App& a) { return a.changes_page; }},
      {"memorypage", [](const App& a) { return a.memory_page; }},
      {"signin", [](const App& a) { return !a.current_thread && !a.has_credentials; }},
  };
  for (const auto& c : cases) EXPECT_TRUE(c.check(*review(c.name))) << c.name;
  auto writing = review("writing");
  std::lock_guard lock(writing->shared->mutex);
  EXPECT_EQ(writing->shared->running, "1");
  EXPECT_EQ(writing->shared->activity, "Writing");
}

// signinwait overrides the key in .env: no current thread, no credentials, and a waiting link with
// the sample code and URL.
TEST_F(AppStart, SignInWaitShowsTheSampleCodeAndPollsNothing) {
  write_text(data_dir / ".env", "ANTHROPIC_API_KEY=sk-test\n");
  put_thread("1", 1);
  auto app = review("signinwait");
  EXPECT_FALSE(app->current_thread);
  EXPECT_FALSE(app->has_credentials);
  auto state = account::read_link_state();
  ASSERT_TRUE(std::holds_alternative<account::LinkWaiting>(state));
  EXPECT_EQ(std::get<account::LinkWaiting>(state).code, "HV2R-8TNC");
  EXPECT_EQ(std::get<account::LinkWaiting>(state).url, "https://qelt.app/link?code=HV2R-8TNC");
}

}  // namespace
}  // namespace qelt::app
