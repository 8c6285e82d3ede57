// The capture's image routines: reading a PNG into pixels scaled to a maximum width, and the
// motion strip that puts the first screen's frames side by side and measures what moved.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/png.h"

namespace qelt::design {

// A decoded picture (blue, green, red, alpha; here alpha is always 255).
using DecodedImage = png::Bgra;

// The first image of a PNG (palette and gray expanded, 16-bit samples reduced, alpha dropped),
// scaled down by area averaging when wider than max_width to max_width × max(1,
// round(height × max_width / width)). Nothing when the bytes are not a PNG that decodes, or
// when it declares dimensions too large to hold.
std::optional<DecodedImage> decode_png(std::string_view png, std::uint32_t max_width);

// The motion strip: one to three frames, each decoded at most 480 wide, side by side with
// 8-pixel black gaps on a canvas (3 × width + 16) × height, as an RGB PNG, and the share of
// pixel positions (0 to 100) where a later frame differs from the first by more than 12 in a
// colour byte. Nothing when a frame does not decode, the frames differ in size, there are no
// frames or more than three, or the PNG cannot be written.
struct MotionStrip {
  std::string png;
  float changed = 0.0f;
};
std::optional<MotionStrip> motion_strip(std::span<const std::string> frames);

// Widths the capture decodes at: the model's copies of the screenshots, and the strip's frames.
inline constexpr std::uint32_t MODEL_IMAGE_WIDTH = 1024;
inline constexpr std::uint32_t MOTION_FRAME_WIDTH = 480;

}  // namespace qelt::design
