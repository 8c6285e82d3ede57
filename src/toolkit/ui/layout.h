// Layout: five recursive passes over a layout root give every node its rectangle. Widths are
// measured bottom-up and resolved top-down, then heights likewise (so wrapped text is measured at
// its final width), then every node is placed. A simple flex box: one main axis per node, sizes by
// SizeMode, bounds and shrink, free space by fill weight or main_align, cross placement by
// cross_align, absolute children anchored to their parent, scroll nodes shifted by their offset.
#pragma once

#include <unordered_map>
#include <vector>

#include "toolkit/text/text.h"
#include "toolkit/ui/scroll_state.h"
#include "toolkit/ui/ui.h"

namespace qelt::ui::layout {

using ScrollMap = std::unordered_map<Id, ScrollState>;

// Bottom-up intrinsic widths.
void measure_widths(std::vector<Node>& nodes, NodeIndex index, text::TextSystem& text);
// Top-down widths; the node's own w must be set.
void resolve_widths(std::vector<Node>& nodes, NodeIndex index);
// Bottom-up intrinsic heights (widths must be final).
void measure_heights(std::vector<Node>& nodes, NodeIndex index, text::TextSystem& text);
// Top-down heights; the node's own h must be set.
void resolve_heights(std::vector<Node>& nodes, NodeIndex index);
// Top-down positions; creates scroll records, refreshes their extents and clamps their offsets.
void place(std::vector<Node>& nodes, NodeIndex index, ScrollMap& scrolls, float x, float y);

// All five passes on one layout root, whose size is the viewport's.
void layout_root(std::vector<Node>& nodes, NodeIndex root, std::array<float, 2> viewport, text::TextSystem& text,
                 ScrollMap& scrolls);

// Every layout root of the frame, in order.
void layout_frame(Ui& ui, text::TextSystem& text, ScrollMap& scrolls);

// clamp(v, lo, hi): max with lo first, then min with hi (hi wins when lo > hi); a NaN operand is
// ignored (the other one is kept).
float clamp_to(float v, float lo, float hi);

// Rounds half away from zero.
float round_half_away(float v);

}  // namespace qelt::ui::layout
