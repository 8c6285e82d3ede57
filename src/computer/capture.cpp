/*
 * Takes screenshots of the primary screen or a region of it, shrinking each to fit 1456 × 1092 and
 * encoding it as PNG, and turns picture points back into screen points. capture_screen reads the
 * pixels through the screen port, then writes two shared cells, each under its own lock:
 * SCREEN_MAP, with the area's corner and scale, and LAST_SHOT, with a copy of the pixels.
 * to_screen reads SCREEN_MAP, so it fails until a capture has set it.
 */
#include "computer/capture.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "computer/compact_guard.h"
#include "computer/image.h"
#include "computer/ports.h"
#include "os/platform_text.h"

namespace qelt::computer {

ScreenMapCell SCREEN_MAP;
LastShotCell LAST_SHOT;

namespace {

// A float rounded half away from zero, saturated into 32 bits (NaN gives 0).
std::int32_t round_i32(float v) {
  if (std::isnan(v)) return 0;
  const float r = std::round(v);
  if (r >= 2147483648.0f) return std::numeric_limits<std::int32_t>::max();
  if (r < -2147483648.0f) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(r);
}

std::uint32_t picture_side(std::int32_t side, float scale) {
  const float r = std::round(static_cast<float>(side) * scale);
  // The negated test also sends NaN to 1, as well as products below 1.
  if (!(r >= 1.0f)) return 1;
  if (r >= 4294967296.0f) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(r);
}

// Addition that wraps in 32 bits.
std::int32_t wrap_add(std::int32_t a, std::int32_t b) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}

}  // namespace

PictureSize picture_size(std::int32_t width, std::int32_t height) {
  // For example, 2560 × 1440 gives min(0.56875, 0.758) = 0.56875, which makes a 1456 × 819
  // picture; an 800 × 600 area gets 1, so it keeps its size.
  float scale = std::min(1456.0f / static_cast<float>(width), 1092.0f / static_cast<float>(height));
  scale = std::min(scale, 1.0f);
  return {scale, picture_side(width, scale), picture_side(height, scale)};
}

std::expected<ScreenCapture, std::string> capture_screen(std::optional<Region> region) {
  const Ports p = ports();
  const auto& texts = os::platform_texts();
  // The area in screen pixels; the desktop holds the primary screen at its corner.
  std::optional<Rect> primary = p.screen->primary();
  Rect area;
  if (region) {
    area = {(*region)[0], (*region)[1], (*region)[2], (*region)[3]};
  } else {
    if (!primary) return std::unexpected(std::string(texts.screen_refused));
    area = {0, 0, primary->width, primary->height};
  }
  if (area.width < 1 || area.height < 1) return std::unexpected(std::string("That region is empty."));
  const std::uint64_t bytes = std::uint64_t(area.width) * std::uint64_t(area.height) * 4;
  // The buffer size must fit in 32 bits: 32768 × 32768 × 4 = 2^32 is refused.
  if (bytes > std::numeric_limits<std::uint32_t>::max()) return std::unexpected(std::string("That region is too large."));
  // This check comes after the size checks, so with a region, an empty or oversized area reports
  // its own error rather than the refusal.
  if (!primary) return std::unexpected(std::string(texts.screen_refused));

  std::vector<std::uint8_t> pixels(bytes, 0);
  // A region counts from the primary screen's corner, but the read takes desktop coordinates, so
  // the primary's offset is added.
  const Rect on_desktop{wrap_add(primary->x, area.x), wrap_add(primary->y, area.y), area.width, area.height};
  if (!p.screen->read(on_desktop, pixels)) return std::unexpected(std::string(texts.screen_refused));

  const PictureSize size = picture_size(area.width, area.height);
  if (size.scale < 1.0f)
    pixels = downscale(pixels, static_cast<std::uint32_t>(area.width), static_cast<std::uint32_t>(area.height),
                       size.width, size.height);
  {
    // Every picture maps its own pixels, so a click on a region's picture lands in that region.
    std::lock_guard guard(SCREEN_MAP.lock);
    // The map keeps the area's corner relative to the primary screen, not on_desktop, matching the
    // coordinates the tools take.
    SCREEN_MAP.map = {true, area.x, area.y, size.scale};
  }
  {
    LastShot shot{0, size.width, size.height, pixels};
    // shot copies pixels, so only the copy gets alpha 255; the encoder reads just the first three
    // bytes of each pixel.
    for (std::size_t i = 3; i < shot.pixels.size(); i += 4) shot.pixels[i] = 255;
    std::lock_guard guard(LAST_SHOT.lock);
    // For example, with no earlier shot the generation is 1; after a shot of generation 4 it is 5.
    shot.generation = LAST_SHOT.shot ? LAST_SHOT.shot->generation + 1 : 1;
    LAST_SHOT.shot = std::move(shot);
  }
  auto png = encode_png(pixels, size.width, size.height);
  if (!png) return std::unexpected(png.error());
  return ScreenCapture{std::move(*png), area.x, area.y, area.width, area.height, size.width, size.height};
}

std::expected<ScreenCapture, std::string> screenshot(std::optional<Region> region) {
  // The guard runs the lambda on both of its paths, so this placeholder is always overwritten.
  std::expected<ScreenCapture, std::string> out = std::unexpected(std::string());
  with_compact_guard([&] { out = capture_screen(region); });
  return out;
}

std::expected<std::pair<std::int32_t, std::int32_t>, std::string> to_screen(float x, float y) {
  ScreenMap map;
  {
    std::lock_guard guard(SCREEN_MAP.lock);
    map = SCREEN_MAP.map;
  }
  if (!map.valid) return std::unexpected(std::string("Take a screenshot first, so I know where things are."));
  // For example, with scale 0.5 and origin (100, 0), the point (10.3, 20) maps to (100 + 21, 0 +
  // 40).
  return std::pair{wrap_add(map.origin_x, round_i32(x / map.scale)), wrap_add(map.origin_y, round_i32(y / map.scale))};
}

}  // namespace qelt::computer
