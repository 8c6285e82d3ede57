// The dark frosted glass under the floating widgets (the regular menu panel and the tooltip).
#pragma once

#include "toolkit/gfx/types.h"

namespace qelt::ui {

// Blur 24, tint rgb(10, 10, 15) at 0.8, saturation 1.9, brightness 1.1, sheen 1.2, rim 0.9, not
// reused; the corner radius and the refraction rim are the widget's.
inline gfx::GlassStyle dark_glass(float radius, float refraction) {
  gfx::GlassStyle g;
  g.radius = radius;
  g.blur = 24;
  g.tint = {10 / 255.0f, 10 / 255.0f, 15 / 255.0f, 0.8f};
  g.saturation = 1.9f;
  g.brightness = 1.1f;
  g.refraction = refraction;
  g.sheen = 1.2f;
  g.rim = 0.9f;
  g.reuse = false;
  return g;
}

}  // namespace qelt::ui
