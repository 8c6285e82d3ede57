/*
 * Decodes PNG bytes to BGRA pixels with alpha forced opaque, shrinking them to a maximum width
 * when wider, and builds the motion strip from up to three such frames. motion_strip decodes every
 * frame first and rejects any size mismatch. It then counts the pixel positions where a later
 * frame's colour moved past the threshold. Finally it copies the frames into one zero-filled
 * canvas laid out for three and encodes it.
 */
#include "design/images.h"

#include "computer/image.h"

#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>

#include "base/png.h"

namespace qelt::design {
namespace {

constexpr std::uint32_t FRAME_GAP = 8;
constexpr int CHANGE_THRESHOLD = 12;

// round(height × max_width / width) in 32-bit floats, halves away from zero, at least 1,
// saturated to the unsigned 32-bit range.
std::uint32_t scaled_height(std::uint32_t width, std::uint32_t height, std::uint32_t max_width) {
  // Example: width 1000, height 333 and max_width 480 give 159.84, rounded to 160.
  const float h = std::round(static_cast<float>(height) * static_cast<float>(max_width) / static_cast<float>(width));
  std::uint32_t out;
  // NaN fails h > 0 and becomes 0, which the final max lifts to 1.
  if (!(h > 0.0f)) out = 0;
  else if (h >= 4294967296.0f) out = std::numeric_limits<std::uint32_t>::max();
  else out = static_cast<std::uint32_t>(h);
  return std::max<std::uint32_t>(1, out);
}

}  // namespace

std::optional<DecodedImage> decode_png(std::string_view png, std::uint32_t max_width) {
  auto decoded = png::decode_bgra(png);
  if (!decoded) return std::nullopt;
  DecodedImage image = std::move(*decoded);
  // Starting at 3 and stepping by 4 lands on each pixel's alpha byte.
  for (std::size_t p = 3; p < image.pixels.size(); p += 4) image.pixels[p] = 255;
  if (image.width > max_width) {
    const std::uint32_t height = scaled_height(image.width, image.height, max_width);
    image.pixels = computer::downscale(image.pixels, image.width, image.height, max_width, height);
    image.width = max_width;
    image.height = height;
  }
  return image;
}

std::optional<MotionStrip> motion_strip(std::span<const std::string> frames) {
  if (frames.empty() || frames.size() > 3) return std::nullopt;
  // Each frame is decoded from memory: two strips made at once never see each other's frames.
  std::vector<DecodedImage> decoded;
  for (const auto& frame : frames) {
    auto image = decode_png(frame, MOTION_FRAME_WIDTH);
    if (!image) return std::nullopt;
    decoded.push_back(std::move(*image));
  }
  const std::uint32_t width = decoded[0].width, height = decoded[0].height;
  for (const auto& d : decoded)
    if (d.width != width || d.height != height) return std::nullopt;

  const std::size_t count = std::size_t{width} * height;
  std::size_t changed = 0;
  for (std::size_t p = 0; p < count; ++p) {
    const std::uint8_t* first = decoded[0].pixels.data() + p * 4;
    bool moved = false;
    for (std::size_t k = 1; k < decoded.size() && !moved; ++k) {
      const std::uint8_t* other = decoded[k].pixels.data() + p * 4;
      // Only blue, green and red are compared: 100 against 113 differs by 13 and counts, 100
      // against 112 does not.
      for (int c = 0; c < 3 && !moved; ++c) moved = std::abs(int{other[c]} - int{first[c]}) > CHANGE_THRESHOLD;
    }
    if (moved) ++changed;
  }

  // There is always room for three frames, so one or two frames leave the right side empty; width
  // 480 gives 1456.
  const std::uint32_t canvas_width = 3 * width + 2 * FRAME_GAP;
  std::vector<std::uint8_t> canvas(std::size_t{canvas_width} * height * 4, 0);
  for (std::size_t k = 0; k < decoded.size(); ++k) {
    // Width 480 puts the frames at columns 0, 488 and 976.
    const std::size_t left = k * (width + FRAME_GAP);
    for (std::uint32_t y = 0; y < height; ++y) {
      const std::uint8_t* src = decoded[k].pixels.data() + std::size_t{y} * width * 4;
      std::uint8_t* dst = canvas.data() + (std::size_t{y} * canvas_width + left) * 4;
      std::copy(src, src + std::size_t{width} * 4, dst);
    }
  }
  auto png = computer::encode_png(canvas, canvas_width, height);
  if (!png) return std::nullopt;
  // Example: 17280 changed of 172800 positions gives 10.
  const float share = static_cast<float>(changed) * 100.0f / static_cast<float>(count);
  return MotionStrip{std::move(*png), share};
}

}  // namespace qelt::design
