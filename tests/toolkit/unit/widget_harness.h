// A window driven frame by frame for widget tests: the frame driver over a fake window and clock,
// a view given as a function, and pointer and key input queued as the window would queue it.
#pragma once

#include <functional>
#include <memory>
#include <utility>

#include "toolkit/ui/frame.h"
#include "toolkit/ui/ui.h"
#include "fakes.h"

namespace qelt::ui::testing {

class WidgetWindow {
 public:
  explicit WidgetWindow(std::function<void(Ui&)> view, std::array<std::uint32_t, 2> size = {400, 300})
      : view_(std::move(view)) {
    window.size = size;
    state.window = &window;
    state.app = std::make_unique<App>(*this);
  }

  // Draws one frame `seconds` after the last.
  void frame(double seconds = 1.0 / 60) {
    clock.t += seconds;
    run_frame(state);
  }
  void frames(int n, double seconds = 1.0 / 60) {
    for (int i = 0; i < n; ++i) frame(seconds);
  }

  void move(float x, float y) {
    state.live_pointer = {x, y};
    state.inside = true;
  }
  void down(float x, float y, std::uint8_t button = kButtonLeft) {
    move(x, y);
    if (button == kButtonLeft) state.primary_down = true;
    state.push_event(event::PointerDown{{x, y}, button});
  }
  void up(float x, float y, std::uint8_t button = kButtonLeft) {
    move(x, y);
    if (button == kButtonLeft) state.primary_down = false;
    state.push_event(event::PointerUp{{x, y}, button});
  }
  // Press and release at one point, both seen by the next frame.
  void click(float x, float y, std::uint8_t button = kButtonLeft) {
    down(x, y, button);
    up(x, y, button);
  }
  void key(KeyKind kind, Modifiers mods = {}) { state.push_event(event::Key{{kind, 0}, mods, 0}); }
  void wheel(float dy) { state.push_event(event::Scroll{0, dy}); }

  // Last frame's drawing calls.
  const std::vector<gfx::Call>& calls() const { return window.last_gfx->calls; }
  // Last frame's rectangle of an explicit identifier, if it was painted.
  std::optional<gfx::Rect> rect(Id id) const {
    auto it = state.rects.find(id);
    if (it == state.rects.end()) return std::nullopt;
    return it->second;
  }

  FakeClock clock;
  FakeWindow window;
  WindowState state{clock, false};

 private:
  class App final : public AppHandler {
   public:
    explicit App(WidgetWindow& w) : w_(w) {}
    void frame(Ui& ui) override { w_.view_(ui); }
    bool close_requested() override { return true; }

   private:
    WidgetWindow& w_;
  };
  std::function<void(Ui&)> view_;
};

// The centre of a rectangle.
inline std::array<float, 2> centre(const gfx::Rect& r) { return {r.x + r.w / 2, r.y + r.h / 2}; }

}  // namespace qelt::ui::testing
