/*
 * Steps scroll areas each frame and draws their thumbs, both working on the ScrollState that
 * WindowState::scrolls keeps per area id. wheel_delta runs before the area's node is added. It
 * folds wheel movement into the target offset, eases the shown offset towards it, and tracks idle
 * time. scrollbar runs after the node is closed. It reads the same record to size, place and fade
 * the thumb, and turns a thumb drag directly into offset. The drag's start point lives in widget
 * memory between frames.
 */
#include "toolkit/widgets/scroll_area.h"

#include <algorithm>
#include <cmath>
#include <variant>

#include "toolkit/ui/ui.h"
#include "toolkit/ui/window_state.h"

namespace qelt::ui {
namespace {

// The share of the remaining distance closed per frame is 1 − e^(−16·dt); at dt = 1/60 that is
// about 0.23.
constexpr float kEaseRate = 16;     // per second, exponential
constexpr float kSnap = 0.3f;       // DIPs
constexpr float kStill = 0.01f;     // DIPs a frame below which the offset counts as still
constexpr float kFadeFrames = 1.2f; // seconds of idle frames kept for the bar's fade
constexpr float kShowIdle = 0.9f;   // seconds the bar stays after the last movement
constexpr float kNearEdge = 24;     // DIPs from the right edge that reveal the bar
constexpr float kMinThumb = 28;

float max_offset(const ScrollState& s) { return std::max(s.content - s.viewport, 0.0f); }

// The innermost scroll area under the pointer, from last frame's hit list.
std::optional<Id> scroll_area_under(const WindowState& window, std::array<float, 2> p) {
  // Walked from the end because later hit entries lie over earlier ones, so the first scroll entry
  // found is the innermost area.
  for (auto it = window.hits.rbegin(); it != window.hits.rend(); ++it) {
    if (it->scroll && it->contains(p[0], p[1])) return it->id;
  }
  return std::nullopt;
}

}  // namespace

float wheel_delta(Ui& ui, Id id) {
  WindowState& window = *ui.window;
  const bool under = scroll_area_under(window, ui.pointer) == id;
  float sum = 0;
  if (under) {
    for (const InputEvent& e : ui.events)
      if (const auto* s = std::get_if<event::Scroll>(&e)) sum += s->dy;
  }

  // operator[] creates the area's record on its first call.
  ScrollState& s = window.scrolls[id];
  if (sum != 0) {
    // Clamped into [0, max_offset]. Example: content 1000, viewport 400, target 550, one notch of
    // 102: 652 becomes 600.
    s.target = std::min(std::max(s.target + sum, 0.0f), max_offset(s));
    s.idle = 0;
  }

  const float before = s.offset;
  s.offset += (s.target - s.offset) * (1 - std::exp(-kEaseRate * ui.dt));
  // Snapping ends the exponential approach, which would otherwise never reach the target exactly.
  if (std::fabs(s.target - s.offset) < kSnap) s.offset = s.target;

  // Frames keep coming until the offset reaches the target and 1.2 s of idle time have passed,
  // which outlasts the 0.9 s the bar stays shown.
  if (std::fabs(s.offset - before) > kStill) {
    s.idle = 0;
    ui.request_frame();
  } else {
    s.idle += ui.dt;
    if (s.offset != s.target || s.idle < kFadeFrames) ui.request_frame();
  }

  // Only the area under the pointer removes the Scroll events, so no other area takes the same
  // wheel movement.
  if (under) std::erase_if(ui.events, [](const InputEvent& e) { return std::holds_alternative<event::Scroll>(e); });
  return s.offset;
}

void scrollbar(Ui& ui, Id id) {
  WindowState& window = *ui.window;
  auto found = window.scrolls.find(id);
  if (found == window.scrolls.end()) return;
  ScrollState& s = found->second;
  // No thumb for an area without a record or viewport, or whose content exceeds the viewport by at
  // most 1 DIP.
  if (s.viewport <= 0 || s.content <= s.viewport + 1) return;

  const Id bar_id = child_id(id, "bar");
  const Response bar = window.response(bar_id);
  const gfx::Rect area = window.response(id).rect;
  const auto [px, py] = ui.pointer;
  const bool near = px >= area.x && py >= area.y && px < area.x + area.w && py < area.y + area.h &&
                    px > area.x + area.w - kNearEdge;

  const float shown = s.idle < kShowIdle || bar.pressed || near ? 1.0f : 0.0f;
  const float show = ui.spring(child_id(id, "show"), shown, shown, 20, 1);

  // Example: viewport 400, content 1000: length 160, track 400 − 8 − 160 = 232. An offset of 300
  // out of 600 puts the top at 4 + 116 = 120.
  const float length = std::max(s.viewport * s.viewport / s.content, kMinThumb);
  const float track = s.viewport - 8 - length;
  const float most = max_offset(s);
  const float top = most > 0 ? 4 + (s.offset / most) * track : 4;

  ScrollDrag& drag = window.widget_memory<ScrollDrag>(child_id(id, "drag"));
  // A new press records the pointer y and the target; releasing ends the drag.
  if (bar.press_started) {
    drag = ScrollDrag{1, py, s.target};
  } else if (!bar.pressed) {
    drag.active = 0;
  }
  if (bar.pressed && drag.active) {
    // The pointer's movement is scaled by max offset over track: in the example, dragging 232 DIPs
    // scrolls all 600. The max with 1 keeps the divisor positive.
    const float moved = drag.start_offset + most / std::max(track, 1.0f) * (py - drag.start_y);
    // Setting the offset as well as the target makes the content follow the thumb without easing.
    s.target = s.offset = std::clamp(moved, 0.0f, most);
    s.idle = 0;
  }

  const float wide_to = near || bar.pressed ? 1.0f : 0.0f;
  const float wide = ui.spring(child_id(id, "wide"), wide_to, wide_to, 34, 1);

  NodeStyle thumb;
  thumb.id = bar_id;
  thumb.width = SizeMode::fixed(10 + 2 * wide);
  thumb.height = SizeMode::fixed(length);
  thumb.position = Position::absolute(1, 0, 1, 0, -3, top);
  thumb.opacity = show;
  thumb.hit = HitKind::Normal;
  thumb.cursor = Cursor::Arrow;
  ui.node(thumb, [&](Ui& t) { t.paint(cmd::FillRect{gfx::Solid{1, 1, 1, 0.12f + 0.10f * wide}, 99, 0}); });
}

}  // namespace qelt::ui
