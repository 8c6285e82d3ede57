// Every diff the file tools report applies with patch at exactly the lines its hunks name.
#include "tools/code/diff.h"

#include "os/files.h"
#include "os/process.h"
#include "support/sandbox.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Small texts with repeated lines, carriage returns and missing final line feeds.
std::string random_text(std::mt19937& rng) {
  // The pool repeats "a\n" so context can match in more than one place, and has a "\r\n" line, an
  // empty line and lines starting with "--", "+" and " " that look like diff markers inside a hunk
  // body.
  static const std::vector<std::string> lines = {"a\n", "b\n", "c\n", "a\n", "d\r\n", "\n", "--x\n", "+y\n", " z\n"};
  std::string s;
  // Between 0 and 24 lines, so empty texts come up and some diffs go from or to an empty file.
  for (unsigned i = 0, n = rng() % 25; i < n; ++i) s += lines[rng() % lines.size()];
  // A quarter of non-empty texts lose their last byte; if that text ends in "d\r\n", this leaves
  // "d\r" with no final line feed.
  if (!s.empty() && rng() % 4 == 0) s.pop_back();
  return s;
}

TEST(UnifiedDiffWithPatch, EveryDiffAppliesWithoutFuzz) {
  // A fixed seed makes a failing batch and case number reproducible.
  std::mt19937 rng(3107);
  for (int batch = 0; batch < 4; ++batch) {
    fs::path dir = qelt::test::make_temp_dir("patch");
    std::vector<std::pair<std::string, std::string>> cases;
    std::string all;
    for (int i = 0; i < 500; ++i) {
      std::string before = random_text(rng), after = random_text(rng);
      std::string name = fmt::format("f{}", i);
      qelt::test::write_text(dir / name, before);
      // The 500 diffs are joined into one patch file, so each diff's header name alone must pick
      // its own file f<i>.
      all += qelt::code::unified_diff(before, after, name);
      cases.emplace_back(before, after);
    }
    qelt::test::write_text(dir / "all.diff", all);
    // --fuzz=0 stops patch from dropping context lines to make a hunk fit, --binary keeps "\r"
    // bytes as written, and -p0 takes the file names exactly as the diff gives them, relative to
    // dir.
    auto run = qelt::os::run_captured(
        {{"patch", "--fuzz=0", "--binary", "--force", "--no-backup-if-mismatch", "-p0", "-s", "-i", "all.diff"}, dir},
        std::chrono::seconds(120));
    ASSERT_TRUE(run) << run.error();
    ASSERT_EQ(run->exit_code, 0) << run->out << run->err;
    for (std::size_t i = 0; i < cases.size(); ++i) {
      fs::path f = dir / fmt::format("f{}", i);
      // A file that patch removed reads as empty text, which matches an empty "after".
      std::string got = qelt::os::path_exists(f) ? qelt::test::read_text(f) : "";
      ASSERT_EQ(got, cases[i].second) << "batch " << batch << " case " << i << "\nold:\n"
                                      << cases[i].first << "\ndiff:\n"
                                      << qelt::code::unified_diff(cases[i].first, cases[i].second, "f");
    }
  }
}

}  // namespace
