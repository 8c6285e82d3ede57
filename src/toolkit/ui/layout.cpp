/*
 * Gives each node of the Ui a rectangle through passes that share the node array. Measuring runs
 * children first, so a parent's intrinsic size can sum or take the maximum of its children's.
 * Resolving runs parents first: each node sets its children's w or h from its own inner size and
 * then recurses into them. Row widths and column heights go through the same distribute step.
 * Placing writes x and y, shifts scroll contents by their offset, and keeps each scroll node's
 * record in the map up to date.
 */
#include "toolkit/ui/layout.h"

#include <algorithm>
#include <cmath>

namespace qelt::ui::layout {

// Example: clamp_to(5, 10, 8) gives fmax 10 then fmin 8, so hi wins. clamp_to(5, NaN, 8) keeps 5.
float clamp_to(float v, float lo, float hi) {
  // fmax and fmin keep the other operand when one is NaN, for the value as for the bounds.
  return std::fmin(std::fmax(v, lo), hi);
}

// Example: 2.5 gives 3 and -2.5 gives -3.
float round_half_away(float v) { return std::round(v); }

namespace {

bool is_row(const Node& n) { return n.style.direction == Direction::Row; }
bool in_flow(const Node& n) { return n.style.position.kind == PositionKind::InFlow; }

// Padding is indexed as left, top, right, bottom, matching how place reads [0] and [1] as the
// offsets and adds [1] and [3] to scroll content.
float pad_x(const Node& n) { return n.style.padding[0] + n.style.padding[2]; }
float pad_y(const Node& n) { return n.style.padding[1] + n.style.padding[3]; }
// Floored at 0 when padding exceeds the node's size.
float inner_w(const Node& n) { return std::max(n.w - pad_x(n), 0.0f); }
float inner_h(const Node& n) { return std::max(n.h - pad_y(n), 0.0f); }

float clamp_w(const Node& n, float v) { return clamp_to(v, n.style.min_width, n.style.max_width); }
float clamp_h(const Node& n, float v) { return clamp_to(v, n.style.min_height, n.style.max_height); }

// The size a parent counts for a child while measuring: a Fixed size if set, otherwise the child's
// intrinsic one, within its bounds.
float natural_w(const Node& c) {
  return clamp_w(c, c.style.width.kind == SizeKind::Fixed ? c.style.width.value : c.intrinsic_w);
}
float natural_h(const Node& c) {
  return clamp_h(c, c.style.height.kind == SizeKind::Fixed ? c.style.height.value : c.intrinsic_h);
}

// The in-flow children of a node, in child order.
std::vector<NodeIndex> flow_children(const std::vector<Node>& nodes, const Node& n) {
  std::vector<NodeIndex> out;
  out.reserve(n.children.size());
  for (NodeIndex c : n.children)
    if (in_flow(nodes[c])) out.push_back(c);
  return out;
}

// Sums the in-flow children's natural sizes plus gaps (main axis) or takes their maximum (cross).
float content_extent(const std::vector<Node>& nodes, const Node& n, bool along_main, float (*natural)(const Node&)) {
  float sum = 0, max = 0;
  std::size_t count = 0;
  for (NodeIndex c : n.children) {
    if (!in_flow(nodes[c])) continue;
    const float v = natural(nodes[c]);
    sum += v;
    max = std::max(max, v);
    ++count;
  }
  if (!along_main) return max;
  // Example: children of 40, 60 and 20 with gap 8 give 136 along the main axis and 60 across.
  return count >= 2 ? sum + n.style.gap * static_cast<float>(count - 1) : sum;
}

// Distributes `inner` along the main axis among the children's bases: free space to Fill children
// by weight, overflow taken from shrinking children in proportion to their size. One pass each:
// a child stopped by a bound does not pass its share on.
void distribute(std::vector<Node>& nodes, const std::vector<NodeIndex>& flow, std::vector<float>& base, float inner,
                float gap, bool horizontal, bool (*may_shrink)(const Node&)) {
  // Callers pass only non-empty flow lists.
  float used = gap * static_cast<float>(flow.size() - 1);
  for (float b : base) used += b;
  const float free = inner - used;
  auto mode = [&](const Node& c) { return horizontal ? c.style.width : c.style.height; };
  // Example: inner 300, gap 10, a Fixed 50 and Fill children of weight 1 and 2 with base 0. Then
  // used is 70 and free is 230, and they grow to about 76.67 and 153.33.
  if (free > 0) {
    float weights = 0;
    for (NodeIndex c : flow)
      if (mode(nodes[c]).kind == SizeKind::Fill) weights += mode(nodes[c]).value;
    if (weights > 0) {
      for (std::size_t i = 0; i < flow.size(); ++i) {
        const Node& c = nodes[flow[i]];
        if (mode(c).kind != SizeKind::Fill) continue;
        const float grown = base[i] + mode(c).value * free / weights;
        base[i] = horizontal ? clamp_w(c, grown) : clamp_h(c, grown);
      }
    }
  } else if (free < 0) {
    // Example: inner 100, gap 0, shrinking bases 80 and 40. Then free is -20, shrinkable is 120,
    // and each loses its share: 66.67 and 33.33. The minimum bound is the only limit applied.
    float shrinkable = 0;
    for (std::size_t i = 0; i < flow.size(); ++i)
      if (may_shrink(nodes[flow[i]])) shrinkable += base[i];
    if (shrinkable > 0) {
      for (std::size_t i = 0; i < flow.size(); ++i) {
        const Node& c = nodes[flow[i]];
        if (!may_shrink(c)) continue;
        const float lower = horizontal ? c.style.min_width : c.style.min_height;
        base[i] = std::max(base[i] - base[i] * (-free) / shrinkable, lower);
      }
    }
  }
}

bool shrinks_horizontally(const Node& c) { return c.style.shrink; }
// Text never shrinks vertically; its height is its wrapped height at the final width.
bool shrinks_vertically(const Node& c) { return c.style.shrink && !c.text; }

}  // namespace

// Children are measured first because natural_w reads their intrinsic_w.
void measure_widths(std::vector<Node>& nodes, NodeIndex index, text::TextSystem& text) {
  for (NodeIndex c : nodes[index].children) measure_widths(nodes, c, text);
  Node& n = nodes[index];
  float content = 0;
  if (n.text) {
    // Text is measured without a wrap width here, and a failed layout leaves the content at 0.
    if (auto size = text.text_layout(n.text->text, n.text->style, std::nullopt)) content = size->width;
  } else {
    content = content_extent(nodes, n, is_row(n), natural_w);
  }
  // A Fixed width replaces padding plus content entirely.
  const float natural = n.style.width.kind == SizeKind::Fixed ? n.style.width.value : pad_x(n) + content;
  n.intrinsic_w = clamp_w(n, natural);
}

// The node's own w must already be set, by its parent or, for a root, by layout_root.
void resolve_widths(std::vector<Node>& nodes, NodeIndex index) {
  const float inner = inner_w(nodes[index]);
  const std::vector<NodeIndex> flow = flow_children(nodes, nodes[index]);
  if (!is_row(nodes[index])) {
    const bool stretch = nodes[index].style.cross_align == CrossAlign::Stretch;
    for (NodeIndex ci : flow) {
      Node& c = nodes[ci];
      float w;
      switch (c.style.width.kind) {
        case SizeKind::Fixed: w = c.style.width.value; break;
        case SizeKind::Fill: w = inner; break;
        default:
          // An auto child stretches to inner, is capped at inner if it shrinks or is text, or
          // otherwise keeps its intrinsic width even when it overflows.
          if (stretch) w = inner;
          else if (c.style.shrink || c.text) w = std::min(c.intrinsic_w, inner);
          else w = c.intrinsic_w;
      }
      c.w = clamp_w(c, w);
    }
  } else if (!flow.empty()) {
    std::vector<float> base(flow.size());
    for (std::size_t i = 0; i < flow.size(); ++i) {
      const Node& c = nodes[flow[i]];
      switch (c.style.width.kind) {
        case SizeKind::Fixed: base[i] = clamp_w(c, c.style.width.value); break;
        // Fill children start from their minimum and gain width only from positive free space.
        case SizeKind::Fill: base[i] = c.style.min_width; break;
        default: base[i] = c.intrinsic_w;
      }
    }
    distribute(nodes, flow, base, inner, nodes[index].style.gap, true, shrinks_horizontally);
    // Shrinking can drive a base below zero when min_width is negative or NaN, hence the floor.
    for (std::size_t i = 0; i < flow.size(); ++i) nodes[flow[i]].w = std::max(base[i], 0.0f);
  }
  const float own_w = nodes[index].w;
  for (NodeIndex ci : nodes[index].children) {
    Node& c = nodes[ci];
    if (!in_flow(c)) {
      float w;
      switch (c.style.width.kind) {
        case SizeKind::Fill: w = inner; break;
        case SizeKind::Fixed: w = c.style.width.value; break;
        // Example: intrinsic 500, parent w 300, inner 280 gives min(500, max(300, 280)) = 300.
        // Intrinsic 200 gives min(200, max(200, 280)) = 200.
        default: w = std::min(c.intrinsic_w, std::max(std::min(c.intrinsic_w, own_w), inner));
      }
      c.w = clamp_w(c, w);
    }
    // Recursion follows the child's own w being set, which its children rely on.
    resolve_widths(nodes, ci);
  }
}

void measure_heights(std::vector<Node>& nodes, NodeIndex index, text::TextSystem& text) {
  for (NodeIndex c : nodes[index].children) measure_heights(nodes, c, text);
  Node& n = nodes[index];
  float content = 0;
  if (n.text) {
    std::optional<float> wrap_width;
    // Wrapped text is measured at the width resolve_widths gave it, never below 1 DIP.
    if (n.text->style.wrap) wrap_width = std::max(n.w - pad_x(n), 1.0f);
    if (auto size = text.text_layout(n.text->text, n.text->style, wrap_width)) content = size->height;
  } else {
    // In a row, heights lie on the cross axis and take the maximum; in a column they are summed
    // with gaps.
    content = content_extent(nodes, n, !is_row(n), natural_h);
  }
  const float natural = n.style.height.kind == SizeKind::Fixed ? n.style.height.value : pad_y(n) + content;
  n.intrinsic_h = clamp_h(n, natural);
}

void resolve_heights(std::vector<Node>& nodes, NodeIndex index) {
  const float inner = inner_h(nodes[index]);
  const std::vector<NodeIndex> flow = flow_children(nodes, nodes[index]);
  if (!is_row(nodes[index])) {
    if (!flow.empty()) {
      const bool scroll = nodes[index].style.scroll;
      std::vector<float> base(flow.size());
      for (std::size_t i = 0; i < flow.size(); ++i) {
        const Node& c = nodes[flow[i]];
        switch (c.style.height.kind) {
          case SizeKind::Fixed: base[i] = clamp_h(c, c.style.height.value); break;
          // In a scroll column, Fill children take their intrinsic height, and no distribution
          // follows, so content may exceed the viewport.
          case SizeKind::Fill: base[i] = scroll ? c.intrinsic_h : c.style.min_height; break;
          default: base[i] = c.intrinsic_h;
        }
      }
      // A scroll column lets its children overflow.
      if (!scroll) distribute(nodes, flow, base, inner, nodes[index].style.gap, false, shrinks_vertically);
      for (std::size_t i = 0; i < flow.size(); ++i) nodes[flow[i]].h = std::max(base[i], 0.0f);
    }
  } else {
    const bool stretch = nodes[index].style.cross_align == CrossAlign::Stretch;
    for (NodeIndex ci : flow) {
      Node& c = nodes[ci];
      float h;
      switch (c.style.height.kind) {
        case SizeKind::Fixed: h = c.style.height.value; break;
        case SizeKind::Fill: h = inner; break;
        // In a row, auto heights stretch to inner only under Stretch; unlike widths, they are
        // never capped at inner.
        default: h = stretch ? inner : c.intrinsic_h;
      }
      c.h = clamp_h(c, h);
    }
  }
  for (NodeIndex ci : nodes[index].children) {
    Node& c = nodes[ci];
    if (!in_flow(c)) {
      float h;
      switch (c.style.height.kind) {
        case SizeKind::Fill: h = inner; break;
        case SizeKind::Fixed: h = c.style.height.value; break;
        // Absolute auto heights use the intrinsic height uncapped.
        default: h = c.intrinsic_h;
      }
      c.h = clamp_h(c, h);
    }
    resolve_heights(nodes, ci);
  }
}

void place(std::vector<Node>& nodes, NodeIndex index, ScrollMap& scrolls, float x, float y) {
  Node& n = nodes[index];
  n.x = x;
  n.y = y;
  const bool row = is_row(n);
  const std::vector<NodeIndex> flow = flow_children(nodes, n);
  const std::size_t count = flow.size();

  float total = 0;
  for (NodeIndex c : flow) total += row ? nodes[c].w : nodes[c].h;
  if (count >= 1) total += n.style.gap * static_cast<float>(count - 1);

  const float inner_main = row ? inner_w(n) : inner_h(n);
  // Overflow gives 0 free space, so Center and End never push content before the start.
  const float free = std::max(inner_main - total, 0.0f);
  float lead = 0;
  float gap = n.style.gap;
  switch (n.style.main_align) {
    case MainAlign::Start: break;
    case MainAlign::Center: lead = free * 0.5f; break;
    case MainAlign::End: lead = free; break;
    case MainAlign::SpaceBetween:
      // Example: free 60 with 4 children adds 20 to each gap. A single child behaves as Start.
      if (count > 1) gap += free / static_cast<float>(count - 1);
      break;
  }

  if (n.style.scroll) {
    // Indexing creates the record on first sight of a scroll node.
    ScrollState& s = scrolls[n.id];
    s.content = n.style.padding[1] + total + n.style.padding[3];
    s.viewport = n.h;
    const float max = std::max(s.content - n.h, 0.0f);
    // Both target and offset are pulled back when the content shrinks below the old position.
    if (s.target > max) s.target = max;
    if (s.offset > max) s.offset = max;
    // The rounded offset keeps scrolled children on whole DIPs.
    lead -= round_half_away(s.offset);
  }

  const float left = x + n.style.padding[0];
  const float top = y + n.style.padding[1];
  const float cross_inner = row ? inner_h(n) : inner_w(n);
  const CrossAlign cross_align = n.style.cross_align;
  for (NodeIndex ci : flow) {
    const float size_cross = row ? nodes[ci].h : nodes[ci].w;
    float cross = 0;
    // Example: cross_inner 100 and child 45 give round(27.5) = 28. End is left unrounded, and
    // Start and Stretch stay at 0.
    if (cross_align == CrossAlign::Center) cross = round_half_away((cross_inner - size_cross) * 0.5f);
    else if (cross_align == CrossAlign::End) cross = cross_inner - size_cross;
    if (row) {
      place(nodes, ci, scrolls, left + lead, top + cross);
      lead += nodes[ci].w + gap;
    } else {
      place(nodes, ci, scrolls, left + cross, top + lead);
      lead += nodes[ci].h + gap;
    }
  }

  for (NodeIndex ci : nodes[index].children) {
    const Node& c = nodes[ci];
    if (in_flow(c)) continue;
    const Node& p = nodes[index];
    const Position& pos = c.style.position;
    // Absolute children are measured from the parent's outer origin, not its padded one, and are
    // not moved by the scroll offset. Example: anchor 0.5, pivot 0.5, parent w 400 at x 0 and
    // child w 100 give x 150.
    const float cx = round_half_away(pos.anchor_x * p.w + x - pos.pivot_x * c.w + pos.dx);
    const float cy = round_half_away(pos.anchor_y * p.h + y - pos.pivot_y * c.h + pos.dy);
    place(nodes, ci, scrolls, cx, cy);
  }
}

void layout_root(std::vector<Node>& nodes, NodeIndex root, std::array<float, 2> viewport, text::TextSystem& text,
                 ScrollMap& scrolls) {
  // Widths are fully resolved before heights are measured, since wrapped text needs its final
  // width.
  measure_widths(nodes, root, text);
  // The root's size is forced to the viewport after measuring, whatever its intrinsic size.
  nodes[root].w = viewport[0];
  resolve_widths(nodes, root);
  measure_heights(nodes, root, text);
  nodes[root].h = viewport[1];
  resolve_heights(nodes, root);
  place(nodes, root, scrolls, 0, 0);
}

void layout_frame(Ui& ui, text::TextSystem& text, ScrollMap& scrolls) {
  // Each root fills the whole viewport; all roots share one scroll map.
  for (NodeIndex root : ui.roots) layout_root(ui.nodes, root, ui.viewport, text, scrolls);
}

}  // namespace qelt::ui::layout
