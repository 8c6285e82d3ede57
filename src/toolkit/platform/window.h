// What the frame driver needs of the platform: a monotonic clock and the window (its facts, the
// repaint timer, the pointer shape, a graphics context for it). A real window and a headless one
// implement Window; tests use fakes.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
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

// What other threads keep of a window to wake it or ask it to close. It outlives the window:
// once the window is gone both calls do nothing.
class WindowSignal {
 public:
  virtual ~WindowSignal() = default;
  // Asks the window's thread for a frame soon.
  virtual void wake() = 0;
  // Asks the window to close, as a close from the system would: the application is asked on the
  // window's thread.
  virtual void request_close() = 0;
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
  // The platform's handle of the window (0 when it has none, as a headless window).
  virtual std::uint64_t native_handle() const { return 0; }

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

  // The handle other threads keep to wake or close this window.
  virtual std::shared_ptr<WindowSignal> signal() { return nullptr; }

  // Handles the window's events. With `wait_seconds`: handles events as they come for that long,
  // then every one still waiting. Without: sleeps until something arrives (input, a wake, the
  // repaint timer, a close request), then handles every one waiting. False once the window has
  // been destroyed (the message loop ends).
  virtual bool pump(std::optional<double> wait_seconds) {
    (void)wait_seconds;
    return false;
  }

  // The clipboard's text; none when it holds no text or cannot be read in time.
  virtual std::optional<std::string> clipboard_text() { return std::nullopt; }
  // Puts the text on the clipboard; true when it was taken.
  virtual bool set_clipboard_text(std::string_view text) {
    (void)text;
    return false;
  }

  // Raises the announcements and replaces the accessibility snapshot. Failures are ignored.
  virtual void publish_a11y(const A11yFrame& frame) { (void)frame; }

  // From now on, files dragged in from other programs hover over the window and drop on its drop
  // zones. Failures are ignored (the window then takes no drops).
  virtual void register_drop_target() {}

  // Starts dragging the files out of the window as copies: other programs get their URIs and
  // may only copy them. The drag follows the pointer while the loop runs and ends on release,
  // Escape or a time-out; meanwhile the record's dragging_out is set. Nothing happens without
  // paths or when the pointer cannot be taken.
  virtual void drag_files_out(const std::vector<std::string>& paths) { (void)paths; }
};

// What a program gives when it creates its window.
struct WindowOptions {
  std::string title;
  std::int32_t x = 0, y = 0;                  // position in pixels, used when `placed`
  std::uint32_t width = 800, height = 600;    // client size in pixels
  bool placed = false;                        // the position is the program's, not the system's
  std::string wm_class = "QELT.Desktop";      // names the window's program to the desktop
  std::vector<std::uint32_t> icon;            // width, height, then ARGB pixels row by row; may be empty
  bool offscreen = false;                     // kept off-screen and never focused (QELT_UI_OFFSCREEN)
  bool popup = false;                         // a menu of its own: no window manager, pointer and keys held
};

}  // namespace qelt::ui::platform

namespace qelt::ui {
struct WindowState;
}

namespace qelt::ui::platform {

// What a program needs to know of the screen before it places its window, pixels.
struct ScreenFacts {
  float dpi = 96;
  std::int32_t root_width = 0, root_height = 0;  // the whole virtual screen
  // The primary output's work area: the window manager's work area cut to the primary output,
  // or the whole primary output when no window manager runs.
  std::int32_t work_x = 0, work_y = 0, work_width = 0, work_height = 0;
};

// Makes the display library safe for several threads; called once, before any other use of
// the display in the process.
void init_display_threads();

// The display's facts now; none without a display (DISPLAY unset or not reachable).
std::optional<ScreenFacts> read_screen_facts();

// Makes the window of `state` a drop target for files (once, before its loop runs).
void register_drop_target(WindowState& state);

// Creates the platform's window for `state` (which becomes its record: state.window is set) and
// shows it. With no display at all the window is headless, at the options' size and 96 DPI.
// `state` must outlive the window.
std::expected<std::unique_ptr<Window>, std::string> create_window(WindowState& state, const WindowOptions& options);

}  // namespace qelt::ui::platform
