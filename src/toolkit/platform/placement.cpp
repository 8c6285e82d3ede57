/*
 * Computes where the first window goes and how big it is. The DIP size is scaled to pixels by
 * to_pixels, then clamped to the work area and centred, unless the window is placed off-screen.
 */
#include "toolkit/platform/placement.h"

#include <algorithm>
#include <cmath>

namespace qelt::ui::platform {
namespace {

std::int32_t to_pixels(float dips, float scale) {
  const double px = std::trunc(static_cast<double>(dips) * scale);
  // NaN input gives a side of 1.
  if (std::isnan(px)) return 1;
  // The clamp also maps negative or zero sizes to 1.
  return static_cast<std::int32_t>(std::clamp(px, 1.0, static_cast<double>(kMaxWindowSide)));
}

}  // namespace

PixelRect place_window(float width_dips, float height_dips, float dpi, const PixelRect& work, std::int32_t root_width,
                       bool offscreen) {
  const float scale = dpi > 0 ? dpi / 96.0f : 1.0f;
  std::int32_t w = to_pixels(width_dips, scale);
  std::int32_t h = to_pixels(height_dips, scale);
  if (offscreen) return {root_width + 200, 0, w, h};
  // A work area narrower than 41 pixels would make the limit zero or negative, so max(1, …) keeps
  // the side at least 1.
  w = std::max(1, std::min(w, work.width - 40));
  h = std::max(1, std::min(h, work.height - 40));
  // For example, a 1920 × 1040 work area at (0, 0) and an 800 × 600 DIP window at 144 DPI give
  // 1200 × 900, placed at (360, 70).
  return {work.x + (work.width - w) / 2, work.y + (work.height - h) / 2, w, h};
}

}  // namespace qelt::ui::platform
