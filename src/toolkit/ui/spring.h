// Damped springs: one number per identifier moving towards a target, stepped once per frame.
#pragma once

#include <cstdint>

#include "toolkit/id/id.h"

namespace qelt::ui {

struct Spring {
  Id id = 0;
  std::uint64_t last_frame = 0;  // the window's frame counter at the last step
  float value = 0;
  float velocity = 0;            // units per second
  float target = 0;
};

// Frames after which a spring not stepped is forgotten.
inline constexpr std::uint64_t kSpringForgetFrames = 300;

// Advances the spring by dt seconds (capped at 0.05 s, in at most 16 sub-steps of about 4 ms,
// semi-implicit Euler) towards its target with angular frequency omega and damping ratio zeta.
void step_spring(Spring& s, float dt, float omega, float zeta);

// The number of sub-steps step_spring takes for dt.
int spring_substeps(float dt);

// Whether the spring is within the tolerances of its target: position 0.0015 x D and velocity
// 0.01 x D, where D = max(|target|, 1).
bool spring_near(const Spring& s);
bool spring_slow(const Spring& s);

}  // namespace qelt::ui
