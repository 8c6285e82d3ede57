// Springs: stepping, settling, once-per-frame stepping and resting.
#include <cmath>

#include <gtest/gtest.h>

#include "toolkit/ui/spring.h"
#include "toolkit/ui/ui.h"
#include "toolkit/ui/window_state.h"
#include "fakes.h"

namespace qelt::ui {
namespace {

// Each next_frame raises state.frame and builds a new Ui with no Gfx, so a spring call counts as a
// new frame.
struct SpringTest : ::testing::Test {
  testing::FakeClock clock;
  WindowState state{clock, false};

  // A fresh Ui for the next frame.
  std::unique_ptr<Ui> next_frame(float dt = 1.0f / 60) {
    state.frame += 1;
    auto ui = std::make_unique<Ui>(state, nullptr, std::array<float, 2>{100, 100});
    ui->dt = dt;
    return ui;
  }
};

TEST_F(SpringTest, FirstCallStepsOnceAndAsksForAFrame) {
  auto ui = next_frame();
  // The first call creates record 1 and steps it once toward 1.
  const float v = ui->spring(1, 0, 1, 20, 1);
  EXPECT_GT(v, 0);
  EXPECT_LT(v, 1);
  EXPECT_TRUE(ui->wants_frame);
  ASSERT_TRUE(ui->request_location.has_value());
  // The frame request records the call site, here this test file.
  EXPECT_NE(std::string(ui->request_location->file_name()).find("spring_test"), std::string::npos);
  const float again = ui->spring(1, 0, 1, 20, 1);
  // last_frame equals the current frame, so the second call returns the stored value without
  // stepping.
  EXPECT_EQ(again, v) << "stepped once per frame";
  EXPECT_EQ(state.springs.at(1).last_frame, state.frame);
}

TEST_F(SpringTest, SettledSpringReturnsTheTargetAndAsksNothing) {
  auto ui = next_frame();
  ui->set_spring(2, 5);
  // set_spring marks the record as stepped this frame.
  EXPECT_EQ(ui->spring(2, 0, 5, 20, 1), 5) << "set_spring's record is not stepped again this frame";
  ui = next_frame();
  EXPECT_EQ(ui->spring(2, 0, 5, 20, 1), 5);
  EXPECT_FALSE(ui->wants_frame);
}

TEST_F(SpringTest, ToleranceScalesWithTheTarget) {
  auto ui = next_frame();
  ui->set_spring(3, 199.75f);
  ui = next_frame();
  Spring& s = state.springs.at(3);
  s.velocity = 1.5f;
  // At target 200, 0.25 away and at 1.5 per second counts as settled; 0.4 away at rest below does
  // not.
  EXPECT_EQ(ui->spring(3, 0, 200, 20, 1), 200) << "within 0.3 and slower than 2 per second: settled";
  EXPECT_FALSE(ui->wants_frame);

  ui = next_frame();
  s.value = 199.6f;
  s.velocity = 0;
  const float v = ui->spring(3, 0, 200, 20, 1);
  EXPECT_NE(v, 200);
  EXPECT_TRUE(ui->wants_frame);
}

TEST_F(SpringTest, ConvergesUnderFrameSteps) {
  float v = 0;
  int frames = 0;
  // Stops once the spring stops asking for frames, or after 500 frames.
  for (bool moving = true; moving && frames < 500; ++frames) {
    auto ui = next_frame(1.0f / 60);
    v = ui->spring(4, 0, 1, 14, 0.82f);
    moving = ui->wants_frame;
  }
  EXPECT_NEAR(v, 1, 0.0015f);
  EXPECT_LT(frames, 120);
  auto ui = next_frame();
  EXPECT_EQ(ui->spring(4, 0, 1, 14, 0.82f), 1) << "a settled spring snaps to its target";
  EXPECT_FALSE(ui->wants_frame);
}

// Sub-steps are ceil(min(dt, 0.05) / 0.004) and at least 1, e.g. 0.05 / 0.004 = 12.5 gives 13 and
// 1/60 / 0.004 ≈ 4.17 gives 5.
TEST(SpringStep, SubStepCountsAndCap) {
  const struct {
    float dt;
    int substeps;
  } cases[] = {
      {0.05f, 13},
      {1.0f / 240, 2},
      {1.0f, 13},  // the step is capped at 50 ms
      {0.0f, 1},
      {0.004f, 1},
      {0.008f, 2},  // whole multiples of 4 ms take no extra sub-step
      {0.016f, 4},
      {1.0f / 60, 5},
  };
  for (const auto& c : cases) EXPECT_EQ(spring_substeps(c.dt), c.substeps) << "dt " << c.dt;

  // A long stall does not make a stiff spring explode.
  Spring s{1, 0, 0, 0, 1};
  // A 10-second step must leave a finite value within 2 of zero.
  step_spring(s, 10.0f, 34, 1);
  EXPECT_TRUE(std::isfinite(s.value));
  EXPECT_LT(std::fabs(s.value), 2);
}

}  // namespace
}  // namespace qelt::ui
