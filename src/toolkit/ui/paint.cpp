/*
 * Walks the laid-out node list depth first from each root, turning each node's paint commands,
 * text and children into calls on the graphics context and filling one PaintOutput with hit
 * entries and identifier rectangles. paint_node combines the inherited offset, transform and clip,
 * culls, records hits, then pushes scale and opacity, draws paint, text and children (under the
 * node's clip if it has one), draws paint_over, and pops in reverse order. draw_command sends one
 * PaintCmd through the Drawer visitor, which resolves each command against the painted rectangle
 * r.
 */
#include "toolkit/ui/paint.h"

#include <algorithm>
#include <cmath>

namespace qelt::ui::paint {
namespace {

// Width and height stop at zero, e.g. a rect 10 wide inset by 6 gets w = 0 rather than -2; a
// negative inset grows the rectangle.
gfx::Rect inset_rect(const gfx::Rect& r, float inset) {
  return {r.x + inset, r.y + inset, std::max(r.w - 2 * inset, 0.0f), std::max(r.h - 2 * inset, 0.0f)};
}

// A square of side `side` centred in r.
gfx::Rect centred_square(const gfx::Rect& r, float side) {
  return {r.x + (r.w - side) / 2, r.y + (r.h - side) / 2, side, side};
}

struct Drawer {
  const gfx::Rect& r;
  gfx::Gfx& g;

  void operator()(const cmd::FillRect& c) const { g.fill_rounded_rect(inset_rect(r, c.inset), c.radius, c.paint); }

  void operator()(const cmd::StrokeRect& c) const {
    const gfx::Rect s = inset_rect(r, c.inset);
    if (s.w <= 0 || s.h <= 0) return;
    // The radius is kept between zero and half the smaller side of the inset rectangle, e.g.
    // radius 20 on a 30 x 12 rectangle becomes 6, and a negative radius becomes 0.
    const float radius = std::clamp(c.radius, 0.0f, std::max(std::min({c.radius, s.w / 2, s.h / 2}), 0.0f));
    g.stroke_rounded_rect(s, radius, c.width, c.paint);
  }

  void operator()(const cmd::Glass& c) const { g.draw_glass(r, c.style); }

  void operator()(const cmd::Shadow& c) const {
    g.draw_shadow({r.x + c.dx - c.spread, r.y + c.dy - c.spread, r.w + 2 * c.spread, r.h + 2 * c.spread}, c.color,
                  c.blur);
  }

  void operator()(const cmd::Icon& c) const {
    gfx::Rect sq = centred_square(r, c.size);
    // Only the square's origin is rounded to whole units; its side stays c.size.
    sq.x = std::round(sq.x);
    sq.y = std::round(sq.y);
    g.draw_icon(c.kind, sq, c.color, c.stroke);
  }

  void operator()(const cmd::Image& c) const { g.draw_image(c.key, r, c.radius, c.opacity); }

  void operator()(const cmd::Line& c) const {
    // Each end is a fraction of r plus an absolute offset, e.g. from {0, 0.5} with from_offset {4,
    // 0} on r {10, 20, 100, 40} gives (14, 40).
    const float x0 = r.x + c.from[0] * r.w + c.from_offset[0];
    const float y0 = r.y + c.from[1] * r.h + c.from_offset[1];
    const float x1 = r.x + c.to[0] * r.w + c.to_offset[0];
    const float y1 = r.y + c.to[1] * r.h + c.to_offset[1];
    // The box is at least 1 wide and tall, so a horizontal or vertical line still has an area:
    // (0,5) to (40,5) gives {0, 5, 40, 1}.
    const gfx::Rect box{std::min(x0, x1), std::min(y0, y1), std::max(std::fabs(x1 - x0), 1.0f),
                        std::max(std::fabs(y1 - y0), 1.0f)};
    g.draw_line(x0, y0, x1, y1, c.width, c.paint, box);
  }

  void operator()(const cmd::Arc& c) const {
    g.draw_arc(r.x + r.w / 2, r.y + r.h / 2, c.radius, c.progress, c.paint, c.width);
  }

  void operator()(const cmd::Circle& c) const { g.fill_circle(r.x + r.w / 2, r.y + r.h / 2, c.radius, c.color); }

  void operator()(const cmd::Mark& c) const {
    g.draw_mark(centred_square(r, std::min(r.w, r.h)), c.count, c.seed, c.inner, c.glow);
  }

  void operator()(const cmd::Custom& c) const {
    // A Custom with an empty painter draws nothing.
    if (c.painter) c.painter(g, r);
  }
};

}  // namespace

// Drawer holds references to r and g, so it is used only for this one visit.
void draw_command(const PaintCmd& cmd, const gfx::Rect& r, gfx::Gfx& g) { std::visit(Drawer{r, g}, cmd); }

void paint_node(const std::vector<Node>& nodes, NodeIndex index, gfx::Gfx& g, float ox, float oy,
                const gfx::Transform& transform, const gfx::Rect& clip, PaintOutput& out) {
  const Node& n = nodes[index];
  const NodeStyle& st = n.style;
  // A hidden node skips its whole subtree: nothing is drawn and no hit entry or rectangle is
  // recorded.
  if (st.opacity <= 0.002f) return;

  // The node's own offset is also added to ox and oy for its children, so offsets accumulate down
  // the tree.
  const float px = n.x + st.offset[0] + ox;
  const float py = n.y + st.offset[1] + oy;
  const gfx::Rect r{px, py, n.w, n.h};

  gfx::Transform t = transform;
  const bool scaled = std::fabs(st.scale - 1) > 0.0005f;
  const float cx = px + n.w / 2;
  const float cy = py + n.h / 2;
  if (scaled) {
    t.scale = transform.scale * st.scale;
    // Scaling about the centre inside the parent transform; with an identity parent, scale 2 and
    // cx = 50, dx = -50, so x = 50 stays at 50 and x = 60 moves to 70.
    t.dx = transform.dx + transform.scale * (cx - st.scale * cx);
    t.dy = transform.dy + transform.scale * (cy - st.scale * cy);
  }

  // s is on screen; r stays untransformed because the context applies the scale through
  // push_transform.
  const gfx::Rect s{t.dx + t.scale * px, t.dy + t.scale * py, t.scale * n.w, t.scale * n.h};
  // Only a rectangle lying wholly more than kCullMargin outside the clip is culled, and its
  // children are then never visited either.
  if (s.x + s.w < clip.x - kCullMargin || s.x > clip.x + clip.w + kCullMargin || s.y + s.h < clip.y - kCullMargin ||
      s.y > clip.y + clip.h + kCullMargin) {
    return;
  }

  // Recorded before clipping, even when the visible part is empty; a later node with the same
  // identifier overwrites.
  if (st.id) out.rects[*st.id] = s;

  const float vl = std::max(s.x, clip.x);
  const float vt = std::max(s.y, clip.y);
  const gfx::Rect v{vl, vt, std::max(std::min(s.x + s.w, clip.x + clip.w) - vl, 0.0f),
                    std::max(std::min(s.y + s.h, clip.y + clip.h) - vt, 0.0f)};

  // A scroll node adds its Blocker entry even when v is empty, and before its own normal entry,
  // which therefore lies above it.
  if (st.scroll) out.hits.push_back(HitEntry{v.x, v.y, v.w, v.h, n.id, Cursor::None, HitKind::Blocker, kNoDrop, true});
  // A node with a drop tag but no hit kind gets a Normal entry; entries with no visible area are
  // dropped.
  if ((st.hit != HitKind::None || st.drop != kNoDrop) && v.w > 0 && v.h > 0) {
    out.hits.push_back(HitEntry{v.x, v.y, v.w, v.h, n.id, st.cursor, st.hit == HitKind::None ? HitKind::Normal : st.hit,
                                st.drop, false});
  }

  if (scaled) g.push_transform(st.scale, cx, cy);
  const bool faded = st.opacity < 0.999f;
  if (faded) g.push_opacity(st.opacity);

  for (const PaintCmd& c : n.paint) draw_command(c, r, g);

  if (n.text) {
    const auto& pad = st.padding;
    g.draw_text(n.text->text, n.text->style,
                {r.x + pad[0], r.y + pad[1], std::max(r.w - pad[0] - pad[2], 0.0f), std::max(r.h - pad[1] - pad[3], 0.0f)});
  }

  gfx::Rect child_clip = clip;
  // The clip covers only the children, not this node's paint, text or paint_over; children get v
  // as their clip, so their culling and hit rectangles are cut to it.
  if (st.clip) {
    g.push_clip(r, *st.clip);
    child_clip = v;
  }
  for (NodeIndex c : n.children) paint_node(nodes, c, g, ox + st.offset[0], oy + st.offset[1], t, child_clip, out);
  if (st.clip) g.pop_clip();

  // Drawn after the clip is popped, so the node's own clip does not apply.
  for (const PaintCmd& c : n.paint_over) draw_command(c, r, g);

  if (faded) g.pop_opacity();
  if (scaled) g.pop_transform();
}

PaintOutput paint_frame(const Ui& ui, gfx::Gfx& g) {
  PaintOutput out;
  const gfx::Rect clip{0, 0, ui.viewport[0], ui.viewport[1]};
  // Roots are painted in order, so overlays draw and hit above the main tree.
  for (NodeIndex root : ui.roots) paint_node(ui.nodes, root, g, 0, 0, gfx::Transform{}, clip, out);
  return out;
}

}  // namespace qelt::ui::paint
