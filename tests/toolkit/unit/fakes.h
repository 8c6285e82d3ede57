// Fakes for the toolkit's unit tests: a settable clock and a window whose facts tests set and
// whose timer, cursor, clipboard and accessibility calls they read back.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "toolkit/gfx/recording.h"
#include "toolkit/platform/window.h"

namespace qelt::ui::testing {

class FakeClock final : public platform::Clock {
 public:
  double now() const override { return t; }
  double t = 1000.0;
};

// A recording context that can be told to fail its next resize, begin or end.
class FlakyGfx final : public gfx::RecordingGfx {
 public:
  using RecordingGfx::RecordingGfx;
  gfx::Status begin_frame() override {
    if (fail_begin) {
      fail_begin = false;
      return std::unexpected(std::string("begin failed"));
    }
    return RecordingGfx::begin_frame();
  }
  gfx::Status end_frame() override {
    if (fail_end) {
      fail_end = false;
      return std::unexpected(std::string("device lost"));
    }
    return RecordingGfx::end_frame();
  }
  bool fail_begin = false;
  bool fail_end = false;
};

class FakeWindow final : public platform::Window {
 public:
  float dpi() const override { return dpi_value; }
  std::array<std::uint32_t, 2> client_size() const override { return size; }
  bool is_foreground() const override { return foreground; }
  bool is_zoomed() const override { return zoomed; }
  bool is_minimized() const override { return minimized; }

  std::expected<std::unique_ptr<gfx::Gfx>, std::string> create_gfx(std::uint32_t, std::uint32_t, float) override {
    ++gfx_created;
    if (fail_create) return std::unexpected(std::string("no device"));
    auto g = std::make_unique<FlakyGfx>(make_text ? make_text() : nullptr);
    last_gfx = g.get();
    return g;
  }
  void set_repaint_timer(std::uint32_t ms) override { timers.push_back(ms); }
  void set_cursor(Cursor c) override { cursors.push_back(c); }
  void apply_window_command(const ShellRequest&) override {}
  void wake() override {}
  std::optional<std::string> clipboard_text() override { return clipboard; }
  bool set_clipboard_text(std::string_view text) override {
    ++clipboard_writes;
    if (refuse_clipboard) return false;
    clipboard = std::string(text);
    return true;
  }
  void publish_a11y(const platform::A11yFrame& f) override {
    a11y_published = f.nodes.size();
    ++publishes;
  }

  float dpi_value = 96;
  std::array<std::uint32_t, 2> size{400, 300};
  bool foreground = true;
  bool zoomed = false;
  bool minimized = false;
  bool fail_create = false;
  int gfx_created = 0;
  FlakyGfx* last_gfx = nullptr;
  std::vector<std::uint32_t> timers;
  std::vector<Cursor> cursors;
  std::size_t a11y_published = 0;
  int publishes = 0;
  std::function<std::unique_ptr<text::TextSystem>()> make_text;  // contexts measure with it when set
  std::optional<std::string> clipboard;                          // an in-process clipboard
  bool refuse_clipboard = false;                                 // writes fail and change nothing
  int clipboard_writes = 0;
};

}  // namespace qelt::ui::testing
