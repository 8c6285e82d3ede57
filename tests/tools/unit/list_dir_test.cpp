/*
 * Checks list_dir, which appends an indented outline of a folder to a vector of lines down to a
 * given depth, and size_text, which formats byte counts. The outline helper fails the test when
 * list_dir returns an error.
 */
#include "tools/code/list_dir.h"

#include "support/sandbox.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

namespace fs = std::filesystem;
using qelt::test::make_temp_dir;
using qelt::test::write_text;

std::vector<std::string> outline(const fs::path& root, unsigned depth) {
  std::vector<std::string> lines;
  auto r = qelt::tools::list_dir(root, "", depth, lines);
  EXPECT_TRUE(r) << (r ? "" : r.error());
  return lines;
}

// Folders come first, and each group is sorted ignoring case; files show their size after two
// spaces.
TEST(ListDir, FoldersFirstCaseInsensitiveWithSizes) {
  auto root = make_temp_dir();
  write_text(root / "b.txt", std::string(10, 'x'));
  write_text(root / "A.md", std::string(2048, 'x'));
  fs::create_directories(root / "src");
  fs::create_directories(root / "Docs");
  EXPECT_EQ(outline(root, 1), (std::vector<std::string>{"Docs/", "src/", "A.md  2 KB", "b.txt  10 B"}));
}

TEST(ListDir, SizeTexts) {
  struct Case {
    std::uint64_t n;
    const char* text;
  } cases[] = {{0, "0 B"},          {1023, "1023 B"},       {1024, "1 KB"},          {1536, "2 KB"},
               {2560, "2 KB"},      {1048575, "1024 KB"},   {1048576, "1.0 MB"},     {1073741824, "1.0 GB"},
               {1610612736, "1.5 GB"}};
  // Counts under 1,024 bytes are exact. KB values are whole numbers with halves going to even, so
  // 1,536 and 2,560 both show 2 KB, and 1,048,575 stays 1024 KB. MB and GB show one decimal.
  for (const auto& c : cases) EXPECT_EQ(qelt::tools::size_text(c.n), c.text) << c.n;
}

TEST(ListDir, DescendsExceptIntoSkippedFoldersAndTagsProjects) {
  auto root = make_temp_dir();
  // These folders are listed but not entered even at depth 2, so their inner.txt never appears.
  for (const char* d : {".github", "node_modules", "dist", "target", "AppData"})
    write_text(root / d / "inner.txt", "");
  write_text(root / "app" / ".git", "gitdir: elsewhere\n");  // a file named .git still tags
  write_text(root / "app" / "main.c", "int x;\n");
  // A link to a folder is listed as a 0 B entry and is not followed.
  fs::create_symlink(root / "app", root / "zlink");
  // A child line is indented two spaces, and app is tagged as a project because it holds a .git
  // entry.
  EXPECT_EQ(outline(root, 2), (std::vector<std::string>{".github/", "app/ [project]", "  .git  18 B",
                                                        "  main.c  7 B", "AppData/", "dist/", "node_modules/",
                                                        "target/", "zlink  0 B"}));
  // The names are compared case-sensitively: another case is entered.
  auto other = make_temp_dir();
  write_text(other / "Dist" / "inner.txt", "");
  EXPECT_EQ(outline(other, 3), (std::vector<std::string>{"Dist/", "  inner.txt  0 B"}));
}

TEST(ListDir, StopsAtFiveHundredLinesAndReportsOpenErrors) {
  auto root = make_temp_dir();
  for (int i = 0; i < 510; ++i) write_text(root / ("f" + std::to_string(i)), "");
  // 510 files are cut to 500 lines.
  EXPECT_EQ(outline(root, 1).size(), 500u);
  std::vector<std::string> lines;
  auto r = qelt::tools::list_dir(root / "missing", "", 1, lines);
  ASSERT_FALSE(r);
  // A root that can't be opened gives an error with the path, the system message and its code.
  EXPECT_EQ(r.error(), "Couldn't open " + (root / "missing").string() + ": No such file or directory (os error 2)");
}

}  // namespace
