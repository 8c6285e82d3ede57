#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include <sys/stat.h>

#include "os/files.h"
#include "state/clock.h"
#include "support/kill_saves.h"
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

// Ids that would put the index outside its folder, or where it is never found again, are never
// used as paths: recording and undo fail with a text, and nothing is written anywhere.
TEST_F(Changes, HostileThreadIdsAreNeverUsedAsPaths) {
  write_text(data_dir / "memory.json", "{}");
  write_text(work / "f.txt", "mine");
  const std::string ids[] = {"../memory", "..", ".", "", "sub/dir", "/abs", (data_dir / "x").string(), "a\\b",
                             std::string("t\0rest", 6), "line\nbreak"};
  for (const auto& id : ids) {
    EXPECT_TRUE(changes_dir(id).empty()) << id;
    auto r = record_change(id, work / "f.txt");
    ASSERT_FALSE(r) << id;
    EXPECT_TRUE(r.error().starts_with("Couldn't record the change: the thread id")) << r.error();
    auto u = undo_change(id, work / "f.txt");
    ASSERT_FALSE(u) << id;
    EXPECT_TRUE(load_changes(id).empty());
    write_change_index(id, {Change{"/x", std::nullopt, 1, 1, 1}});
  }
  EXPECT_EQ(read_text(data_dir / "memory.json"), "{}");
  EXPECT_EQ(read_text(work / "f.txt"), "mine");
  EXPECT_FALSE(fs::exists(data_dir / "changes"));
  EXPECT_FALSE(fs::exists(data_dir / "index.json"));
  EXPECT_FALSE(fs::exists(data_dir / "x"));
  // An ordinary id still works.
  EXPECT_TRUE(record_change("1764579600000", work / "f.txt"));
  EXPECT_EQ(load_changes("1764579600000").size(), 1u);
}

// A write through a dangling link creates the link's target: undo removes that file and keeps
// the person's link.
TEST_F(Changes, AChangeThroughALinkIsRecordedUnderTheFileWritten) {
  fs::create_symlink("target.txt", work / "link.txt");
  ASSERT_TRUE(record_change("t", work / "link.txt"));
  write_text(work / "link.txt", "created through the link");
  std::vector<Change> c = load_changes("t");
  ASSERT_EQ(c.size(), 1u);
  EXPECT_EQ(c[0].path, (fs::canonical(work) / "target.txt").string());
  EXPECT_EQ(c[0].original, std::nullopt);
  ASSERT_TRUE(undo_change("t", work / "link.txt"));
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(work / "link.txt")));
  EXPECT_FALSE(fs::exists(work / "target.txt"));

  // A link to an existing file: the copy is of the target, and undo restores the target.
  write_text(work / "real.txt", "original");
  fs::create_symlink("real.txt", work / "to_real.txt");
  ASSERT_TRUE(record_change("t", work / "to_real.txt"));
  write_text(work / "to_real.txt", "changed");
  ASSERT_TRUE(undo_change("t", work / "real.txt"));
  EXPECT_EQ(read_text(work / "real.txt"), "original");
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(work / "to_real.txt")));
}

// A file replaced by a link after the change is left alone: undo never writes through it.
TEST_F(Changes, UndoRefusesAPathThatHasBecomeALink) {
  write_text(work / "a.txt", "original");
  write_text(work / "elsewhere.txt", "not to be touched");
  ASSERT_TRUE(record_change("t", work / "a.txt"));
  write_text(work / "a.txt", "changed");
  fs::remove(work / "a.txt");
  fs::create_symlink(work / "elsewhere.txt", work / "a.txt");
  auto r = undo_change("t", work / "a.txt");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("Couldn't restore " + (fs::canonical(work) / "a.txt").string() + ": "))
      << r.error();
  EXPECT_EQ(read_text(work / "elsewhere.txt"), "not to be touched");
  EXPECT_EQ(load_changes("t").size(), 1u);

  // The same for a created file, and for a folder on the way that became a link.
  ASSERT_TRUE(record_change("t", work / "new.txt"));
  write_text(work / "new.txt", "created");
  fs::remove(work / "new.txt");
  fs::create_symlink(work / "elsewhere.txt", work / "new.txt");
  EXPECT_FALSE(undo_change("t", work / "new.txt"));
  EXPECT_TRUE(fs::exists(work / "elsewhere.txt"));

  write_text(work / "d" / "in.txt", "original");
  write_text(work / "other" / "in.txt", "not to be touched");
  ASSERT_TRUE(record_change("t", work / "d" / "in.txt"));
  fs::remove_all(work / "d");
  fs::create_directory_symlink(work / "other", work / "d");
  EXPECT_FALSE(undo_change("t", fs::canonical(work) / "d" / "in.txt"));
  EXPECT_EQ(read_text(work / "other" / "in.txt"), "not to be touched");
}

// "a.txt" and "sub/../a.txt" are one file: one entry, and undo brings back the original.
TEST_F(Changes, DotDotAliasesNameTheSameEntry) {
  fs::create_directories(work / "sub");
  write_text(work / "a.txt", "original");
  ASSERT_TRUE(record_change("t", work / "a.txt"));
  write_text(work / "a.txt", "first edit");
  ASSERT_TRUE(record_change("t", work / "sub" / ".." / "a.txt"));
  write_text(work / "a.txt", "second edit");
  std::vector<Change> c = load_changes("t");
  ASSERT_EQ(c.size(), 1u);
  EXPECT_EQ(c[0].edits, 2u);
  ASSERT_TRUE(undo_change("t", work / "sub" / ".." / "a.txt"));
  EXPECT_EQ(read_text(work / "a.txt"), "original");
  EXPECT_TRUE(load_changes("t").empty());
}

// Kills during index saves leave an index that reads whole every time.
TEST_F(Changes, KilledIndexSavesLeaveAReadableIndex) {
  for (int i = 0; i < 40; ++i) write_text(work / ("f" + std::to_string(i) + ".txt"), std::string(100, 'x'));
  ASSERT_TRUE(record_change("t", work / "f0.txt"));
  test::kill_during_saves(
      200, [&](std::uint64_t n) { (void)record_change("t", work / ("f" + std::to_string(n % 40) + ".txt")); },
      [&](int round) {
        auto text = os::read_file(changes_dir("t") / "index.json");
        ASSERT_TRUE(text) << "round " << round;
        ASSERT_FALSE(load_changes("t").empty()) << "round " << round << ": " << text->substr(0, 80);
      });
}

// Random indexes read back exactly as they were written.
TEST(ChangeIndex, RandomIndexesReadBackTheSame) {
  std::mt19937_64 rng(3103);
  auto random_text = [&](std::size_t max) {
    static const std::vector<std::string> atoms = {"a", "/", " ", "\"", "\\", "\n", "\x01", "é", "€", "𝄞", "."};
    std::string out;
    for (std::size_t i = 0, n = rng() % (max + 1); i < n; ++i) out += atoms[rng() % atoms.size()];
    return out;
  };
  for (int round = 0; round < 3000; ++round) {
    std::vector<Change> list;
    for (std::size_t i = 0, n = rng() % 5; i < n; ++i) {
      Change c;
      c.path = "/" + random_text(20);
      if (rng() % 2) c.original = random_text(20);
      c.first = rng() >> (rng() % 64);
      c.last = rng() >> (rng() % 64);
      c.edits = static_cast<std::uint32_t>(rng());
      list.push_back(std::move(c));
    }
    auto text = write_changes_json(list);
    ASSERT_TRUE(text);
    auto back = read_changes_json(*text);
    ASSERT_TRUE(back) << back.error() << "\n" << *text;
    ASSERT_EQ(*back, list) << *text;
  }
}

}  // namespace
}  // namespace qelt::code
