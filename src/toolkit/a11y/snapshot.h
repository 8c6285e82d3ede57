// The accessibility snapshot: what the frame's reported elements look like to assistive
// technology, built on the window's thread after painting and answered from by the provider.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "toolkit/a11y/a11y_node.h"
#include "toolkit/gfx/types.h"

namespace qelt::ui::a11y {

struct A11yEntry {
  std::string name;
  std::optional<std::string> value;
  Id id = 0;
  double left = 0, top = 0, width = 0, height = 0;  // screen pixels
  std::uint8_t selected = 0;
  std::uint8_t enabled = 1;
  std::uint8_t toggle = kNotToggle;
  A11yRole role = A11yRole::Button;
  bool operator==(const A11yEntry&) const = default;
};

struct A11ySnapshot {
  bool has_focus = false;
  Id focus = 0;  // meaningful when has_focus
  std::vector<A11yEntry> entries;  // in report order
  std::uint64_t window = 0;
  bool operator==(const A11ySnapshot&) const = default;
};

// The snapshot of one frame: nodes whose id was painted with a nonzero size, the last report of
// an id winning at its own place, rectangles scaled by dpi / 96 and moved to the client origin
// (screen pixels); the first reported focused node holds the focus.
A11ySnapshot build_snapshot(const std::vector<A11yNode>& nodes, const std::unordered_map<Id, gfx::Rect>& rects,
                            double origin_x, double origin_y, float dpi, std::uint64_t window);

// Whether `next` has a focused element that `previous` did not have, or a different one.
bool focus_is_new(const A11ySnapshot& previous, const A11ySnapshot& next);

// The index of the entry with `id`; none when it is not in the snapshot.
std::optional<std::size_t> find_entry(const A11ySnapshot& snapshot, Id id);

// The last entry in report order whose rectangle holds the screen point; none outside all.
std::optional<std::size_t> entry_at(const A11ySnapshot& snapshot, double x, double y);

// Where a click on the entry lands, in client pixels: its centre, each coordinate truncated to
// a 32-bit integer (saturating; not-a-number gives 0), less the client origin.
std::array<std::int32_t, 2> click_point(const A11yEntry& entry, std::int32_t origin_x, std::int32_t origin_y);

// "qelt-" and the id in lower-case hexadecimal without leading zeros.
std::string automation_id(Id id);

// What each role offers.
bool keyboard_focusable(A11yRole role);
bool offers_invoke(A11yRole role);
bool offers_selection(A11yRole role);
inline bool offers_toggle(std::uint8_t toggle) { return toggle != kNotToggle; }
inline bool toggle_on(std::uint8_t toggle) { return (toggle & 1) != 0; }
// Whether a client may press the entry: invoking, selecting or toggling it clicks its centre.
inline bool clickable(const A11yEntry& e) {
  return offers_invoke(e.role) || offers_selection(e.role) || offers_toggle(e.toggle);
}

}  // namespace qelt::ui::a11y
