// A window without a display: the caller's size and DPI, facts the caller sets, events the caller
// pushes, an in-process clipboard and the same message loop as a real window. Frames draw into a
// recording graphics context.
#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "toolkit/platform/window.h"
#include "toolkit/ui/window_state.h"

namespace qelt::ui::platform::headless {

class HeadlessWindow final : public Window {
 public:
  // Becomes `state`'s window (state.window is set here); `state` must outlive it.
  HeadlessWindow(WindowState& state, std::array<std::uint32_t, 2> size, float dpi);
  ~HeadlessWindow() override;

  float dpi() const override { return dpi_; }
  std::array<std::uint32_t, 2> client_size() const override { return size_; }
  bool is_foreground() const override { return foreground_; }
  bool is_zoomed() const override { return zoomed_; }
  bool is_minimized() const override { return minimized_; }

  std::expected<std::unique_ptr<gfx::Gfx>, std::string> create_gfx(std::uint32_t width, std::uint32_t height,
                                                                   float dpi) override;
  void set_repaint_timer(std::uint32_t ms) override;
  void set_cursor(Cursor cursor) override { cursor_ = cursor; }
  void apply_window_command(const ShellRequest& request) override;
  void wake() override;
  std::shared_ptr<WindowSignal> signal() override;
  bool pump(std::optional<double> wait_seconds) override;
  std::optional<std::string> clipboard_text() override { return clipboard_; }
  bool set_clipboard_text(std::string_view text) override;

  // Caller's side, on the window's thread (or inside post()).
  void set_size(std::array<std::uint32_t, 2> size, float dpi);
  void set_foreground(bool foreground);
  void set_zoomed(bool zoomed) { zoomed_ = zoomed; }
  // Minimising stops frames; restoring draws one.
  void set_minimized(bool minimized);
  void push_event(InputEvent event);
  bool destroyed() const { return destroyed_; }
  Cursor cursor() const { return cursor_; }
  const std::string& title() const { return title_; }

  // From any thread: runs `fn` on the window's thread at its next pump, and wakes it.
  void post(std::function<void()> fn);

 private:
  struct Signal;
  void close();

  WindowState& state_;
  std::array<std::uint32_t, 2> size_;
  float dpi_;
  bool foreground_ = true;
  bool zoomed_ = false;
  bool minimized_ = false;
  bool destroyed_ = false;
  Cursor cursor_ = Cursor::Arrow;
  std::string title_;
  std::optional<std::string> clipboard_;
  std::optional<double> timer_due_;  // steady seconds
  std::shared_ptr<Signal> signal_;
};

}  // namespace qelt::ui::platform::headless
