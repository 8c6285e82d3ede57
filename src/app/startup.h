// The pure decisions of the program's start: the window's size in DIPs, where the window goes,
// the start switch, and the class name the desktop knows the program by.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "toolkit/platform/placement.h"

namespace qelt::app {

struct SizeDips {
  float width = 0;
  float height = 0;
  bool operator==(const SizeDips&) const = default;
};

// The base size of the window.
inline constexpr SizeDips DEFAULT_SIZE{1320, 860};
// The smallest window, DIPs.
inline constexpr SizeDips MIN_SIZE{420, 60};
// The largest side a window's surface can have, pixels.
inline constexpr std::int32_t MAX_SIDE = ui::platform::kMaxWindowSide;

// QELT_REVIEW_SIZE's value: the width, "x" and the height in DIPs, split at the first "x", each
// half a decimal number (optional sign, fraction and exponent). A half that is not a finite
// number above 0, or any other value, or none, gives DEFAULT_SIZE.
SizeDips parse_review_size(std::optional<std::string_view> value);

struct Rect {
  std::int32_t x = 0, y = 0, width = 0, height = 0;
  bool operator==(const Rect&) const = default;
};

// Where the window goes and how large it is, pixels.
struct Placement {
  std::int32_t x = 0, y = 0;
  std::int32_t width = 0, height = 0;
  bool operator==(const Placement&) const = default;
};

// The window's pixel size is the DIP size at dpi / 96, truncated, each side kept within
// 1 ... MAX_SIDE. Off-screen: at (root width + 200, 0) at that size. Otherwise each side is at
// most the work area's side less 40, and the window is centred in the work area.
Placement place_window(SizeDips size, float dpi, Rect work_area, std::int32_t root_width, bool offscreen);

// Whether the arguments after the program's name hold "--background" exactly.
bool wants_start_hidden(std::span<const std::string> args);

// The window class: "QELT.Desktop" when the program lies, component by component, below
// `local_app_data`/Programs (where the installer puts it and its shortcuts name that class),
// else "qelt".
std::string choose_window_class(const std::optional<std::filesystem::path>& program,
                                const std::filesystem::path& local_app_data);

}  // namespace qelt::app
