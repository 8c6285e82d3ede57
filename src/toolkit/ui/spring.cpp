#include "toolkit/ui/spring.h"

#include <algorithm>
#include <cmath>

namespace qelt::ui {
namespace {
float scale_of(const Spring& s) { return std::max(std::fabs(s.target), 1.0f); }
}  // namespace

bool spring_near(const Spring& s) { return std::fabs(s.value - s.target) < 0.0015f * scale_of(s); }

bool spring_slow(const Spring& s) { return std::fabs(s.velocity) < 0.01f * scale_of(s); }

int spring_substeps(float dt) {
  // In f32, like the step itself: 8 ms and 16 ms frames divide into exactly 2 and 4 sub-steps.
  const float h = std::min(dt, 0.05f);
  const float n = std::ceil(h / 0.004f);
  if (!(n >= 1)) return 1;  // also NaN
  return n >= 16 ? 16 : static_cast<int>(n);
}

void step_spring(Spring& s, float dt, float omega, float zeta) {
  const int n = spring_substeps(dt);
  const float h = std::min(dt, 0.05f) / static_cast<float>(n);
  for (int i = 0; i < n; ++i) {
    s.velocity += (-omega * omega * (s.value - s.target) - 2 * zeta * omega * s.velocity) * h;
    s.value += h * s.velocity;
  }
}

}  // namespace qelt::ui
