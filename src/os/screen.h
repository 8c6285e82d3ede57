// The primary screen's size in pixels, as the model is told it, and where it sits on the desktop. Read from the platform's display
// each time; with no display the size is a fixed 1920 × 1080. Tests may install a reader of
// their own.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

namespace qelt::os {

struct ScreenSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  // The screen's corner on the whole desktop (the display's root window).
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const ScreenSize&) const = default;
};

// The size used when no display can be read.
inline constexpr ScreenSize FALLBACK_SCREEN{1920, 1080};

// Reads the primary screen now; nothing when there is no display.
using ScreenReader = std::function<std::optional<ScreenSize>()>;

// Replaces the process-wide reader; an empty function restores the default, the platform's
// display (read_display_screen).
void install_screen_reader(ScreenReader reader);

// The platform display's primary screen now; nothing when there is no display to ask.
std::optional<ScreenSize> read_display_screen();

// The primary screen's size, read anew on every call; FALLBACK_SCREEN without a display.
ScreenSize primary_screen_size();

}  // namespace qelt::os
