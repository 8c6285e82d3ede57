// What the frame driver needs of the platform: a monotonic clock and the window (its facts, the
// repaint timer, the pointer shape, a graphics context for it). A real window and a headless one
// implement Window; tests use fakes.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "toolkit/a11y/a11y_node.h"
#include "toolkit/gfx/gfx.h"
#include "toolkit/ui/input.h"
#include "toolkit/ui/style.h"

namespace qelt::ui::platform {

// Monotonic seconds from an arbitrary origin.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual double now() const = 0;
};

// The process's steady clock.
const Clock& steady_clock();

// One frame's accessible elements, handed to the accessibility provider after painting.
struct A11yFrame {
  const std::vector<A11yNode>& nodes;
  const std::vector<std::string>& announcements;
  const std::unordered_map<Id, gfx::Rect>& rects;  // this frame's painted rectangles, DIPs
  float dpi;
};

// A toolkit window. Everything but wake() is called on the window's thread only.
class Window {
 public:
  virtual ~Window() = default;

  // Dots per inch (96 at 100 % scaling).
  virtual float dpi() const = 0;
  // Client size in pixels, each at least 1.
  virtual std::array<std::uint32_t, 2> client_size() const = 0;
  // Whether this window is the foreground window.
  virtual bool is_foreground() const = 0;
  // Whether the window is maximised.
  virtual bool is_zoomed() const = 0;
  // Whether the window is minimised (no frames are drawn then).
  virtual bool is_minimized() const = 0;

  // A new graphics context for this window at the given pixel size and DPI.
  virtual std::expected<std::unique_ptr<gfx::Gfx>, std::string> create_gfx(std::uint32_t width, std::uint32_t height,
                                                                           float dpi) = 0;

  // (Re)arms the repaint timer to fire once after `ms` milliseconds.
  virtual void set_repaint_timer(std::uint32_t ms) = 0;
  // Sets the pointer shape; Arrow and None both give the normal arrow.
  virtual void set_cursor(Cursor cursor) = 0;

  // Carries out Minimize, ToggleMaximize, Close (asks the application) or SetTitle; failures are
  // ignored. Other requests are not window commands and are ignored here.
  virtual void apply_window_command(const ShellRequest& request) = 0;

  // Wakes the window's thread so that it draws a frame soon. Callable from any thread.
  virtual void wake() = 0;

  // Raises the announcements and replaces the accessibility snapshot. Failures are ignored.
  virtual void publish_a11y(const A11yFrame& frame) { (void)frame; }
};

}  // namespace qelt::ui::platform
