/*
 * Classifies a point in client pixels as a resize border, the caption or the client area. The
 * border width comes from border_pixels, and the rest is decided by last frame's hit list through
 * WindowState::hit_test.
 */
#include "toolkit/platform/frame_zone.h"

#include <cmath>
#include <limits>

namespace qelt::ui::platform {

std::uint32_t border_pixels(float dpi) {
  // For example, 144 DPI gives floor(6 × 1.5) = 9 pixels, and 96 DPI gives 6.
  const double b = std::floor(6.0 * static_cast<double>(dpi) / 96.0);
  if (!(b > 0)) return 0;  // also NaN
  if (b >= static_cast<double>(std::numeric_limits<std::uint32_t>::max())) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(b);
}

Zone frame_zone(float x, float y, std::uint32_t width, std::uint32_t height, float dpi, bool maximized,
                const WindowState& state) {
  // Zero sizes are counted as 1, so h - b and w - b stay defined.
  const double w = std::max<std::uint32_t>(width, 1), h = std::max<std::uint32_t>(height, 1);
  if (!maximized) {
    const double b = border_pixels(dpi);
    // Corners are tested inside the side checks, so a point at (0, 0) is TopLeft, not Left or Top.
    if (x < b) return y < b ? Zone::TopLeft : y < h - b ? Zone::Left : Zone::BottomLeft;
    if (x >= w - b) return y < b ? Zone::TopRight : y < h - b ? Zone::Right : Zone::BottomRight;
    if (y < b) return Zone::Top;
    if (y >= h - b) return Zone::Bottom;
  }
  const float scale = dpi / 96.0f;
  // Pixels are converted to DIPs, because the hit list is in DIPs.
  auto hit = state.hit_test(x / scale, y / scale);
  return hit && hit->kind == HitKind::Caption ? Zone::Caption : Zone::Client;
}

}  // namespace qelt::ui::platform
