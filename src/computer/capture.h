// Screenshots for the model: the primary screen or a rectangle of it, shrunk to fit
// 1456 × 1092 (never enlarged) and encoded as PNG, with the map that turns the picture's
// pixels back into screen points for the pointer tools, and the last picture for the inspector.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qelt::computer {

// A screen rectangle as the tool takes it: x, y, width, height in screen pixels, counted from
// the primary screen's corner.
using Region = std::array<std::int32_t, 4>;

struct ScreenCapture {
  std::string png;
  std::int32_t x = 0, y = 0;            // the captured area's corner, screen pixels
  std::int32_t width = 0, height = 0;   // the captured area's size, screen pixels
  std::uint32_t image_width = 0, image_height = 0;  // the picture's size
};

// How the last picture's pixels relate to the screen: screen = origin + picture / scale.
struct ScreenMap {
  bool valid = false;  // false until the first capture
  std::int32_t origin_x = 0, origin_y = 0;
  float scale = 1.0f;  // picture pixels per screen pixel, at most 1
};

struct LastShot {
  std::uint64_t generation = 0;  // 1 for the run's first capture, one more for each later one
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> pixels;  // blue, green, red, 255; rows top to bottom
};

struct ScreenMapCell {
  std::mutex lock;
  ScreenMap map;
};
struct LastShotCell {
  std::mutex lock;
  std::optional<LastShot> shot;
};

// Written only by captures; read by the pointer tools and the inspector. Each lock is held
// only for a few loads or stores.
extern ScreenMapCell SCREEN_MAP;
extern LastShotCell LAST_SHOT;

// The scale and picture size for an area: the largest scale at most 1 that fits 1456 × 1092,
// sizes rounded half away from zero, at least 1.
struct PictureSize {
  float scale = 1.0f;
  std::uint32_t width = 0, height = 0;
};
PictureSize picture_size(std::int32_t width, std::int32_t height);

// Captures the region (the whole primary screen without one). Every capture that read the
// screen sets the screen map to its own area and scale and replaces the last shot.
// Errors: "That region is empty.", "That region is too large.", the platform's refusal, the
// encoder's message.
std::expected<ScreenCapture, std::string> capture_screen(std::optional<Region> region);

// The tool's entry: capture_screen inside the compact-window guard.
std::expected<ScreenCapture, std::string> screenshot(std::optional<Region> region);

// A point of the last picture as a screen point; fails with "Take a screenshot first, so I
// know where things are." before any capture.
std::expected<std::pair<std::int32_t, std::int32_t>, std::string> to_screen(float x, float y);

}  // namespace qelt::computer
