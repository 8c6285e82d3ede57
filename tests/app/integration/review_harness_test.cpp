#include <gtest/gtest.h>

#include <chrono>

#include "app/app.h"
#include "os/process.h"
#include "support/sandbox.h"
#include "toolkit/gfx/cairo/png.h"

namespace qelt::app {
namespace {

// The harness writes a picture and a text file for every fixture and for no fixture, at the
// review size, and touches nothing of the caller's data folder.
TEST(ReviewHarness, WritesOnePicturePerFixture) {
  const auto out = test::make_temp_dir("review");
  const auto data = test::data_folder();
  auto run = os::run_captured({{QELT_REVIEW_HARNESS, out.string()}, test::sandbox_root(), {{"QELT_REVIEW_SIZE", "900x600"}}},
                              std::chrono::seconds(240));
  ASSERT_TRUE(run) << run.error();
  ASSERT_EQ(run->exit_code, 0) << run->err;
  std::vector<std::string> names{"none"};
  for (std::string_view f : FIXTURES) names.emplace_back(f);
  for (const std::string& name : names) {
    auto picture = ui::gfx::read_png(out / (name + ".png"));
    ASSERT_TRUE(picture) << name << ": " << picture.error();
    EXPECT_EQ(picture->width, 900u) << name;
    EXPECT_EQ(picture->height, 600u) << name;
    EXPECT_NE(test::read_text(out / (name + ".txt")).find("texts:"), std::string::npos) << name;
  }
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(out), {}), static_cast<long>(2 * names.size()));
  EXPECT_FALSE(std::filesystem::exists(data / "threads"));
  auto texts = [&](const std::string& name) { return test::read_text(out / (name + ".txt")); };
  auto has = [&](const std::string& name, const std::string& text) {
    return texts(name).find("\n  " + text + "\n") != std::string::npos;
  };
  // The live fixture shows the running command; the empty one no conversation, with the threads
  // still in the rail.
  EXPECT_NE(texts("live").find("Running a command"), std::string::npos);
  EXPECT_FALSE(has("empty", "Tidy the release notes in docs/RELEASE.md and check that the build still passes."));
  EXPECT_TRUE(has("empty", "Tidy the release notes and check the build"));

  // The conversation: runs folded into summary lines, opened by "open", live in "live", and the
  // reply still being written in "writing"; Copy only under a finished last reply.
  for (const char* line : {"Worked: read a file", "Worked: edited a file, ran a command", "1 failed", "Worked: ran a command",
                           "All 12 tests pass:", "Copy"})
    EXPECT_TRUE(has("none", line)) << line;
  EXPECT_FALSE(has("none", "docs/RELEASE.md")) << "closed runs show no rows";
  for (const char* line : {"Read", "docs/RELEASE.md", "84 lines", "Thought", "Edited", "Ran", "cmake --build build", "exit 1",
                           "ctest --test-dir build"})
    EXPECT_TRUE(has("open", line)) << line;
  for (const char* line : {"Working: ran a command", "Thought", "Ran", "ctest --test-dir build", "Running a command"})
    EXPECT_TRUE(has("live", line)) << line;
  EXPECT_FALSE(has("live", "All 12 tests pass:"));
  EXPECT_FALSE(has("live", "docs/RELEASE.md")) << "only the live run is open";
  EXPECT_TRUE(has("writing", "All 12 tests pass:"));
  EXPECT_TRUE(has("writing", "Writing"));
  for (const char* name : {"live", "writing"}) EXPECT_FALSE(has(name, "Copy")) << name;
}

}  // namespace
}  // namespace qelt::app
