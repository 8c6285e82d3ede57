// Painting: walks the laid-out tree depth first, draws each node's commands, text and children
// through the graphics context, and records what the next frame needs to resolve the pointer (the
// hit list and the rectangles of explicit identifiers).
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "toolkit/gfx/gfx.h"
#include "toolkit/id/id.h"
#include "toolkit/ui/ui.h"

namespace qelt::ui {

// One hit rectangle: a node's on-screen rectangle cut to the clip in force.
struct HitEntry {
  float x = 0, y = 0, w = 0, h = 0;
  Id id = 0;
  Cursor cursor = Cursor::None;       // None for a scroll entry
  HitKind kind = HitKind::Normal;     // never None; Blocker for a scroll entry
  std::uint8_t drop = kNoDrop;
  bool scroll = false;                // a scroll entry

  // Left and top edges inclusive, right and bottom exclusive.
  bool contains(float px, float py) const { return px >= x && py >= y && px < x + w && py < y + h; }
};

// Hit list in painting order (later entries on top) and on-screen rectangles of explicit
// identifiers (not clipped; a later node with the same identifier wins).
struct PaintOutput {
  std::vector<HitEntry> hits;
  std::unordered_map<Id, gfx::Rect> rects;

  PaintOutput() {
    hits.reserve(256);
    rects.reserve(896);
  }
};

namespace paint {

// Nodes are culled when they lie this far or further outside the clip.
inline constexpr float kCullMargin = 60;

// Paints node `index` and its subtree with the inherited paint offset (ox, oy), paint transform
// and clip rectangle (on-screen), appending to `out`.
void paint_node(const std::vector<Node>& nodes, NodeIndex index, gfx::Gfx& g, float ox, float oy,
                const gfx::Transform& transform, const gfx::Rect& clip, PaintOutput& out);

// Draws one command in rectangle r.
void draw_command(const PaintCmd& cmd, const gfx::Rect& r, gfx::Gfx& g);

// Paints every layout root of the frame in order, clipped to the viewport.
PaintOutput paint_frame(const Ui& ui, gfx::Gfx& g);

}  // namespace paint
}  // namespace qelt::ui
