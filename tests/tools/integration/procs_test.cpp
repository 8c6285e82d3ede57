/*
 * Tests for the background process registry. start_process runs a shell command in a folder and
 * waits up to a limit for an address, a ready pattern or the process's exit. describe_start and
 * list_processes turn the result into text, process_output hands out windows of the buffered
 * lines, and stop_process and stop_all end the process trees. Each test stops what it started,
 * because the registry outlives a single test. The helpers poll with short sleeps because the
 * children write their files at their own pace.
 */
#include "tools/procs/procs.h"

#include "os/process.h"
#include "support/sandbox.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace qelt::procs;
using qelt::test::make_temp_dir;
using qelt::test::write_text;

// Takes a fresh snapshot and looks for the row by id; nullopt once the process has been removed.
std::optional<ProcessRow> row_of(std::uint32_t id) {
  for (auto& r : snapshot())
    if (r.id == id) return r;
  return std::nullopt;
}

// Polls up to 200 times at 20 ms, about 4 s, until the file yields at least one pid; it returns
// empty if none appear.
std::vector<int> read_pids(const fs::path& file) {
  std::vector<int> pids;
  for (int i = 0; i < 200 && pids.empty(); ++i) {
    std::ifstream in(file);
    for (int p; in >> p;) pids.push_back(p);
    if (pids.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return pids;
}

// Polls up to 150 times at 20 ms, 3 s in all, until none of the pids is alive; false if one still
// is.
bool all_gone(const std::vector<int>& pids) {
  for (int i = 0; i < 150; ++i) {
    bool alive = false;
    for (int p : pids) alive = alive || qelt::os::process_alive(p);
    if (!alive) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

TEST(StartProcess, DevServerAddressEndsTheWaitAndIsNormalised) {
  auto dir = make_temp_dir();
  write_text(dir / "serve.sh", "echo 'starting'\necho '  Local:   http://0.0.0.0:5173.'\necho 'again http://0.0.0.0:5173'\nexec sleep 300\n");
  auto start = std::chrono::steady_clock::now();
  auto r = start_process("dev", "bash serve.sh", dir, std::nullopt, 20);
  ASSERT_TRUE(r) << r.error();
  // The wait limit passed is 20, so returning in under 5 s shows the address ended the wait.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_EQ(r->urls, std::vector<std::string>{"http://localhost:5173"});
  auto shown = describe_start(*r, "dev");
  EXPECT_EQ(shown.summary, "http://localhost:5173");
  EXPECT_TRUE(shown.text.starts_with(fmt::format("Process {} (dev) is running. URLs: http://localhost:5173\n\n", r->id)))
      << shown.text;
  auto row = row_of(r->id);
  ASSERT_TRUE(row);
  EXPECT_TRUE(row->running);
  EXPECT_EQ(row->url, "http://localhost:5173");
  // A process that has only just started shows "running 0 min".
  EXPECT_TRUE(list_processes().find(fmt::format("{}: dev — `bash serve.sh` in {} — http://localhost:5173 (running 0 min)",
                                                r->id, dir.string())) != std::string::npos)
      << list_processes();

  EXPECT_EQ(*stop_process(r->id), fmt::format("Stopped dev ({}).", r->id));
  // Stopping removes the entry, so a second stop and a later output request both report that there
  // is no such process.
  EXPECT_EQ(stop_process(r->id).error(), fmt::format("No process {}.", r->id));
  EXPECT_EQ(process_output(r->id, std::nullopt, std::nullopt).error(),
            fmt::format("No process {}. list_processes shows them.", r->id));
  auto next = start_process("n", "true", dir, std::nullopt, 1);
  ASSERT_TRUE(next);
  // Ids keep rising after a removal, so a stopped process's id is not handed out again.
  EXPECT_GT(next->id, r->id);
  (void)stop_process(next->id);
}

TEST(StartProcess, ReadyPatternAndQuickExit) {
  auto dir = make_temp_dir();
  // The pattern "listening" matches "Now LISTENING", so the match ignores case. The address
  // printed earlier doesn't end the wait, because the output must reach the later line.
  auto r = start_process("srv", "echo 'at http://localhost:1234'; sleep 0.5; echo 'Now LISTENING'; exec sleep 300", dir,
                         std::string("listening"), 20);
  ASSERT_TRUE(r);
  EXPECT_NE(r->output.find("Now LISTENING"), std::string::npos);
  (void)stop_process(r->id);

  // An invalid ready pattern is dropped: the address ends the wait.
  auto start = std::chrono::steady_clock::now();
  // "(oops" is not a valid regular expression.
  auto bad = start_process("srv", "echo 'at http://localhost:1234'; exec sleep 300", dir, std::string("(oops"), 20);
  ASSERT_TRUE(bad);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  (void)stop_process(bad->id);

  auto quick = start_process("q", "echo bye; exit 4", dir, std::nullopt, 20);
  ASSERT_TRUE(quick);
  // The command exits before the wait ends, and its output "bye" comes back without the trailing
  // line feed.
  EXPECT_EQ(quick->output, "bye");
  auto shown = describe_start(*quick, "q");
  EXPECT_EQ(shown.summary, "exited");
  EXPECT_TRUE(shown.text.starts_with(fmt::format("Process {} (q) already exited.\n\nbye", quick->id)));
  EXPECT_NE(list_processes().find(fmt::format("{}: q — `echo bye; exit 4` in {} (exited 4)", quick->id, dir.string())),
            std::string::npos);
  // The output already shown by the start counts as seen, so this first request reports 0 new
  // lines but still shows "bye".
  EXPECT_EQ(*process_output(quick->id, std::nullopt, std::nullopt),
            "q (echo bye; exit 4), exited with code 4. 0 new lines since you last looked.\n\nbye");
  (void)stop_process(quick->id);

  // "\r" goes only as part of a "\r\n" break; a last line without "\n" is kept whole.
  auto cr = start_process("cr", "printf 'a\\r\\nb\\r'", dir, std::nullopt, 20);
  ASSERT_TRUE(cr);
  // "a\r\n" becomes "a\n", while the unterminated "b\r" is kept whole.
  EXPECT_EQ(cr->output, "a\nb\r");
  (void)stop_process(cr->id);

  EXPECT_EQ(start_process("x", "true", dir / "missing", std::nullopt, 1).error(),
            "The folder " + (dir / "missing").string() + " doesn't exist.");
}

TEST(StartProcess, FloodKeepsTheLastLinesAndHandsOutWindows) {
  auto dir = make_temp_dir();
  // With a wait limit of 1 the start returns during "sleep 2", before the flood.
  auto r = start_process("flood", "echo first; sleep 2; seq 1 5000; echo done > marker; exec sleep 300", dir,
                         std::nullopt, 1);
  ASSERT_TRUE(r);
  // Waits up to 6 s for the marker, then 300 ms more so the watcher reads the rest.
  for (int i = 0; i < 300 && !fs::exists(dir / "marker"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  auto out = process_output(r->id, std::nullopt, std::nullopt);
  ASSERT_TRUE(out);
  std::string head = "flood (echo first; sleep 2; seq 1 5000; echo done > marker; exec sleep 300), still running. "
                     "4000 new lines since you last looked.\n\n";
  ASSERT_TRUE(out->starts_with(head)) << out->substr(0, 200);
  std::string body = out->substr(head.size());
  // The default window is the last 400 lines: 4601 through 5000.
  EXPECT_TRUE(body.starts_with("4601\n")) << body.substr(0, 20);
  EXPECT_TRUE(body.ends_with("\n5000"));
  // Nothing new: the last line again; one line exactly: "line".
  auto again = process_output(r->id, std::nullopt, std::nullopt);
  EXPECT_TRUE(again->ends_with("0 new lines since you last looked.\n\n5000")) << *again;
  EXPECT_TRUE(process_output(r->id, 0, std::nullopt)->ends_with("\n\n(no output)"));
  // The window of 3 lines is 4998, 4999 and 5000, and the pattern then drops 5000, so the window
  // is taken before the filter.
  EXPECT_TRUE(process_output(r->id, 3, std::string("49[89]"))->ends_with("\n\n4998\n4999"));
  (void)stop_process(r->id);
}

TEST(StartProcess, OutputWithoutLineFeedsIsCutIntoBoundedLines) {
  // Each ends in one run of 16,960 bytes without a line feed: one full line and 576 bytes, then
  // "end"; the second sends it in two writes, the line feed with the second.
  const char* commands[] = {
      "head -c 1000000 /dev/zero | tr '\\0' 'z'; echo; echo end; exec sleep 300",
      "head -c 16000 /dev/zero | tr '\\0' 'z'; sleep 0.5; s=$(head -c 960 /dev/zero | tr '\\0' 'z'); "
      "printf '%s\\nend\\n' \"$s\"; exec sleep 300",
  };
  for (const char* command : commands) {
    SCOPED_TRACE(command);
    auto dir = make_temp_dir();
    auto r = start_process("long", command, dir, std::nullopt, 1);
    ASSERT_TRUE(r);
    // 1,000,000 = 61 × 16,384 + 576, and 16,000 + 960 = 16,384 + 576. In both cases the last three
    // lines are one of LINE_BYTES, one of 576 bytes, then "end".
    std::string want = "\n\n" + std::string(LINE_BYTES, 'z') + "\n" + std::string(576, 'z') + "\nend";
    std::string out;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Polls for up to 60 s, because the watcher may still be reading when "end" is not yet in the
    // window.
    while (!out.ends_with("end") && std::chrono::steady_clock::now() < deadline) {
      out = process_output(r->id, 3, std::nullopt).value_or("");
      if (!out.ends_with("end")) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(out.ends_with(want)) << out.substr(0, 200) << " … " << out.size();
    (void)stop_process(r->id);
  }
}

TEST(StartProcess, InvalidUtf8DoesNotStopTheWatcher) {
  auto dir = make_temp_dir();
  // Far more than a pipe holds comes after the bad line; the process ends only if it is read.
  auto r = start_process("bytes",
                         "printf 'bad \\xff line\\n'; head -c 300000 /dev/zero | tr '\\0' 'z' | fold -w 100; echo; "
                         "printf 'tail \\xfe\\n'; echo finished > marker; exec sleep 300",
                         dir, std::nullopt, 1);
  ASSERT_TRUE(r);
  for (int i = 0; i < 250 && !fs::exists(dir / "marker"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_TRUE(fs::exists(dir / "marker"));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  // The last 2 lines are the final 100-byte line from fold (the echo ends it) and "tail " with the
  // 0xFE byte replaced by U+FFFD, which is EF BF BD.
  auto out = process_output(r->id, 2, std::nullopt);
  ASSERT_TRUE(out);
  EXPECT_TRUE(out->ends_with("\n\n" + std::string(100, 'z') + "\ntail \xEF\xBF\xBD")) << *out;
  (void)stop_process(r->id);
}

TEST(StartProcess, StopEndsWhatTheProcessSpawnedEvenAfterItExited) {
  auto dir = make_temp_dir();
  // The shell exits at once and leaves a sleep behind. The row shows not running, yet stop_process
  // must still end the sleep.
  auto r = start_process("spawner", "sleep 300 > /dev/null 2>&1 & echo $! > pids; exit 0", dir, std::nullopt, 1);
  ASSERT_TRUE(r);
  auto pids = read_pids(dir / "pids");
  ASSERT_EQ(pids.size(), 1u);
  ASSERT_TRUE(qelt::os::process_alive(pids[0]));
  auto row = row_of(r->id);
  ASSERT_TRUE(row);
  EXPECT_FALSE(row->running);
  EXPECT_TRUE(stop_process(r->id));
  EXPECT_TRUE(all_gone(pids));
}

TEST(StartProcess, StopAllEndsEveryTreeAndEmptiesTheRegistry) {
  auto dir = make_temp_dir();
  // a keeps running and b exits; each leaves one background sleep whose pid is in its file.
  auto a = start_process("a", "sleep 300 & echo $! > a; exec sleep 300", dir, std::nullopt, 1);
  auto b = start_process("b", "sleep 300 & echo $! > b; exit 0", dir, std::nullopt, 1);
  ASSERT_TRUE(a && b);
  auto pids = read_pids(dir / "a");
  auto more = read_pids(dir / "b");
  pids.insert(pids.end(), more.begin(), more.end());
  // A process still in its start wait is ended too.
  std::thread starting([&] {
    auto c = start_process("c", "echo $$ > c; exec sleep 300", dir, std::nullopt, 30);
    (void)c;
  });
  // After exec, $$ is the sleep's own pid.
  auto c_pids = read_pids(dir / "c");
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  stop_all();
  EXPECT_TRUE(all_gone(pids));
  EXPECT_TRUE(all_gone(c_pids));
  // Joined only after stop_all, so c's start has returned before the registry is checked.
  starting.join();
  stop_all();
  EXPECT_EQ(list_processes(), "No processes running.");
}

}  // namespace
