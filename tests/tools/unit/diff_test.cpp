#include <gtest/gtest.h>

#include <string>

#include "tools/diff.h"

namespace qelt {
namespace {

using code::unified_diff;

std::string numbered(int from, int to) {
  std::string s;
  for (int i = from; i <= to; ++i) s += "l" + std::to_string(i) + "\n";
  return s;
}

TEST(UnifiedDiff, Formats) {
  struct Case {
    const char* what;
    std::string old_text, new_text, want;
  };
  const Case cases[] = {
      {"identical texts", "a\nb\n", "a\nb\n", ""},
      {"both empty", "", "", ""},
      {"one line changed, single-line ranges", "a\n", "b\n", "--- f\n+++ f\n@@ -1 +1 @@\n-a\n+b\n"},
      {"file created", "", "x\ny\n", "--- f\n+++ f\n@@ -0,0 +1,2 @@\n+x\n+y\n"},
      {"file emptied", "x\n", "", "--- f\n+++ f\n@@ -1 +0,0 @@\n-x\n"},
      {"context of three around a change", numbered(1, 9), numbered(1, 4) + "X\n" + numbered(6, 9),
       "--- f\n+++ f\n@@ -2,7 +2,7 @@\n l2\n l3\n l4\n-l5\n+X\n l6\n l7\n l8\n"},
      {"insertion after the last line", "a\nb\n", "a\nb\nc\n", "--- f\n+++ f\n@@ -1,2 +1,3 @@\n a\n b\n+c\n"},
      {"final line feed removed", "a\nb\n", "a\nb",
       "--- f\n+++ f\n@@ -1,2 +1,2 @@\n a\n-b\n+b\n\\ No newline at end of file\n"},
      {"final line feed added", "a", "a\n", "--- f\n+++ f\n@@ -1 +1 @@\n-a\n\\ No newline at end of file\n+a\n"},
      {"a last line ending in a carriage return counts as ended", "a\n", "a\nb\r",
       "--- f\n+++ f\n@@ -1 +1,2 @@\n a\n+b\r"},
      {"a line that begins with two hyphens", "--x\n", "y\n", "--- f\n+++ f\n@@ -1 +1 @@\n---x\n+y\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(unified_diff(c.old_text, c.new_text, "f"), c.want) << c.what;
}

TEST(UnifiedDiff, ChangesUpToSixLinesApartShareAHunk) {
  // Lines 2 and 9 change: six unchanged lines (3..8) between them, one hunk.
  std::string old_text = numbered(1, 12);
  std::string new_text = "l1\nA\n" + numbered(3, 8) + "B\n" + numbered(10, 12);
  std::string d = unified_diff(old_text, new_text, "f");
  EXPECT_EQ(d, "--- f\n+++ f\n@@ -1,12 +1,12 @@\n l1\n-l2\n+A\n l3\n l4\n l5\n l6\n l7\n l8\n-l9\n+B\n l10\n"
               " l11\n l12\n");

  // Lines 2 and 10 change: seven unchanged lines between them, two hunks.
  new_text = "l1\nA\n" + numbered(3, 9) + "B\n" + numbered(11, 12);
  d = unified_diff(old_text, new_text, "f");
  EXPECT_EQ(d, "--- f\n+++ f\n@@ -1,5 +1,5 @@\n l1\n-l2\n+A\n l3\n l4\n l5\n"
               "@@ -7,6 +7,6 @@\n l7\n l8\n l9\n-l10\n+B\n l11\n l12\n");
}

TEST(CountDiffLines, CountsOnlyChangedLines) {
  std::string d = unified_diff("a\n--x\nb\n", "a\n++y\nc\nb", "p");
  auto [added, removed] = tools::count_diff_lines(d);
  // "---x" (the removed line "--x") is not counted; "+++y" (the added "++y") neither.
  EXPECT_EQ(removed, 1u);  // "-b"
  EXPECT_EQ(added, 2u);    // "+c", "+b"
  EXPECT_EQ(tools::count_diff_lines(""), (std::pair<std::uint32_t, std::uint32_t>{0, 0}));
}

}  // namespace
}  // namespace qelt
