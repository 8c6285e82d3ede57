#include <gtest/gtest.h>

#include <filesystem>

#include <sys/stat.h>

#include "state/clock.h"
#include "support/sandbox.h"
#include "tools/code/changes.h"

namespace qelt::code {
namespace {

namespace fs = std::filesystem;
using test::read_text;
using test::write_text;

std::uint64_t g_now = 1000;
std::uint64_t fake_now() { return g_now; }
std::int64_t zero_offset() { return 0; }

class Changes : public test::DataDirTest {
 protected:
  void SetUp() override {
    DataDirTest::SetUp();
    work = test::make_temp_dir("work");
    g_now = 1000;
    clock::set_clock_for_tests(fake_now, zero_offset);
  }
  void TearDown() override { clock::set_clock_for_tests(nullptr, nullptr); }
  fs::path work;
};

TEST_F(Changes, RepeatedChangesMakeOneEntryAndOneCopy) {
  write_text(work / "app.js", "v1");
  record_change("t", work / "app.js");
  g_now = 2000;
  record_change("t", work / "app.js");
  g_now = 3000;
  record_change("t", work / "app.js");
  std::vector<Change> c = load_changes("t");
  ASSERT_EQ(c.size(), 1u);
  EXPECT_EQ(c[0].edits, 3u);
  EXPECT_EQ(c[0].first, 1000u);
  EXPECT_EQ(c[0].last, 3000u);
  EXPECT_EQ(c[0].original, (changes_dir("t") / "0-app.js").string());
  // The index file's exact text.
  EXPECT_EQ(read_text(changes_dir("t") / "index.json"),
            "[\n  {\n    \"path\": \"" + (work / "app.js").string() + "\",\n    \"original\": \"" +
                (changes_dir("t") / "0-app.js").string() +
                "\",\n    \"first\": 1000,\n    \"last\": 3000,\n    \"edits\": 3\n  }\n]");
  EXPECT_EQ(fs::path(changes_dir("t")), data_dir / "changes" / "t");
}

TEST_F(Changes, SeparatorsAndDotsNameTheSameEntryButLetterCaseDoesNot) {
  write_text(work / "Src" / "a.txt", "x");
  record_change("t", work / "Src" / "a.txt");
  record_change("t", fs::path(work.string() + "//Src/./a.txt"));
  record_change("t", fs::path(work.string() + "\\Src\\a.txt"));
  ASSERT_EQ(load_changes("t").size(), 1u);
  EXPECT_EQ(load_changes("t")[0].edits, 3u);
  record_change("t", work / "src" / "a.txt");
  EXPECT_EQ(load_changes("t").size(), 2u);
}

TEST_F(Changes, CreatedFilesAndFoldersHaveNoOriginal) {
  record_change("t", work / "new.txt");
  fs::create_directories(work / "folder");
  record_change("t", work / "folder");
  std::vector<Change> c = load_changes("t");
  ASSERT_EQ(c.size(), 2u);
  EXPECT_EQ(c[0].original, std::nullopt);
  EXPECT_EQ(c[1].original, std::nullopt);
  EXPECT_NE(read_text(changes_dir("t") / "index.json").find("\"original\": null"), std::string::npos);

  // Undo of a created file that is already gone succeeds and drops the entry.
  EXPECT_TRUE(undo_change("t", work / "new.txt"));
  // A folder where a created file was expected is not removed.
  auto r = undo_change("t", work / "folder");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("Couldn't remove " + (work / "folder").string() + ": ")) << r.error();
  EXPECT_EQ(load_changes("t").size(), 1u);
}

TEST_F(Changes, UndoWithoutTheSavedCopyKeepsTheEntry) {
  write_text(work / "f.txt", "before");
  record_change("t", work / "f.txt");
  write_text(work / "f.txt", "after");
  fs::remove(changes_dir("t") / "0-f.txt");
  auto r = undo_change("t", work / "f.txt");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("Couldn't restore " + (work / "f.txt").string() + ": ")) << r.error();
  EXPECT_EQ(load_changes("t").size(), 1u);
  EXPECT_EQ(read_text(work / "f.txt"), "after");
}

TEST_F(Changes, UndoRecreatesAFileThatWasDeleted) {
  write_text(work / "g.txt", "before");
  record_change("t", work / "g.txt");
  fs::remove(work / "g.txt");
  ASSERT_TRUE(undo_change("t", work / "g.txt"));
  EXPECT_EQ(read_text(work / "g.txt"), "before");
  // The saved copy stays after an undo.
  EXPECT_TRUE(fs::exists(changes_dir("t") / "0-g.txt"));
}

// Two files of the same name in different folders, then an undo that shrinks the index: the
// next first change must not take the name of a copy that an entry still relies on.
TEST_F(Changes, SavedCopyNamesAreNeverReused) {
  write_text(work / "one" / "x.txt", "first original");
  write_text(work / "two" / "x.txt", "second original");
  write_text(work / "three" / "x.txt", "third original");
  record_change("t", work / "one" / "x.txt");  // 0-x.txt
  record_change("t", work / "two" / "x.txt");  // 1-x.txt
  write_text(work / "one" / "x.txt", "first changed");
  write_text(work / "two" / "x.txt", "second changed");

  ASSERT_TRUE(undo_change("t", work / "one" / "x.txt"));
  EXPECT_EQ(read_text(work / "one" / "x.txt"), "first original");

  record_change("t", work / "three" / "x.txt");  // the index holds one entry again
  write_text(work / "three" / "x.txt", "third changed");
  std::vector<Change> c = load_changes("t");
  ASSERT_EQ(c.size(), 2u);
  EXPECT_NE(c[0].original, c[1].original);
  EXPECT_EQ(read_text(*c[0].original), "second original");
  EXPECT_EQ(read_text(*c[1].original), "third original");

  ASSERT_TRUE(undo_change("t", work / "two" / "x.txt"));
  ASSERT_TRUE(undo_change("t", work / "three" / "x.txt"));
  EXPECT_EQ(read_text(work / "two" / "x.txt"), "second original");
  EXPECT_EQ(read_text(work / "three" / "x.txt"), "third original");
}

// A file that existed but could not be copied is not taken for one the thread created: undo
// must not delete it.
TEST_F(Changes, AFailedCopyNeverLetsUndoDeleteTheFile) {
  fs::path pipe = work / "pipe";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);  // exists, is no folder, and cannot be copied
  record_change("t", pipe);
  std::vector<Change> c = load_changes("t");
  ASSERT_EQ(c.size(), 1u);
  ASSERT_TRUE(c[0].original);
  EXPECT_FALSE(fs::exists(*c[0].original));
  auto r = undo_change("t", pipe);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("Couldn't restore " + pipe.string() + ": ")) << r.error();
  EXPECT_TRUE(fs::exists(pipe));
  EXPECT_EQ(load_changes("t").size(), 1u);
}

TEST_F(Changes, DamagedOrOtherShapedIndexes) {
  fs::create_directories(changes_dir("t"));
  struct Case {
    const char* what;
    std::string text;
    std::size_t entries;
  };
  const Case cases[] = {
      {"not JSON", "[{", 0},
      {"a repeated key", R"([{"path":"a","path":"b"}])", 0},
      {"not a list", R"({"path":"a"})", 0},
      {"array form and missing keys", R"([["/a",null,1,2,3],{"path":"/b","extra":1}])", 2},
      {"byte-order mark", "\xEF\xBB\xBF[]", 0},
      {"negative count", R"([{"path":"/a","edits":-1}])", 0},
  };
  for (const auto& c : cases) {
    write_text(changes_dir("t") / "index.json", c.text);
    EXPECT_EQ(load_changes("t").size(), c.entries) << c.what;
  }
  write_text(changes_dir("t") / "index.json", R"([["/a",null,1,2,3],{"path":"/b","extra":1}])");
  std::vector<Change> c = load_changes("t");
  EXPECT_EQ(c[0], (Change{"/a", std::nullopt, 1, 2, 3}));
  EXPECT_EQ(c[1], (Change{"/b", std::nullopt, 0, 0, 0}));

  // A damaged index reads as empty; the next record writes an index of what it made.
  write_text(changes_dir("t") / "index.json", "garbage");
  record_change("t", work / "z.txt");
  EXPECT_EQ(load_changes("t").size(), 1u);
  EXPECT_EQ(write_changes_json({}).value(), "[]");
}

}  // namespace
}  // namespace qelt::code
