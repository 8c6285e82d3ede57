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

// Main axis of a node's children.
enum class Direction : std::uint8_t {
  Row = 0,     // left to right
  Column = 1,  // top to bottom
};

// Distribution of the free space along the main axis.
enum class MainAlign : std::uint8_t { Start = 0, Center = 1, End = 2, SpaceBetween = 3 };

// Placement of the children across the main axis.
enum class CrossAlign : std::uint8_t { Start = 0, Center = 1, End = 2, Stretch = 3 };

// How the pointer treats a node. The window procedure reads Caption and Maximize.
enum class HitKind : std::uint8_t {
  Normal = 0,
  Caption = 1,   // drags the window
  Maximize = 2,  // the window's maximise button
  Blocker = 3,   // stops the pointer from reaching what lies beneath without being a target itself
  None = 255,    // not hit-testable
};

// Pointer shape over a node. Arrow and None both show the normal arrow.
enum class Cursor : std::uint8_t {
  Arrow = 0,
  Hand = 1,
  IBeam = 2,
  SizeWE = 3,  // west-east sizing arrow
  None = 255,  // the node asks for no shape
};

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
  Direction direction = Direction::Column;
  bool shrink = false;                  // may become smaller than its content
  bool scroll = false;                  // scrolls its children vertically
  CrossAlign cross_align = CrossAlign::Stretch;
  MainAlign main_align = MainAlign::Start;
  std::uint8_t drop = kNoDrop;          // drop-zone tag; kNoDrop for none
  HitKind hit = HitKind::None;
  Cursor cursor = Cursor::None;

  static NodeStyle row() {
    NodeStyle s;
    s.direction = Direction::Row;
    return s;
  }
  static NodeStyle column() { return NodeStyle{}; }
};

}  // namespace qelt::ui
