// Where a program's first window goes: its size in DIPs at the display's scale, kept inside the
// work area less a margin and centred there, or off-screen to the right of the whole screen.
#pragma once

#include <cstdint>

namespace qelt::ui::platform {

// The largest side a window's surface can have, pixels.
inline constexpr std::int32_t kMaxWindowSide = 32767;

struct PixelRect {
  std::int32_t x = 0, y = 0, width = 0, height = 0;
  bool operator==(const PixelRect&) const = default;
};

// The window's pixel size is the DIP size at dpi / 96 (1 when dpi is not above 0), truncated,
// each side kept within 1 ... kMaxWindowSide. Off-screen: at (root width + 200, 0) at that
// size. Otherwise each side is at most the work area's side less 40, and the window is centred
// in the work area (halves truncated toward zero).
PixelRect place_window(float width_dips, float height_dips, float dpi, const PixelRect& work_area,
                       std::int32_t root_width, bool offscreen);

}  // namespace qelt::ui::platform
