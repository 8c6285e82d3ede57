/*
 * Builds the provider's snapshot from one frame's reported nodes and painted rectangles, and
 * answers the provider's questions about it: which entry has an id, which lies under a screen
 * point, where a click on an entry lands, and what each role offers. build_snapshot runs first on
 * the window's thread; every other function only reads the snapshot it returns.
 */
#include "toolkit/a11y/snapshot.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_set>

#include <fmt/format.h>

namespace qelt::ui::a11y {

A11ySnapshot build_snapshot(const std::vector<A11yNode>& nodes, const std::unordered_map<Id, gfx::Rect>& rects,
                            double origin_x, double origin_y, float dpi, std::uint64_t window) {
  A11ySnapshot out;
  out.window = window;
  // Scale from layout pixels to screen pixels: at dpi 144, s is 1.5, so a node at x 10 with width
  // 20 lands at origin_x + 15 with width 30.
  const double s = static_cast<double>(dpi) / 96.0;
  std::unordered_set<Id> seen;
  seen.reserve(nodes.size());
  // From the last report back, so the last report of an id wins and the first focused one is
  // the last seen.
  for (auto it = nodes.rbegin(); it != nodes.rend(); ++it) {
    const A11yNode& n = *it;
    // The id is marked seen before its rectangle is checked. An id without a usable rectangle is
    // therefore skipped at each of its reports, since every report looks up the same entry.
    if (!seen.insert(n.id).second) continue;
    auto r = rects.find(n.id);
    // Written as !(w > 0) so that a NaN width or height is rejected along with zero and negative
    // sizes.
    if (r == rects.end() || !(r->second.w > 0) || !(r->second.h > 0)) continue;
    const gfx::Rect& rc = r->second;
    out.entries.push_back(A11yEntry{n.name, n.value, n.id, origin_x + rc.x * s, origin_y + rc.y * s, rc.w * s,
                                    rc.h * s, n.selected, n.enabled, n.toggle, n.role});
    // The walk runs backwards, so each later assignment comes from an earlier report. The focus
    // that remains belongs to the earliest focused node that survived the checks above.
    if (n.focused) {
      out.has_focus = true;
      out.focus = n.id;
    }
  }
  // Restores report order; each surviving id sits where its last report was.
  std::reverse(out.entries.begin(), out.entries.end());
  return out;
}

bool focus_is_new(const A11ySnapshot& previous, const A11ySnapshot& next) {
  // A next snapshot without focus never counts as new, even when the previous one had focus.
  return next.has_focus && (!previous.has_focus || previous.focus != next.focus);
}

std::optional<std::size_t> find_entry(const A11ySnapshot& snapshot, Id id) {
  // Linear scan. build_snapshot keeps one entry per id, so the first match is the only one.
  for (std::size_t i = 0; i < snapshot.entries.size(); ++i)
    if (snapshot.entries[i].id == id) return i;
  return std::nullopt;
}

std::optional<std::size_t> entry_at(const A11ySnapshot& snapshot, double x, double y) {
  // Scans from the end, so among overlapping entries the last in report order wins.
  for (std::size_t i = snapshot.entries.size(); i-- > 0;) {
    const A11yEntry& e = snapshot.entries[i];
    // Half-open on the right and bottom: an entry with left 10 and width 20 holds x from 10 up to,
    // but not including, 30.
    if (e.left <= x && x < e.left + e.width && e.top <= y && y < e.top + e.height) return i;
  }
  return std::nullopt;
}

namespace {
std::int32_t to_i32(double v) {
  if (std::isnan(v)) return 0;
  if (v >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) return std::numeric_limits<std::int32_t>::max();
  if (v <= static_cast<double>(std::numeric_limits<std::int32_t>::min())) return std::numeric_limits<std::int32_t>::min();
  // In range, the cast truncates toward zero: 125.9 gives 125 and -0.5 gives 0.
  return static_cast<std::int32_t>(v);
}
std::int32_t minus(std::int32_t a, std::int32_t b) {
  // The subtraction is done in 64 bits so two extreme 32-bit values cannot overflow; the result is
  // then clamped back into 32 bits.
  const std::int64_t v = static_cast<std::int64_t>(a) - b;
  return static_cast<std::int32_t>(
      std::clamp<std::int64_t>(v, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}
}  // namespace

std::array<std::int32_t, 2> click_point(const A11yEntry& e, std::int32_t origin_x, std::int32_t origin_y) {
  // Worked example: left 100 and width 51 give a centre of 125.5, truncated to 125; with origin_x
  // 40 the click lands at x 85.
  return {minus(to_i32(e.left + e.width / 2), origin_x), minus(to_i32(e.top + e.height / 2), origin_y)};
}

std::string automation_id(Id id) { return fmt::format("qelt-{:x}", id); }

// This depends on the declaration order of A11yRole. Reordering that enum changes which roles
// count as focusable.
bool keyboard_focusable(A11yRole role) { return static_cast<std::uint8_t>(role) <= 5; }

bool offers_invoke(A11yRole role) {
  return role == A11yRole::Button || role == A11yRole::MenuItem || role == A11yRole::TabItem || role == A11yRole::Link;
}

// TabItem is in both this list and offers_invoke.
bool offers_selection(A11yRole role) { return role == A11yRole::ListItem || role == A11yRole::TabItem; }

}  // namespace qelt::ui::a11y
