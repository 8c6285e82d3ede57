// The two reporters: console lines and the shared record the window draws from.
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "setup/progress.h"

namespace qelt::setup {
namespace {

// What a ConsoleReporter prints for the calls made by `steps`.
template <typename F>
std::string console(F steps) {
  char* buf = nullptr;
  std::size_t len = 0;
  std::FILE* f = open_memstream(&buf, &len);
  {
    ConsoleReporter r(f);
    steps(r);
  }
  std::fclose(f);
  std::string out(buf, len);
  std::free(buf);
  return out;
}

TEST(ConsoleReporter, OneLinePerStep) {
  struct Case {
    StepStatus status;
    std::string detail;
    std::string want;
  };
  const Case cases[] = {
      {StepStatus::Done, "", "Removing shortcuts\u2026 done\n"},
      {StepStatus::Partly, "Some files are still in use", "Removing shortcuts\u2026 partly (Some files are still in use)\n"},
      {StepStatus::Failed, "x", "Removing shortcuts\u2026 failed (x)\n"},
      // Running has no word: the ellipsis and its space, then the detail after one more space.
      {StepStatus::Running, "", "Removing shortcuts\u2026 \n"},
      {StepStatus::Running, "d", "Removing shortcuts\u2026  (d)\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(console([&](ConsoleReporter& r) {
                r.begin_step("Removing shortcuts");
                r.end_step(c.status, c.detail);
              }),
              c.want);
  }
  // The title shows before the step's work, with no line break yet.
  EXPECT_EQ(console([](ConsoleReporter& r) { r.begin_step("Closing QELT"); }), "Closing QELT\u2026 ");
}

TEST(ProgressReporter, RecordsStepsAndWakesAfterEachChange) {
  auto progress = std::make_shared<Progress>();
  int wakes = 0;
  ProgressReporter r(progress, [&] { ++wakes; });
  r.end_step(StepStatus::Done, "ignored");  // before any step: nothing recorded, still woken
  EXPECT_TRUE(progress->steps.empty());
  EXPECT_EQ(wakes, 1);
  r.begin_step("Putting the app in place");
  ASSERT_EQ(progress->steps.size(), 1u);
  EXPECT_EQ(progress->steps[0].status, StepStatus::Running);
  EXPECT_EQ(progress->steps[0].detail, "");
  r.end_step(StepStatus::Failed, "Couldn't write x");
  EXPECT_EQ(progress->steps[0].status, StepStatus::Failed);
  EXPECT_EQ(progress->steps[0].detail, "Couldn't write x");
  EXPECT_EQ(wakes, 3);

  ProgressReporter silent(progress, {});  // no window: records without waking
  silent.begin_step("Removing shortcuts");
  EXPECT_EQ(progress->steps.size(), 2u);
}

}  // namespace
}  // namespace qelt::setup
