// The drawing commands that views and widgets attach to nodes. Each is drawn in the node's
// painted rectangle R: its layout position plus the accumulated paint offsets, with its layout
// size (scale comes from the graphics context's transform).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>

#include "toolkit/gfx/types.h"

namespace qelt::ui {

namespace gfx {
class Gfx;
}

// A custom drawing callable, given the graphics context and R.
using Painter = std::function<void(gfx::Gfx&, const gfx::Rect&)>;

namespace cmd {

// R shrunk by inset on every side, filled with rounded corners.
struct FillRect {
  gfx::Paint paint;
  float radius = 0;
  float inset = 0;
};

// R shrunk by inset, its outline stroked with the given line width.
struct StrokeRect {
  gfx::Paint paint;
  float radius = 0;
  float width = 1;
  float inset = 0;
};

// A frosted glass panel over R.
struct Glass {
  gfx::GlassStyle style;
};

// A soft shadow over R moved by (dx, dy) and grown by spread on every side (negative shrinks).
struct Shadow {
  gfx::Color color{0, 0, 0, 0};
  float dx = 0, dy = 0;
  float blur = 0;
  float spread = 0;
};

// An icon in a square of side size centred in R.
struct Icon {
  gfx::Color color{1, 1, 1, 1};
  float size = 16;
  float stroke = 1.5f;
  std::uint8_t kind = 0;
};

// The cached image under key covering R.
struct Image {
  std::uint64_t key = 0;
  float radius = 0;
  float opacity = 1;
};

// A line between two points, each R.x + f.x * R.w + d.x (and likewise for y).
struct Line {
  gfx::Paint paint;
  std::array<float, 2> from{0, 0};
  std::array<float, 2> to{0, 0};
  std::array<float, 2> from_offset{0, 0};
  std::array<float, 2> to_offset{0, 0};
  float width = 1;
};

// A progress ring centred in R.
struct Arc {
  gfx::Paint paint;
  float radius = 0;
  float progress = 0;
  float width = 1;
};

// A filled circle centred in R.
struct Circle {
  gfx::Color color{1, 1, 1, 1};
  float radius = 0;
};

// The mark in a square of side min(R.w, R.h) centred in R.
struct Mark {
  std::optional<std::uint64_t> count;
  std::string seed;
  float inner = 0;
  std::uint8_t glow = 0;
};

struct Custom {
  Painter painter;
};

}  // namespace cmd

using PaintCmd = std::variant<cmd::FillRect, cmd::StrokeRect, cmd::Glass, cmd::Shadow, cmd::Icon, cmd::Image,
                              cmd::Line, cmd::Arc, cmd::Circle, cmd::Mark, cmd::Custom>;

}  // namespace qelt::ui
