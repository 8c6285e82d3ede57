/*
 * Drives read_file, write_file and edit_file through run_tool against a fresh temporary work
 * folder. Relative input paths resolve against that folder, and messages quote the full path. With
 * thread id t1, each write or edit is logged in a change index that code::load_changes and
 * code::undo_change read back. The tests cover the numbered read window and its continuation note,
 * binary and non-UTF-8 input, diffs and line counts in summaries, single-match editing and undo.
 * They also cover concurrent writers, refusal of pipes, devices, folders and oversized files, and
 * thread ids that cannot name a folder.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <future>
#include <string>
#include <thread>

#include "support/sandbox.h"
#include "tools/code/changes.h"
#include "tools/dispatch/tools.h"

namespace qelt::tools {
namespace {

namespace fs = std::filesystem;
using test::read_text;
using test::write_text;

class FileTools : public test::DataDirTest {
 protected:
  // The base fixture's SetUp runs first; each test then gets a new work folder, so no files carry
  // over between tests.
  void SetUp() override {
    DataDirTest::SetUp();
    work = test::make_temp_dir("work");
  }
  ToolResult run(std::string_view name, std::string_view input_json) {
    return run_tool(name, json::parse(input_json).value(), work, stop, thread);
  }
  fs::path work;
  std::atomic<bool> stop{false};
  // Changes are recorded under this id; tests reset it or replace it to cover the no-thread and
  // bad-id cases.
  std::optional<std::string> thread = "t1";
};

std::string lines_text(int n) {
  std::string s;
  for (int i = 1; i <= n; ++i) s += "line " + std::to_string(i) + "\n";
  return s;
}

// Lines are numbered right-aligned in six columns, followed by a tab. CRLF shows as a plain line
// end, and a last line without a newline still gets one.
TEST_F(FileTools, ReadShowsNumberedLinesInAWindow) {
  write_text(work / "a.txt", "alpha\r\nbeta\ngamma");
  ToolResult r = run("read_file", R"({"path":"a.txt"})");
  EXPECT_FALSE(r.is_error);
  EXPECT_EQ(r.summary, "3 lines");
  EXPECT_EQ(r.first_text(), "     1\talpha\n     2\tbeta\n     3\tgamma\n");
  EXPECT_EQ(r.detail, r.first_text());

  // A file of 2,500 lines shows the first 2,000, then a note naming the 500 left and the offset to
  // go on from.
  write_text(work / "big.txt", lines_text(2500));
  r = run("read_file", R"({"path":"big.txt"})");
  EXPECT_EQ(r.summary, "2000 lines");
  std::string t = r.first_text();
  EXPECT_TRUE(t.starts_with("     1\tline 1\n"));
  EXPECT_TRUE(t.ends_with("  2000\tline 2000\n… 500 more lines (read on with offset 2001).\n")) << t.substr(t.size() - 100);

  struct Case {
    const char* input;
    std::string summary, first_line;
    bool continues;
  };
  // offset counts from 1, and 0 reads like 1. A limit of 0 still shows one line, and an offset
  // past the end gives no lines and no note. Values that are not counts, such as 2.0 or -3, fall
  // back to the defaults, and 64-bit maximum values give no lines.
  const Case cases[] = {
      {R"({"path":"big.txt","offset":2001})", "500 lines", "  2001\tline 2001\n", false},
      {R"({"path":"big.txt","offset":0,"limit":2})", "2 lines", "     1\tline 1\n", true},
      {R"({"path":"big.txt","offset":10,"limit":0})", "1 lines", "    10\tline 10\n", true},
      {R"({"path":"big.txt","offset":9000})", "0 lines", "(no output)", false},
      {R"({"path":"big.txt","offset":2.0,"limit":-3})", "2000 lines", "     1\tline 1\n", true},  // not counts
      {R"({"path":"big.txt","offset":18446744073709551615,"limit":18446744073709551615})", "0 lines", "(no output)",
       false},
  };
  for (const auto& c : cases) {
    r = run("read_file", c.input);
    EXPECT_EQ(r.summary, c.summary) << c.input;
    EXPECT_TRUE(r.first_text().starts_with(c.first_line)) << c.input;
    EXPECT_EQ(r.first_text().find("more lines (read on") != std::string::npos, c.continues) << c.input;
  }
  r = run("read_file", R"({"path":"big.txt","offset":2,"limit":3})");
  EXPECT_EQ(r.first_text(), "     2\tline 2\n     3\tline 3\n     4\tline 4\n… 2496 more lines (read on with offset 5).\n");
}

TEST_F(FileTools, ReadCutsLongLinesAndDetectsBinaries) {
  // A 2,100-character line is cut to its first 2,000 characters.
  write_text(work / "long.txt", std::string(2100, 'x') + "\n");
  EXPECT_EQ(run("read_file", R"({"path":"long.txt"})").first_text(), "     1\t" + std::string(2000, 'x') + "\n");

  // A NUL byte at the start marks the file as binary, and the error gives the file's byte size.
  write_text(work / "bin", std::string("\0abc", 4));
  ToolResult r = run("read_file", R"({"path":"bin"})");
  EXPECT_TRUE(r.is_error);
  EXPECT_EQ(r.first_text(), (work / "bin").string() + " looks like a binary file (4 bytes).");

  // A NUL that comes only after 8,000 bytes does not mark the file as binary, so it reads as text.
  write_text(work / "late-nul", std::string(8000, 'a') + std::string(1, '\0'));
  EXPECT_FALSE(run("read_file", R"({"path":"late-nul"})").is_error);

  // An invalid byte is replaced by a replacement sequence instead of failing the read.
  write_text(work / "bad-utf8", "caf\xC3(\n");
  EXPECT_EQ(run("read_file", R"({"path":"bad-utf8"})").first_text(), "     1\tcaf\xEF\xBF\xBD(\n");

  // An empty file is not an error: zero lines, placeholder text and an empty detail.
  write_text(work / "empty", "");
  r = run("read_file", R"({"path":"empty"})");
  EXPECT_EQ(r.summary, "0 lines");
  EXPECT_EQ(r.first_text(), "(no output)");
  EXPECT_EQ(r.detail, "");

  r = run("read_file", R"({"path":"missing.txt"})");
  EXPECT_TRUE(r.is_error);
  EXPECT_TRUE(r.first_text().starts_with("Couldn't read " + (work / "missing.txt").string() + ": ")) << r.first_text();
}

TEST_F(FileTools, WriteCreatesThenRewrites) {
  // Missing parent folders are created. The detail is a unified diff from an empty file, with hunk
  // header -0,0 +1,2.
  ToolResult r = run("write_file", R"({"path":"deep/er/new.txt","content":"one\ntwo\n"})");
  ASSERT_FALSE(r.is_error) << r.first_text();
  fs::path p = work / "deep/er/new.txt";
  EXPECT_EQ(read_text(p), "one\ntwo\n");
  EXPECT_EQ(r.summary, "Created 2 lines");
  EXPECT_EQ(r.first_text(), "Created " + p.string() + " (2 lines).");
  EXPECT_EQ(r.detail, "--- " + p.string() + "\n+++ " + p.string() + "\n@@ -0,0 +1,2 @@\n+one\n+two\n");

  // Writing over an existing file reports Rewrote, even when the new content is empty.
  r = run("write_file", R"({"path":"deep/er/new.txt","content":""})");
  EXPECT_EQ(r.summary, "Rewrote 0 lines");

  // An existing file that is not UTF-8 is diffed as if it were empty, and content without a final
  // newline gets the no-newline marker.
  write_text(work / "blob", "\xFF\xFE");
  r = run("write_file", R"({"path":"blob","content":"text"})");
  EXPECT_EQ(r.summary, "Rewrote 1 lines");
  EXPECT_EQ(r.detail, "--- " + (work / "blob").string() + "\n+++ " + (work / "blob").string() +
                          "\n@@ -0,0 +1 @@\n+text\n\\ No newline at end of file\n");

  // A folder in the way: the write fails with the path and the system's text.
  fs::create_directories(work / "dir");
  // Only the prefix is checked, because the rest of the message is the system's error text.
  r = run("write_file", R"({"path":"dir","content":"x"})");
  EXPECT_TRUE(r.is_error);
  EXPECT_TRUE(r.first_text().starts_with("Couldn't write " + (work / "dir").string() + ": ")) << r.first_text();
}

// Each case starts from a fresh file body and checks the error flag, the message and the file left
// on disk; a failed edit leaves the file unchanged.
TEST_F(FileTools, EditReplacesExactlyOneMatchUnlessToldAll) {
  fs::path p = work / "e.txt";
  struct Case {
    const char* what;
    std::string before, input, want_file, want_text;
    bool error;
  };
  const std::string P = p.string();
  // Matches are counted without overlap, so aa occurs once in aaa and the edit gives Xa.
  // replace_all needs a JSON true. old is matched against raw bytes, so an LF-only old text misses
  // CRLF lines, while the CRLF around a replaced part is kept.
  const Case cases[] = {
      {"one match", "a\nb\nc\n", R"({"path":"e.txt","old":"b","new":"B"})", "a\nB\nc\n", "Edited " + P + ".", false},
      {"overlapping text counts once", "aaa", R"({"path":"e.txt","old":"aa","new":"X"})", "Xa", "Edited " + P + ".",
       false},
      {"several matches", "x x x", R"({"path":"e.txt","old":"x","new":"y"})", "x x x",
       "That text appears 3 times in " + P + ". Include more surrounding lines, or set replace_all.", true},
      {"replace_all", "x x x", R"({"path":"e.txt","old":"x","new":"y","replace_all":true})", "y y y",
       "Edited " + P + ".", false},
      {"replace_all must be a JSON true", "x x", R"({"path":"e.txt","old":"x","new":"y","replace_all":"true"})", "x x",
       "That text appears 2 times in " + P + ". Include more surrounding lines, or set replace_all.", true},
      {"no match", "abc", R"({"path":"e.txt","old":"zzz","new":"y"})", "abc",
       "That text isn't in " + P + ". Read the file again and copy it exactly.", true},
      {"CRLF text is matched raw", "one\r\ntwo\r\n", R"({"path":"e.txt","old":"one\ntwo","new":"x"})", "one\r\ntwo\r\n",
       "That text isn't in " + P + ". Read the file again and copy it exactly.", true},
      {"CRLF kept around an edit", "one\r\ntwo\r\n", R"({"path":"e.txt","old":"two","new":"2"})", "one\r\n2\r\n",
       "Edited " + P + ".", false},
      {"empty old", "abc", R"({"path":"e.txt","old":"","new":"y"})", "abc",
       "`old` can't be empty; use write_file to create a file.", true},
      {"not UTF-8", "\xFF", R"({"path":"e.txt","old":"a","new":"y"})", "\xFF",
       "Couldn't read " + P + ": the file is not UTF-8 text", true},
  };
  for (const auto& c : cases) {
    write_text(p, c.before);
    ToolResult r = run("edit_file", c.input);
    EXPECT_EQ(r.is_error, c.error) << c.what;
    EXPECT_EQ(r.first_text(), c.want_text) << c.what;
    EXPECT_EQ(read_text(p), c.want_file) << c.what;
  }
}

// The summary pairs the lines added with the lines removed: replacing one line with two gives +2
// and 1. The diff hunk keeps the unchanged line before it as context.
TEST_F(FileTools, EditReportsItsDiffAndCounts) {
  write_text(work / "d.txt", "keep\nold line\n");
  ToolResult r = run("edit_file", R"({"path":"d.txt","old":"old line\n","new":"new one\nand two\n"})");
  EXPECT_EQ(r.summary, "+2 \u22121");
  std::string p = (work / "d.txt").string();
  EXPECT_EQ(r.detail, "--- " + p + "\n+++ " + p + "\n@@ -1,2 +1,3 @@\n keep\n-old line\n+new one\n+and two\n");

  // An edit that leaves the text the same succeeds with zero counts and an empty diff.
  r = run("edit_file", R"({"path":"d.txt","old":"keep","new":"keep"})");
  EXPECT_FALSE(r.is_error);
  EXPECT_EQ(r.summary, "+0 \u22120");
  EXPECT_EQ(r.detail, "");
}

// Two changes to edit.txt share one entry with an edits count of 2, and its original is saved as a
// copy named 0-edit.txt. made.txt did not exist before, so its entry has no original.
TEST_F(FileTools, EveryChangeIsRecordedAndUndoRestores) {
  write_text(work / "edit.txt", "original\n");
  ASSERT_FALSE(run("edit_file", R"({"path":"edit.txt","old":"original","new":"changed"})").is_error);
  ASSERT_FALSE(run("write_file", R"({"path":"edit.txt","content":"again\n"})").is_error);
  ASSERT_FALSE(run("write_file", R"({"path":"made.txt","content":"fresh\n"})").is_error);

  std::vector<Change> changes = code::load_changes("t1");
  ASSERT_EQ(changes.size(), 2u);
  EXPECT_EQ(changes[0].path, (work / "edit.txt").string());
  EXPECT_EQ(changes[0].edits, 2u);
  ASSERT_TRUE(changes[0].original);
  EXPECT_EQ(fs::path(*changes[0].original).filename(), "0-edit.txt");
  EXPECT_EQ(read_text(*changes[0].original), "original\n");
  EXPECT_EQ(changes[1].original, std::nullopt);

  // Undo restores the saved original, or deletes a file that had none, and removes the entry; a
  // second undo of the same path is an error.
  ASSERT_TRUE(code::undo_change("t1", work / "edit.txt"));
  EXPECT_EQ(read_text(work / "edit.txt"), "original\n");
  ASSERT_TRUE(code::undo_change("t1", work / "made.txt"));
  EXPECT_FALSE(fs::exists(work / "made.txt"));
  EXPECT_TRUE(code::load_changes("t1").empty());
  EXPECT_EQ(code::undo_change("t1", work / "made.txt").error(), "QELT hasn't changed that file in this thread.");
}

// Writers on several threads (a crew) each get their entry: the index is read, changed and
// written under one lock, so no record is lost.
TEST_F(FileTools, ConcurrentWritersLoseNoRecord) {
  // Eight threads each write their own file five times; afterwards there must be exactly eight
  // entries with five edits each.
  std::vector<std::thread> writers;
  for (int i = 0; i < 8; ++i)
    writers.emplace_back([this, i] {
      for (int k = 0; k < 5; ++k)
        run("write_file", R"({"path":"w)" + std::to_string(i) + R"(.txt","content":"x"})");
    });
  for (auto& w : writers) w.join();
  std::vector<Change> changes = code::load_changes("t1");
  ASSERT_EQ(changes.size(), 8u);
  for (const Change& c : changes) EXPECT_EQ(c.edits, 5u) << c.path;
}

TEST_F(FileTools, NothingIsRecordedWithoutAThread) {
  // Without a thread id the write still happens, but no changes folder is created under data_dir.
  thread.reset();
  ASSERT_FALSE(run("write_file", R"({"path":"x.txt","content":"x"})").is_error);
  EXPECT_FALSE(fs::exists(data_dir / "changes"));
}

// Devices, pipes and huge files are refused at once with a clear error, never read or waited on.
TEST_F(FileTools, ReadAndEditRefuseWhatIsNotAnOrdinaryFile) {
  // The inputs are a FIFO, a folder, a device and a 300 MiB sparse file, which is over the 256 MiB
  // read limit without using disk space.
  ASSERT_EQ(::mkfifo((work / "pipe").c_str(), 0600), 0);
  fs::create_directory(work / "folder");
  write_text(work / "huge.txt", "");
  fs::resize_file(work / "huge.txt", (300ull << 20));  // sparse: nothing is written to disk
  struct Case {
    std::string tool, input, error;
  };
  const Case cases[] = {
      {"read_file", R"({"path":"/dev/zero"})", "Couldn't read /dev/zero: not a regular file"},
      {"read_file", R"({"path":"pipe"})", "Couldn't read " + (work / "pipe").string() + ": not a regular file"},
      {"read_file", R"({"path":"huge.txt"})", "Couldn't read " + (work / "huge.txt").string() + ": larger than 256 MiB"},
      {"read_file", R"({"path":"folder"})", "Couldn't read " + (work / "folder").string() + ": Is a directory"},
      {"edit_file", R"({"path":"pipe","old":"a","new":"b"})",
       "Couldn't read " + (work / "pipe").string() + ": not a regular file"},
      {"edit_file", R"({"path":"/dev/zero","old":"a","new":"b"})", "Couldn't read /dev/zero: not a regular file"},
  };
  for (const auto& c : cases) {
    // Each call runs on another thread with a 20-second limit, so a tool that blocks on the pipe
    // fails the test instead of hanging it.
    auto pending = std::async(std::launch::async, [&] { return run(c.tool, c.input); });
    if (pending.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
      // Let a read blocked on the pipe go before failing.
      int fd = ::open((work / "pipe").c_str(), O_WRONLY);
      if (fd >= 0) ::close(fd);
      FAIL() << c.tool << " " << c.input << " did not answer";
    }
    ToolResult r = pending.get();
    EXPECT_TRUE(r.is_error) << c.input;
    EXPECT_EQ(r.first_text(), c.error) << c.input;
  }
  // Refused reads and edits leave no change record.
  EXPECT_TRUE(code::load_changes("t1").empty());
}

// A thread id that cannot name a folder makes the writing tools fail before they write.
TEST_F(FileTools, WritesFailVisiblyForAnIdThatCannotNameAFolder) {
  // A parent-relative id, an absolute path and an empty id are each refused before any file is
  // written.
  for (std::string id : {"../memory", "/abs", ""}) {
    thread = id;
    ToolResult w = run("write_file", R"({"path":"x.txt","content":"x"})");
    EXPECT_TRUE(w.is_error);
    EXPECT_TRUE(w.first_text().starts_with("Couldn't record the change: the thread id")) << w.first_text();
    EXPECT_FALSE(fs::exists(work / "x.txt"));
  }
  // Nothing is created under data_dir, not even the folder that ../memory would reach.
  EXPECT_FALSE(fs::exists(data_dir / "changes"));
  EXPECT_FALSE(fs::exists(data_dir / "memory"));
}

}  // namespace
}  // namespace qelt::tools
