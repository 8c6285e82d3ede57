/*
 * Provides the default steady clock, WindowState constructors that start the frame timer and
 * optionally a trace, and queries over last frame's hit list and interaction identifiers. Hit
 * lists are searched from the end because later entries were painted on top.
 */
#include "toolkit/ui/window_state.h"

#include <chrono>
#include <cmath>
#include <cstdio>

#include "os/env.h"

namespace qelt::ui {

namespace platform {
namespace {
class SteadyClock final : public Clock {
 public:
  double now() const override {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
  }
};
}  // namespace

const Clock& steady_clock() {
  static const SteadyClock clock;
  return clock;
}
}  // namespace platform

// Tracing is on whenever QELT_UI_TRACE is set, whatever its value.
WindowState::WindowState(const platform::Clock& c) : WindowState(c, os::get_env("QELT_UI_TRACE").has_value()) {}

WindowState::WindowState(const platform::Clock& c, bool traced) : clock(&c) {
  start = last_frame = clock->now();
  if (traced) trace.emplace();
  trace_sink = [](std::string_view line) {
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
  };
}

Response WindowState::response(Id id) const {
  Response r;
  if (auto it = rects.find(id); it != rects.end()) r.rect = it->second;
  r.pressed = press == id;
  // While another node is pressed, this one does not report hover.
  r.hovered = hover == id && (!press || r.pressed);
  r.clicked = clicked == id;
  r.double_clicked = double_clicked == id;
  r.secondary_clicked = secondary_clicked == id;
  r.press_started = press_started == id;
  r.drop_hover = drop_hover == id;
  // For example, a pointer 3 and 4 units from press_pos is 5 away, a drag only if kDragThreshold
  // is below 5.
  r.dragged = r.pressed && std::hypot(pointer[0] - press_pos[0], pointer[1] - press_pos[1]) > kDragThreshold;
  r.press_pos = press_pos;
  return r;
}

std::optional<HitEntry> WindowState::hit_test(float x, float y) const {
  // Returns the topmost entry of any kind, Caption and Blocker included.
  for (auto it = hits.rbegin(); it != hits.rend(); ++it)
    if (it->contains(x, y)) return *it;
  return std::nullopt;
}

std::optional<Id> WindowState::resolve(float x, float y) const {
  for (auto it = hits.rbegin(); it != hits.rend(); ++it) {
    // Caption entries are passed over so what lies beneath can still be found; a Blocker on top
    // yields no target.
    if (it->kind == HitKind::Caption || !it->contains(x, y)) continue;
    if (it->kind == HitKind::Blocker) return std::nullopt;
    return it->id;
  }
  return std::nullopt;
}

void WindowState::push_event(InputEvent event) {
  queue.push_back(std::move(event));
  needs_frame = true;
}

}  // namespace qelt::ui
