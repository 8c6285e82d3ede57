// The primary screen's size in pixels, as the model is told it. A display layer installs its
// reader at start; with none installed (no display, tests) the size is a fixed 1920 × 1080.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

namespace qelt::os {

struct ScreenSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const ScreenSize&) const = default;
};

// The size used when no display can be read.
inline constexpr ScreenSize FALLBACK_SCREEN{1920, 1080};

// Reads the primary screen now; nothing when there is no display.
using ScreenReader = std::function<std::optional<ScreenSize>()>;

// Replaces the process-wide reader; an empty function restores the default (no display).
void install_screen_reader(ScreenReader reader);

// The primary screen's size, read anew on every call; FALLBACK_SCREEN without a display.
ScreenSize primary_screen_size();

}  // namespace qelt::os
