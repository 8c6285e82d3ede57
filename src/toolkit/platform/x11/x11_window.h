// The toolkit's window on an X display: no system frame (the application draws its own caption;
// the window moves and resizes through the window manager), keyboard text through an input
// method, the CLIPBOARD selection, and a loop that sleeps on the connection and a wake counter.
// XInitThreads must have been called before any other Xlib call of the process; the window's
// connection is used by its thread only.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "toolkit/platform/window.h"
#include "toolkit/ui/window_state.h"

struct _XDisplay;

namespace qelt::ui::platform::x11 {

// The DPI windows on this display use: Xft.dpi of the root's resource database, else 96.
float display_dpi(_XDisplay* d);

// Counters tests read to see that an idle window sleeps.
struct LoopStats {
  std::atomic<std::uint64_t> sleeps{0};  // times the loop slept on the connection and woke again
};

class X11Window final : public Window {
 public:
  // Opens the display named by DISPLAY, creates and maps the window; `state` becomes its record.
  static std::expected<std::unique_ptr<X11Window>, std::string> create(WindowState& state,
                                                                        const WindowOptions& options);
  ~X11Window() override;

  float dpi() const override;
  std::array<std::uint32_t, 2> client_size() const override;
  bool is_foreground() const override;
  bool is_zoomed() const override;
  bool is_minimized() const override;
  std::uint64_t native_handle() const override { return xid(); }
  std::expected<std::unique_ptr<gfx::Gfx>, std::string> create_gfx(std::uint32_t width, std::uint32_t height,
                                                                   float dpi) override;
  void set_repaint_timer(std::uint32_t ms) override;
  void set_cursor(Cursor cursor) override;
  void apply_window_command(const ShellRequest& request) override;
  void wake() override;
  std::shared_ptr<WindowSignal> signal() override;
  bool pump(std::optional<double> wait_seconds) override;
  std::optional<std::string> clipboard_text() override;
  bool set_clipboard_text(std::string_view text) override;
  void publish_a11y(const A11yFrame& frame) override;
  void register_drop_target() override;
  void drag_files_out(const std::vector<std::string>& paths) override;

  // The X window's identifier (0 once destroyed).
  unsigned long xid() const;
  // Readable from any thread.
  const LoopStats& stats() const;

  struct Impl;

 private:
  explicit X11Window(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace qelt::ui::platform::x11
