#include "tools/procs/shell.h"

#include "os/process.h"
#include "support/sandbox.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <thread>

namespace {

namespace fs = std::filesystem;
using qelt::test::make_temp_dir;
using qelt::tools::run_shell;

// The process ids a command wrote into a file, one a line.
std::vector<int> read_pids(const fs::path& file) {
  std::vector<int> pids;
  std::ifstream in(file);
  for (int p; in >> p;) pids.push_back(p);
  return pids;
}

bool all_gone(const std::vector<int>& pids) {
  for (int i = 0; i < 100; ++i) {
    bool alive = false;
    for (int p : pids) alive = alive || qelt::os::process_alive(p);
    if (!alive) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// Lines "abcdefghi" filling `bytes` between a first and a last line.
std::string flood_command(std::uint64_t bytes) {
  return fmt::format("echo BEGIN; yes abcdefghi | head -c {}; echo END", bytes);
}

TEST(RunShell, EndlessOutputKeepsMemoryBoundedAndTheSameCappedText) {
  auto dir = make_temp_dir();
  std::atomic<bool> stop{false};
  constexpr std::uint64_t small = 100'000, big = 1'073'741'820;  // both whole lines
  auto small_run = run_shell(flood_command(small), dir, 60, stop);
  ASSERT_FALSE(small_run.is_error) << small_run.summary;
  std::string small_count = fmt::format("… {} characters cut …", small + 9 - 30'000);
  ASSERT_NE(small_run.text.find(small_count), std::string::npos);
  std::string expected = small_run.text;
  expected.replace(expected.find(small_count), small_count.size(),
                   fmt::format("… {} characters cut …", big + 9 - 30'000));

  // A gibibyte under half a gibibyte of address space more than this process already maps (earlier
  // cases in this process may have left thread stacks and heap behind), in a child of its own.
  std::uint64_t mapped_pages = 0;
  std::ifstream("/proc/self/statm") >> mapped_pages;
  ASSERT_GT(mapped_pages, 0u);
  const std::uint64_t limit = mapped_pages * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE)) + (512ull << 20);
  int report[2];
  ASSERT_EQ(::pipe(report), 0);
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::close(report[0]);
    rlimit lim{limit, limit};
    ::setrlimit(RLIMIT_AS, &lim);
    std::atomic<bool> never{false};
    auto r = run_shell(flood_command(big), dir, 120, never);
    std::string verdict = r.text == expected ? "same" : r.summary + "\n" + r.text.substr(0, 300);
    (void)!::write(report[1], verdict.data(), verdict.size());
    ::_exit(0);
  }
  ::close(report[1]);
  std::string verdict;
  char buf[4096];
  for (ssize_t n; (n = ::read(report[0], buf, sizeof buf)) > 0;) verdict.append(buf, static_cast<std::size_t>(n));
  ::close(report[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the run ended the process: " << status;
  EXPECT_EQ(verdict, "same");
}

TEST(RunCaptured, KeepsTheStartOfAnOutputPastItsLimit) {
  auto dir = make_temp_dir();
  auto r = qelt::os::run_captured({qelt::os::shell_argv("head -c 3000000 /dev/zero; echo done >&2"), dir},
                                  std::chrono::seconds(60), 1'000'000);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->out, std::string(1'000'000, '\0'));
  EXPECT_EQ(r->err, "done\n");
  EXPECT_TRUE(r->cut);
  EXPECT_EQ(r->exit_code, 0);
  auto whole = qelt::os::run_captured({qelt::os::shell_argv("echo hi"), dir}, std::chrono::seconds(60));
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->out, "hi\n");
  EXPECT_FALSE(whole->cut);
}

// The end wakes every waiter at once (two threads wait on one child), the code stays readable
// after the wait, a signal's end gives 128 + its number, and a wait on a running child ends
// empty at its limit with the child still there.
TEST(ChildWait, TheEndWakesEveryWaiterAndItsCodeStays) {
  using Ended = std::optional<std::optional<int>>;
  auto dir = make_temp_dir();
  auto child = qelt::os::Child::spawn({qelt::os::shell_argv("sleep 0.3; exit 7"), dir});
  ASSERT_TRUE(child);
  qelt::os::Child& c = **child;
  EXPECT_EQ(c.wait_exit(std::chrono::milliseconds(0)), Ended());
  Ended other;
  std::thread waiter([&] { other = c.wait_exit(std::chrono::seconds(60)); });
  EXPECT_EQ(c.wait_exit(std::chrono::seconds(60), /*failure_ends=*/true), Ended(7));
  waiter.join();
  EXPECT_EQ(other, Ended(7));
  EXPECT_EQ(c.wait_exit(std::chrono::milliseconds(0)), Ended(7));

  auto endless = qelt::os::Child::spawn({qelt::os::shell_argv("exec sleep 60"), dir});
  ASSERT_TRUE(endless);
  EXPECT_EQ((*endless)->wait_exit(std::chrono::milliseconds(50)), Ended());
  EXPECT_TRUE(qelt::os::process_alive((*endless)->pid()));
  (*endless)->kill_tree();
  EXPECT_EQ((*endless)->wait_exit(std::chrono::seconds(60)), Ended(128 + SIGKILL));
}

TEST(RunShell, ExitCodesOutputAndNoOutput) {
  auto dir = make_temp_dir();
  std::atomic<bool> stop{false};
  auto ok = run_shell("true", dir, 30, stop);
  EXPECT_FALSE(ok.is_error);
  EXPECT_EQ(ok.text, "(no output)");
  EXPECT_TRUE(ok.summary.starts_with("done in ")) << ok.summary;
  EXPECT_TRUE(ok.summary.ends_with("s"));

  auto fail = run_shell("echo 'bad thing' >&2; exit 3", dir, 30, stop);
  EXPECT_TRUE(fail.is_error);
  EXPECT_EQ(fail.text, "bad thing\n\n[exit code 3]");
  EXPECT_TRUE(fail.summary.starts_with("exit 3 in ")) << fail.summary;

  // Standard error after output without a final line break is joined with one; blank
  // standard error is left out; trailing white space goes.
  auto mixed = run_shell("printf 'out'; printf 'err\\n' >&2", dir, 30, stop);
  EXPECT_EQ(mixed.text, "out\nerr");
  auto blank = run_shell("printf 'out\\n\\n'; printf '  \\n' >&2", dir, 30, stop);
  EXPECT_EQ(blank.text, "out");

  auto where = run_shell("pwd; printf '%s' \"$0\" >/dev/null", dir, 30, stop);
  EXPECT_EQ(where.text, dir.string());

  auto utf8 = run_shell("printf 'caf\\xc3\\xa9 \\xff'", dir, 30, stop);
  EXPECT_EQ(utf8.text, "café \xEF\xBF\xBD");

  auto killed = run_shell("kill -9 $$", dir, 30, stop);
  EXPECT_TRUE(killed.is_error);
  EXPECT_EQ(killed.text, "\n\n[exit code 137]");
}

TEST(RunShell, FailedExitTestCountsAsFinished) {
  // With SIGCHLD ignored the system reaps the child itself, so testing for its end fails once
  // it has gone: the command counts as finished, with no exit code, not as still running.
  auto dir = make_temp_dir();
  std::atomic<bool> stop{false};
  auto old = std::signal(SIGCHLD, SIG_IGN);
  auto start = std::chrono::steady_clock::now();
  auto r = run_shell("echo hi", dir, 30, stop);
  auto took = std::chrono::steady_clock::now() - start;
  std::signal(SIGCHLD, old);
  EXPECT_LT(took, std::chrono::seconds(10));
  EXPECT_TRUE(r.is_error);
  EXPECT_TRUE(r.summary.starts_with("exit ? in ")) << r.summary;
  EXPECT_EQ(r.text, "hi\n\n[exit code ?]");
}

TEST(RunShell, MissingFolderAndLongOutput) {
  auto dir = make_temp_dir();
  std::atomic<bool> stop{false};
  auto missing = run_shell("true", dir / "nope", 30, stop);
  EXPECT_TRUE(missing.is_error);
  EXPECT_EQ(missing.text, "The folder " + (dir / "nope").string() + " doesn't exist.");
  qelt::test::write_text(dir / "file", "");
  EXPECT_EQ(run_shell("true", dir / "file", 30, stop).text,
            "The folder " + (dir / "file").string() + " doesn't exist.");

  auto big = run_shell("head -c 40000 /dev/zero | tr '\\0' 'x'", dir, 30, stop);
  EXPECT_EQ(big.text,
            fmt::format("{}\n\n… 10000 characters cut …\n\n{}", std::string(12000, 'x'), std::string(18000, 'x')));
  auto exact = run_shell("head -c 30000 /dev/zero | tr '\\0' 'y'", dir, 30, stop);
  EXPECT_EQ(exact.text, std::string(30000, 'y'));
}

TEST(RunShell, TimeLimitEndsTheWholeTree) {
  auto dir = make_temp_dir();
  std::atomic<bool> stop{false};
  // A child in the group and a grandchild that left it both go.
  auto r = run_shell(
      "echo started; sleep 300 & echo $! > pids; setsid sleep 300 & echo $! >> pids; echo $$ >> pids; wait", dir, 1,
      stop);
  EXPECT_TRUE(r.is_error);
  EXPECT_EQ(r.summary, "timed out after 1s");
  EXPECT_EQ(r.text, "started\n\n[The command timed out after 1s and was ended.]");
  auto pids = read_pids(dir / "pids");
  ASSERT_EQ(pids.size(), 3u);
  EXPECT_TRUE(all_gone(pids));
}

TEST(RunShell, StopFlagEndsTheCommand) {
  auto dir = make_temp_dir();
  std::atomic<bool> stop{true};
  auto r = run_shell("sleep 300 & echo $! > pids; wait", dir, 30, stop);
  EXPECT_TRUE(r.is_error);
  EXPECT_EQ(r.summary, "stopped after 0s");
  EXPECT_TRUE(r.text.ends_with("[The command stopped after 0s and was ended.]")) << r.text;

  std::atomic<bool> later{false};
  std::thread setter([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    later = true;
  });
  auto start = std::chrono::steady_clock::now();
  auto r2 = run_shell("sleep 300", dir, 30, later);
  setter.join();
  EXPECT_EQ(r2.summary, "stopped after 0s");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST(RunShell, BackgroundChildHoldingThePipesDoesNotBlock) {
  auto dir = make_temp_dir();
  std::atomic<bool> stop{false};
  auto start = std::chrono::steady_clock::now();
  auto r = run_shell("echo hi; sleep 300 & echo $! > pids", dir, 60, stop,
                     {.drain = std::chrono::milliseconds(300), .after_kill = std::chrono::milliseconds(1000)});
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_FALSE(r.is_error);
  EXPECT_EQ(r.text, "hi");
  EXPECT_TRUE(all_gone(read_pids(dir / "pids")));
}

}  // namespace
