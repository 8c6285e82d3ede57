#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "tools/code/diff.h"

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
      {"a last line ending in a bare carriage return is not ended", "a\n", "a\nb\r",
       "--- f\n+++ f\n@@ -1 +1,2 @@\n a\n+b\r\n\\ No newline at end of file\n"},
      {"nor is a removed one, so the next line stays its own", "a\r", "b\n",
       "--- f\n+++ f\n@@ -1 +1 @@\n-a\r\n\\ No newline at end of file\n+b\n"},
      {"additions listed before the removal they replace", "a\n", "b\nc\n",
       "--- f\n+++ f\n@@ -1 +1,2 @@\n-a\n+b\n+c\n"},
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

// Applies a unified diff to the old text by its hunk headers alone, checking every context and
// removed line against the old text; returns nothing when the diff does not fit.
std::optional<std::string> apply_diff(const std::string& old_text, const std::string& diff) {
  std::vector<std::string> a, d;
  for (std::size_t i = 0; i < old_text.size();) {
    std::size_t e = old_text.find('\n', i);
    e = e == std::string::npos ? old_text.size() : e + 1;
    a.push_back(old_text.substr(i, e - i));
    i = e;
  }
  for (std::size_t i = 0; i < diff.size();) {
    std::size_t e = diff.find('\n', i);
    d.push_back(diff.substr(i, e - i));
    i = e + 1;
  }
  std::string out;
  std::size_t next = 0;  // the next old line not yet copied
  for (std::size_t k = 2; k < d.size();) {
    unsigned a0 = 0, an = 1, b0 = 0, bn = 1;
    if (std::sscanf(d[k].c_str(), "@@ -%u,%u +%u,%u @@", &a0, &an, &b0, &bn) != 4) {
      an = bn = 1;
      if (std::sscanf(d[k].c_str(), "@@ -%u +%u,%u @@", &a0, &b0, &bn) != 3 &&
          std::sscanf(d[k].c_str(), "@@ -%u,%u +%u @@", &a0, &an, &b0) != 3 &&
          std::sscanf(d[k].c_str(), "@@ -%u +%u @@", &a0, &b0) != 2)
        return std::nullopt;
    }
    std::size_t start = an == 0 ? a0 : a0 - 1;
    if (start < next || start > a.size()) return std::nullopt;
    for (; next < start; ++next) out += a[next];
    // The new side's start must be where the hunk's lines land in the new text.
    std::size_t out_lines = static_cast<std::size_t>(std::count(out.begin(), out.end(), '\n'));
    if ((bn == 0 ? b0 : b0 - 1) != out_lines) return std::nullopt;
    unsigned seen_a = 0, seen_b = 0;
    for (++k; k < d.size() && !d[k].starts_with("@@"); ++k) {
      std::string line = d[k].substr(1);
      bool no_newline = k + 1 < d.size() && d[k + 1] == "\\ No newline at end of file";
      if (!no_newline) line += '\n';
      if (d[k][0] != '+') {
        if (next >= a.size() || a[next] != line) return std::nullopt;
        ++next, ++seen_a;
      }
      if (d[k][0] != '-') out += line, ++seen_b;
      if (no_newline) ++k;
    }
    if (seen_a != an || seen_b != bn) return std::nullopt;
  }
  for (; next < a.size(); ++next) out += a[next];
  return out;
}

// Random small texts, many of them with repeated lines and missing final line feeds: every
// diff's hunks must fit the old text at the lines their headers name and give the new text.
TEST(UnifiedDiff, HunksApplyAtTheirHeaders) {
  std::mt19937 rng(20261213);
  auto text = [&] {
    std::string s;
    for (unsigned i = 0, n = rng() % 30; i < n; ++i) s += std::string(1, "abcdef"[rng() % 6]) + "\n";
    if (!s.empty() && rng() % 4 == 0) s.pop_back();
    return s;
  };
  for (int i = 0; i < 3000; ++i) {
    std::string before = text(), after = text();
    std::string d = unified_diff(before, after, "f");
    if (before == after) {
      EXPECT_EQ(d, "");
      continue;
    }
    ASSERT_TRUE(d.starts_with("--- f\n+++ f\n@@ -")) << d;
    EXPECT_EQ(apply_diff(before, d), std::optional<std::string>(after)) << "old:\n" << before << "\nnew:\n" << after << "\ndiff:\n" << d;
  }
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
