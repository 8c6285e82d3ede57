// The window's own frame: which part of the window a point is over (a resize border, the
// caption strip the application drew, or the client area).
#pragma once

#include <cstdint>

#include "toolkit/ui/window_state.h"

namespace qelt::ui::platform {

enum class Zone : std::uint8_t {
  Client,
  Caption,
  Top,
  Bottom,
  Left,
  Right,
  TopLeft,
  TopRight,
  BottomLeft,
  BottomRight,
};

// The resize border in pixels: the integer part of 6 x DPI / 96 (saturating).
std::uint32_t border_pixels(float dpi);

// The zone under a point given in client pixels. A window that is not maximised has resize
// borders of border_pixels(dpi) on every side; inside them, last frame's topmost hit entry at the
// point (in DIPs) decides: a caption entry is the caption, anything else the client area (a
// maximise button's presses are ordinary client presses).
Zone frame_zone(float x, float y, std::uint32_t width, std::uint32_t height, float dpi, bool maximized,
                const WindowState& state);

// Whether the zone is one of the eight resize borders.
constexpr bool is_border(Zone z) { return z != Zone::Client && z != Zone::Caption; }

}  // namespace qelt::ui::platform
