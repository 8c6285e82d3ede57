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
  // In double, so that exact multiples of 4 ms do not round up to one more sub-step.
  const double h = std::min(static_cast<double>(dt), 0.05);
  const double n = std::ceil(h / 0.004 - 1e-9);
  return std::clamp(static_cast<int>(n), 1, 16);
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
