/*
 * Tests thread files under data_dir/threads. Text comes from Thread::to_json or store::begin_save,
 * and a PendingSave writes it through a ".tmp" file beside the target. store::read_thread,
 * ThreadReader and load_all_threads read it back. The cases cover the exact compact layout, the
 * defaults and refusals of the reader, when a thread is worth saving, clock-based id allocation,
 * load order and skipping of bad files, and saves that are interrupted, killed, raced, or given an
 * id that could leave the folder.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <iterator>
#include <thread>
#include <sys/wait.h>
#include <unistd.h>

#include "os/files.h"
#include "state/clock.h"
#include "state/thread.h"
#include "support/sandbox.h"

namespace qelt {
namespace {

using test::read_text;
using test::write_text;

class ThreadFiles : public test::DataDirTest {
 protected:
  // Thread files live in the "threads" subfolder of data_dir.
  std::filesystem::path threads() const { return data_dir / "threads"; }
};

// The sample covers each item kind, a capture, usage with fractional amounts, and text needing
// escapes (quote, newline, tab) or holding non-ASCII.
Thread sample_thread() {
  Thread t;
  t.id = "1764579600000";
  t.title = "Fix the \"build\"";
  t.created = 1764579600000;
  t.updated = 1764579700000;
  t.workdir = "/home/p/code é";
  t.today = "2025-12-01";
  t.messages.push_back(*json::parse(R"({"role":"user","content":[{"type":"text","text":"hi\n"}]})"));
  t.items = {item::User{"hi"}, item::Thinking{"hmm"}, item::Text{"tab\there"},
             item::Tool{"toolu_1", "read_file", "read a.txt", ToolStatus::Done, "12 lines", "x", R"({"path":"a.txt"})"},
             item::Notice{"Stopped.", false}};
  t.usage = Usage{10, 20, 3, 4, 1, 0.0375, 37, 1.5};
  t.captures.push_back(Capture{"https://e.com", "E", CapturePurpose::Check, 5, {"/tmp/a.png"}, {"#fff"}, {"Inter"}});
  t.memo = "facts";
  return t;
}

// The exact bytes pin down field order, the absence of whitespace, the Tool input stored as a JSON
// string, and é written raw rather than escaped.
TEST_F(ThreadFiles, WritesExactCompactJsonAndReadsItBack) {
  Thread t = sample_thread();
  auto text = t.to_json();
  ASSERT_TRUE(text);
  EXPECT_EQ(*text,
            R"({"id":"1764579600000","title":"Fix the \"build\"","created":1764579600000,"updated":1764579700000,)"
            R"("workdir":"/home/p/code é","today":"2025-12-01",)"
            R"("messages":[{"role":"user","content":[{"type":"text","text":"hi\n"}]}],)"
            R"("items":[{"User":{"text":"hi"}},{"Thinking":{"text":"hmm"}},{"Text":{"text":"tab\there"}},)"
            R"({"Tool":{"id":"toolu_1","name":"read_file","what":"read a.txt","status":"Done","summary":"12 lines",)"
            R"("detail":"x","input":"{\"path\":\"a.txt\"}"}},{"Notice":{"text":"Stopped.","error":false}}],)"
            R"("usage":{"input":10,"output":20,"cache_read":3,"cache_write":4,"searches":1,"extra_usd":0.0375,)"
            R"("context":37,"turns_usd":1.5},)"
            R"("captures":[{"url":"https://e.com","title":"E","purpose":"Check","when":5,"shots":["/tmp/a.png"],)"
            R"("palette":["#fff"],"fonts":["Inter"]}],"memo":"facts"})");
  auto back = store::read_thread(*text);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, t);

  // The saved file must hold the same text as to_json, named after the id.
  t.save();
  EXPECT_EQ(read_text(threads() / "1764579600000.json"), *text);
  // More than one entry in the folder would mean the temporary file was not renamed away.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(threads()), {}), 1) << "a temporary file was left";
}

TEST_F(ThreadFiles, ReaderDefaultsAndShapes) {
  // "{}" reads as an empty id, zero times, workdir taken from home, and default usage.
  auto empty = store::read_thread("{}");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->id, "");
  EXPECT_EQ(empty->created, 0u);
  EXPECT_EQ(empty->workdir, home);
  EXPECT_EQ(empty->usage, Usage{});

  // A short array gives fields by position (id, title, created), and the rest take defaults.
  auto arr3 = store::read_thread(R"(["7","t",5])");
  ASSERT_TRUE(arr3);
  EXPECT_EQ(arr3->id, "7");
  EXPECT_EQ(arr3->created, 5u);
  EXPECT_TRUE(arr3->items.empty());

  // The full object's values, in written key order, form an array that must read back equal to the
  // thread; one element more than there are fields is refused.
  Thread t = sample_thread();
  auto full = *json::parse(*t.to_json());
  json::Value arr = json::Value::array();
  for (auto& [k, v] : full.items()) arr.push_back(v);
  auto from_array = store::read_thread(*json::write_compact(arr));
  ASSERT_TRUE(from_array);
  EXPECT_EQ(*from_array, t);
  arr.push_back(1);
  EXPECT_FALSE(store::read_thread(*json::write_compact(arr)));

  // Unknown keys are ignored, even nested ones; a top-level "extra_usd" is just another unknown
  // key here.
  auto extra = store::read_thread(R"({"id":"1","unknown":{"deep":[1,2]},"extra_usd":"x"})");
  ASSERT_TRUE(extra);
  // A Tool in array form with status {"Done":null} is accepted, and an integer extra_usd reads as
  // 2.0.
  auto status = store::read_thread(
      R"({"items":[{"Tool":["i","n","w",{"Done":null},"s","d","in"]}],"usage":{"extra_usd":2}})");
  ASSERT_TRUE(status);
  EXPECT_EQ(std::get<item::Tool>(*status->items[0]).status, ToolStatus::Done);
  EXPECT_EQ(status->usage.extra_usd, 2.0);
}

// Each case must be refused. The cases are: a Tool without input, an item object naming two kinds,
// a bare string item, a lowercase kind or status, a Notice as a one-element array, a number for a
// boolean, duplicate keys, items as an object, fractional or negative created, an unknown capture
// purpose, a nine-element usage array and a null workdir.
TEST_F(ThreadFiles, ReaderRefusals) {
  const char* cases[] = {
      R"({"items":[{"Tool":{"id":"i","name":"n","what":"w","status":"Done","summary":"s","detail":"d"}}]})",
      R"({"items":[{"User":{"text":"a"},"Text":{"text":"b"}}]})",
      R"({"items":["User"]})",
      R"({"items":[{"user":{"text":"a"}}]})",
      R"({"items":[{"Tool":{"id":"i","name":"n","what":"w","status":"done","summary":"s","detail":"d","input":""}}]})",
      R"({"items":[{"Notice":["x"]}]})",
      R"({"items":[{"Notice":{"text":"x","error":0}}]})",
      R"({"items":[{"User":{"text":"a","text":"b"}}]})",
      R"({"items":{}})",
      R"({"created":1.5})",
      R"({"created":-1})",
      R"({"id":"1","id":"2"})",
      R"({"captures":[{"purpose":"Both"}]})",
      R"({"usage":[1,2,3,4,5,6.0,7,8.0,9]})",
      R"({"workdir":null})",
  };
  for (const char* c : cases) EXPECT_FALSE(store::read_thread(c)) << c;
}

// A thread holding only a title is not saved and the folder is not even created; one item, or one
// message, is enough.
TEST_F(ThreadFiles, SaveOnlyOnceThereIsSomethingToKeep) {
  Thread t = Thread::create("/w");
  t.title = "only a title";
  t.save();
  EXPECT_FALSE(std::filesystem::exists(threads()));
  t.items.push_back(item::User{"go"});
  t.save();
  EXPECT_TRUE(std::filesystem::exists(store::make_thread_path(t)));
  Thread m = Thread::create("/w");
  m.messages.push_back(json::Value::object());
  m.save();
  EXPECT_TRUE(std::filesystem::exists(store::make_thread_path(m)));
}

// The clock is fixed at ...123, so a takes ...123. The next free millisecond, ...124, is already a
// file name, so b skips to ...125 and c takes ...126. created equals the id, and today comes from
// the fixed clock.
TEST_F(ThreadFiles, NewThreadsGetDistinctIdsAndToday) {
  static std::uint64_t fixed = 1764579600123;
  clock::set_clock_for_tests([] { return fixed; }, [] { return std::int64_t{0}; });
  // A file saved by an earlier run holds the next millisecond.
  write_text(threads() / "1764579600124.json", "{}");
  Thread a = Thread::create("/w");
  Thread b = Thread::create("/w");
  Thread c = Thread::create("/w");
  // The real clock is restored before the checks.
  clock::set_clock_for_tests(nullptr, nullptr);
  EXPECT_EQ(a.id, "1764579600123");
  EXPECT_EQ(b.id, "1764579600125");
  EXPECT_EQ(c.id, "1764579600126");
  EXPECT_EQ(b.created, 1764579600125u);
  EXPECT_EQ(a.today, "2025-12-01");
  EXPECT_EQ(a.workdir, "/w");
}

// Only 1, 2 and 3 load. Empty, blank, trailing-text, oversized-array, byte-order-mark and
// invalid-UTF-8 files are skipped. The ".tmp" file, the uppercase ".JSON" file, the bare ".json"
// name and the directory are never read as threads, despite their higher updated values.
TEST_F(ThreadFiles, LoadingSkipsBadFilesSortsAndFailsRunningTools) {
  auto put = [&](const char* name, const std::string& text) { write_text(threads() / name, text); };
  put("1.json", R"({"id":"1","updated":5,"items":[{"Tool":["a","n","w","Running","","",""]}]})");
  put("2.json", R"({"id":"2","updated":9})");
  put("3.json", R"({"id":"3","updated":5})");
  put("4.json", "");
  put("5.json", "   ");
  put("6.json", R"({"id":"6"} trailing)");
  put("7.json", R"([1,2,3,4,5,6,7,8,9,10,11,12])");
  put("8.json", "\xEF\xBB\xBF{}");
  put("9.json", "{\"id\":\"\xFF\"}");
  put("2.json.tmp", R"({"id":"tmp","updated":99})");
  put("x.JSON", R"({"id":"caps","updated":99})");
  put(".json", R"({"id":"dot","updated":99})");
  std::filesystem::create_directories(threads() / "sub.json");

  auto threads_v = store::load_all_threads();
  std::vector<std::string> ids;
  for (auto& t : threads_v) ids.push_back(t.id);
  ASSERT_EQ(ids.size(), 3u);
  // Sorting is by updated, newest first, so 2 (updated 9) leads.
  EXPECT_EQ(ids[0], "2");
  // Equal `updated` keep the listing's order.
  std::vector<std::string> listed;
  // The single reader's listing order is the reference for how the tie between 1 and 3 must be
  // kept.
  store::ThreadReader reader;
  while (auto t = reader.read_next_thread()) listed.push_back(t->id);
  std::vector<std::string> equal_in_listing;
  for (auto& id : listed)
    if (id != "2") equal_in_listing.push_back(id);
  EXPECT_EQ((std::vector<std::string>{ids[1], ids[2]}), equal_in_listing);
  // The Running tool item fails in memory only.
  auto& one = ids[1] == "1" ? threads_v[1] : threads_v[2];
  // Loading turns Running into Failed but never rewrites the file, and the empty 4.json is left
  // untouched too.
  EXPECT_EQ(std::get<item::Tool>(*one.items[0]).status, ToolStatus::Failed);
  EXPECT_NE(read_text(threads() / "1.json").find("Running"), std::string::npos);
  EXPECT_EQ(read_text(threads() / "4.json"), "");
}

// A message holding the deepest input the model's answers may carry still loads.
TEST_F(ThreadFiles, DeepMessagesLoadAgain) {
  // The input nests DEFAULT_MAX_DEPTH arrays; in the file it sits several levels deeper, under
  // messages, content and the tool_use block, and must still load.
  const std::size_t deepest = json::DEFAULT_MAX_DEPTH;
  auto input = json::parse(std::string(deepest, '[') + std::string(deepest, ']'));
  ASSERT_TRUE(input);
  Thread t = sample_thread();
  t.messages.push_back(json::Value{{"role", "assistant"},
                                   {"content", json::Value::array({json::Value{{"type", "tool_use"}, {"input", *input}}})}});
  t.save();
  auto loaded = store::load_all_threads();
  ASSERT_EQ(loaded.size(), 1u);
  EXPECT_EQ(loaded[0].messages, t.messages);
}

// Many files read at once still come back in the single reader's order, bad ones left out.
TEST_F(ThreadFiles, ManyFilesKeepTheListingOrder) {
  for (int i = 0; i < 120; ++i) {
    std::string id = std::to_string(1000 + i);
    // Files where i % 7 == 3 are truncated: i = 3, 10, ..., 115 gives 17 bad files, so 103 load.
    // updated cycles 0, 1, 2, which makes many ties.
    write_text(threads() / (id + ".json"),
               i % 7 == 3 ? "{\"id\":" : R"({"id":")" + id + R"(","updated":)" + std::to_string(i % 3) + "}");
  }
  std::vector<Thread> listed;
  store::ThreadReader reader;
  while (auto t = reader.read_next_thread()) listed.push_back(std::move(*t));
  // The expected result is the listing order, stable-sorted by updated, newest first;
  // load_all_threads must match it even when it reads many files at once.
  std::stable_sort(listed.begin(), listed.end(),
                   [](const Thread& a, const Thread& b) { return a.updated > b.updated; });
  auto loaded = store::load_all_threads();
  ASSERT_EQ(loaded.size(), 120u - 17u);
  EXPECT_EQ(loaded, listed);
}

// A missing threads folder gives an empty list rather than an error.
TEST_F(ThreadFiles, NoThreadsFolderMeansNoThreads) { EXPECT_TRUE(store::load_all_threads().empty()); }

// A save that stopped after writing its temporary file leaves the previous file as the one that loads.
TEST_F(ThreadFiles, InterruptedSaveKeepsThePreviousFile) {
  Thread t = sample_thread();
  t.save();
  const std::string before = read_text(store::make_thread_path(t));
  // A half-written ".tmp" beside the real file must be ignored when loading and must not change
  // the real file.
  write_text(threads() / (t.id + ".json.tmp"), "{\"id\":\"1764579600000\",\"title\":\"half writ");
  auto loaded = store::load_all_threads();
  ASSERT_EQ(loaded.size(), 1u);
  EXPECT_EQ(loaded[0], t);
  EXPECT_EQ(read_text(store::make_thread_path(t)), before);
  // The next save replaces the leftover.
  t.title = "next";
  // The next save must overwrite the leftover and remove it, leaving the new title in the real
  // file.
  t.save();
  EXPECT_FALSE(std::filesystem::exists(threads() / (t.id + ".json.tmp")));
  EXPECT_EQ(store::read_thread(read_text(store::make_thread_path(t)))->title, "next");
}

TEST_F(ThreadFiles, InvalidUnicodePathWritesNothing) {
  Thread t = sample_thread();
  t.save();
  std::string before = read_text(store::make_thread_path(t));
  // Invalid UTF-8 in workdir makes to_json fail, and save must then write nothing, keeping the
  // earlier file.
  t.workdir = std::filesystem::path(std::string("/bad\xFF"));
  t.title = "changed";
  EXPECT_FALSE(t.to_json());
  t.save();
  EXPECT_EQ(read_text(store::make_thread_path(t)), before);
}

// A process killed at any moment while saving leaves a complete thread file: the old one or the new one.
TEST_F(ThreadFiles, SaveKilledMidwayLeavesACompleteFile) {
  Thread t = sample_thread();
  t.title = "A";
  t.save();
  // A 400,000-byte memo makes each write long, so the kill is likely to land mid-write.
  const std::string big(400'000, 'x');
  for (int round = 0; round < 5; ++round) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    // The child saves forever with alternating titles; only SIGKILL ends it.
    if (pid == 0) {
      Thread u = sample_thread();
      for (int i = 0;; ++i) {
        u.title = (i % 2) ? "A" : "B";
        u.memo = big;
        u.save();
      }
    }
    // The delay grows by 7 ms each round, from 20 to 48 ms, to hit different points in the save.
    usleep(20'000 + round * 7'000);
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    auto back = store::read_thread(read_text(store::make_thread_path(t)));
    ASSERT_TRUE(back) << "round " << round;
    // Either title is acceptable: the file must be a complete old or new version.
    EXPECT_TRUE(back->title == "A" || back->title == "B");
  }
}

// Two saves of one thread racing, the first slowed down between serialising and writing: the
// newer content stays on disk, whichever write finishes last.
TEST_F(ThreadFiles, RacingSavesLeaveTheNewerContent) {
  // The race runs twice, slowing the older save in one run and the newer save in the other.
  for (bool slow_first : {true, false}) {
    Thread t = sample_thread();
    t.title = "older";
    store::PendingSave older = store::begin_save(t);
    t.title = "newer";
    store::PendingSave newer = store::begin_save(t);

    std::atomic<bool> slowed{false};
    std::atomic<bool> slow_seen{false};
    std::atomic<std::uint64_t> slow_seq{0};
    store::set_save_hook_for_tests([&](std::uint64_t seq) {
      // The save that reaches the hook first is the slow one.
      std::uint64_t none = 0;
      // Only the first save to reach the hook swaps slow_seq from 0 to its sequence number and
      // sleeps 300 ms.
      if (slow_seq.compare_exchange_strong(none, seq)) {
        slow_seen = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        slowed = true;
      }
    });
    store::PendingSave& first = slow_first ? older : newer;
    store::PendingSave& second = slow_first ? newer : older;
    std::thread writer([&] { std::move(first).write(); });
    while (!slow_seen) std::this_thread::yield();
    std::move(second).write();
    // The fast write must finish while the slow one is still sleeping, without waiting on it.
    EXPECT_FALSE(slowed) << "the fast save waited for the slow one";
    writer.join();
    store::set_save_hook_for_tests(nullptr);

    auto back = store::read_thread(read_text(store::make_thread_path(t)));
    ASSERT_TRUE(back);
    // Whichever write finishes last, the newer content must be on disk, so a late older write may
    // not replace it.
    EXPECT_EQ(back->title, "newer") << (slow_first ? "older save slowed" : "newer save slowed");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(threads()), {}), 1) << "a temporary file was left";
  }
}

// A thread whose id could name a path outside the threads folder is never loaded, saved or
// deleted there; each skipped file is named once on standard error.
TEST_F(ThreadFiles, IdsThatCouldLeaveTheFolderAreSkipped) {
  // The ids are JSON-escaped in the file text: parent steps, slash, backslash, empty, ".", "..",
  // NUL, newline and DEL.
  const std::vector<std::pair<std::string, std::string>> bad = {
      {"a.json", "../../x"}, {"b.json", "a/b"},     {"c.json", "a\\\\b"}, {"d.json", ""},
      {"e.json", "."},       {"f.json", ".."},      {"g.json", "x\\u0000y"}, {"h.json", "x\\ny"},
      {"i.json", "x\\u007fy"}};
  for (const auto& [file, id] : bad) write_text(threads() / file, "{\"id\":\"" + id + "\",\"updated\":1}");
  write_text(threads() / "ok.json", R"({"id":"1764579600000","updated":2})");

  ::testing::internal::CaptureStderr();
  auto loaded = store::load_all_threads();
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_EQ(loaded.size(), 1u);
  EXPECT_EQ(loaded[0].id, "1764579600000");
  // Each bad file's path must appear in the error output, and the newline count proves one line
  // per file.
  for (const auto& [file, id] : bad) EXPECT_NE(err.find((threads() / file).string()), std::string::npos) << file;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), static_cast<long>(bad.size()));

  // Saving or deleting such a thread touches nothing, inside the folder or out.
  Thread t = sample_thread();
  t.id = "../../escaped";
  // An unsafe id yields an empty path, so save and delete have no target.
  EXPECT_TRUE(store::make_thread_path(t).empty());
  t.save();
  EXPECT_FALSE(std::filesystem::exists(data_dir / "escaped.json"));
  EXPECT_FALSE(std::filesystem::exists(data_dir.parent_path() / "escaped.json"));
  // A file is planted where the escaped id could resolve, to show delete refuses and leaves it
  // alone.
  write_text(data_dir / "escaped.json", "keep");
  EXPECT_FALSE(store::delete_thread_file(t));
  EXPECT_EQ(read_text(data_dir / "escaped.json"), "keep");

  // A good id saves and deletes as before.
  Thread good = sample_thread();
  good.save();
  EXPECT_TRUE(store::delete_thread_file(good));
  EXPECT_FALSE(std::filesystem::exists(store::make_thread_path(good)));
}

// A save taken from a thread shares its messages and items, and changing the thread afterwards
// leaves the taken save as it was.
TEST_F(ThreadFiles, TakenSaveKeepsItsContentWhileTheThreadChanges) {
  Thread t = sample_thread();
  t.items = {item::Text{"first"}};
  store::PendingSave save = store::begin_save(t);
  // The change through edit() and clearing the messages must not reach the pending save, which
  // still writes "first" and the original message count.
  std::get<item::Text>(t.items[0].edit()).text = "changed";
  t.messages.clear();
  std::move(save).write();
  auto back = store::read_thread(read_text(store::make_thread_path(t)));
  ASSERT_TRUE(back);
  ASSERT_EQ(back->items.size(), 1u);
  EXPECT_EQ(std::get<item::Text>(*back->items[0]).text, "first");
  EXPECT_EQ(back->messages.size(), sample_thread().messages.size());
}

}  // namespace
}  // namespace qelt
