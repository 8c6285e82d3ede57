// The layout and behaviour record of a node (the style of its text is in text/text_style.h).
#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <optional>

#include "toolkit/gfx/types.h"
#include "toolkit/id/id.h"
#include "toolkit/text/text_style.h"

namespace qelt::ui {

enum class SizeKind : std::uint32_t {
  Content = 0,  // as large as the content plus padding
  Fixed = 1,    // exactly the value, DIPs
  Fill = 2,     // a share of the parent's free space by weight along its main axis; across it,
                // the parent's inner size
};

// The size rule of one axis.
struct SizeMode {
  SizeKind kind = SizeKind::Content;
  float value = 0;  // DIPs for Fixed, the weight for Fill, ignored for Content

  static SizeMode content() { return {SizeKind::Content, 0}; }
  static SizeMode fixed(float dips) { return {SizeKind::Fixed, dips}; }
  static SizeMode fill(float weight = 1) { return {SizeKind::Fill, weight}; }
  bool operator==(const SizeMode&) const = default;
};

enum class PositionKind : std::uint32_t { InFlow = 0, Absolute = 1 };

// Where a node sits: in its parent's flow, or absolute with its pivot (fractions of its own
// size) on the anchor (fractions of the parent's size), moved by (dx, dy).
struct Position {
  PositionKind kind = PositionKind::InFlow;
  float anchor_x = 0, anchor_y = 0;
  float pivot_x = 0, pivot_y = 0;
  float dx = 0, dy = 0;

  static Position absolute(float anchor_x, float anchor_y, float pivot_x, float pivot_y, float dx = 0,
                           float dy = 0) {
    return {PositionKind::Absolute, anchor_x, anchor_y, pivot_x, pivot_y, dx, dy};
  }
};

// Direction of a node's children.
inline constexpr std::uint8_t kRow = 0;
inline constexpr std::uint8_t kColumn = 1;

// Cross-axis placement and main-axis distribution.
inline constexpr std::uint8_t kAlignStart = 0;
inline constexpr std::uint8_t kAlignCenter = 1;
inline constexpr std::uint8_t kAlignEnd = 2;
inline constexpr std::uint8_t kAlignStretch = 3;       // cross axis only
inline constexpr std::uint8_t kAlignSpaceBetween = 3;  // main axis only

// Hit kinds.
inline constexpr std::uint8_t kHitNone = 255;
inline constexpr std::uint8_t kHitNormal = 0;
inline constexpr std::uint8_t kHitCaption = 1;
inline constexpr std::uint8_t kHitMaximize = 2;
inline constexpr std::uint8_t kHitBlocker = 3;

// Pointer shapes (0 and 255 both mean the normal arrow).
inline constexpr std::uint8_t kCursorArrow = 0;
inline constexpr std::uint8_t kCursorHand = 1;
inline constexpr std::uint8_t kCursorIBeam = 2;
inline constexpr std::uint8_t kCursorSizeWE = 3;
inline constexpr std::uint8_t kCursorNone = 255;

inline constexpr std::uint8_t kNoDrop = 255;

struct NodeStyle {
  std::optional<Id> id;                 // explicit identifier; else the automatic one
  std::optional<float> clip;            // clip children to the node, with this corner radius
  SizeMode width;
  SizeMode height;
  std::array<float, 4> padding{0, 0, 0, 0};  // left, top, right, bottom
  std::array<float, 2> offset{0, 0};         // paint-time translation of the whole subtree
  Position position;
  float gap = 0;
  float min_width = 0;
  float max_width = std::numeric_limits<float>::infinity();
  float min_height = 0;
  float max_height = std::numeric_limits<float>::infinity();
  float scale = 1.0f;                   // paint-time scale about the node's centre
  float opacity = 1.0f;                 // 0.002 or less hides the subtree entirely
  std::uint8_t direction = kColumn;
  std::uint8_t shrink = 0;
  std::uint8_t scroll = 0;
  std::uint8_t cross_align = kAlignStretch;
  std::uint8_t main_align = kAlignStart;
  std::uint8_t drop = kNoDrop;
  std::uint8_t hit = kHitNone;
  std::uint8_t cursor = kCursorNone;

  static NodeStyle row() {
    NodeStyle s;
    s.direction = kRow;
    return s;
  }
  static NodeStyle column() { return NodeStyle{}; }
};

}  // namespace qelt::ui
