/*
 * Starts the setup window: checks that the screen can be read, installs the client-window error
 * handler, places and creates a window, then gives it a Setup built from the start options and
 * runs the message loop until the window closes. Every failure before the loop prints its reason
 * through start_failure and still returns 0. After the loop the Setup is destroyed first, then the
 * window.
 */
#include "setup/window_run.h"

#include <cstdio>
#include <memory>
#include <optional>

#include <fmt/format.h>

#include "base/logo.h"
#include "os/client_windows.h"
#include "os/env.h"
#include "setup/ops.h"
#include "setup/setup_app.h"
#include "setup/view.h"
#include "toolkit/gfx/gfx.h"
#include "toolkit/platform/placement.h"
#include "toolkit/platform/window.h"
#include "toolkit/ui/message_loop.h"
#include "toolkit/ui/window_state.h"

namespace qelt::setup {
namespace {

// The window's smallest and first size, DIPs.
constexpr float MIN_WIDTH = 600, MIN_HEIGHT = 440;
constexpr float WIDTH = 700, HEIGHT = 470;

// Always returns 0, so a failed start gives the same exit code as a normal close.
int start_failure(std::string_view why) {
  fmt::print(stderr, "QELT Setup couldn't start: {}\n", why);
  return 0;
}

}  // namespace

int window_run(bool uninstall, std::string_view carried_agent) {
  const std::string title = fmt::format("{} Setup", ops::PRODUCT);
  // Only whether the variable is present counts; any value turns offscreen on.
  const bool offscreen = os::get_env("QELT_UI_OFFSCREEN").has_value();

  ui::platform::init_display_threads();
  const std::optional<ui::platform::ScreenFacts> facts = ui::platform::read_screen_facts();
  if (!facts)
    return start_failure(os::get_env_nonempty("DISPLAY") ? "cannot open the display" : "no display (DISPLAY is not set)");
  // The job lists the agent's windows on its own connection while this thread draws: the error
  // handler that listing relies on goes in now, before any other thread uses the display.
  os::prepare_client_windows();
  ui::gfx::set_clear_color(view::palette::BACKGROUND);

  ui::WindowState state;
  state.min_size = {MIN_WIDTH, MIN_HEIGHT};
  state.needs_frame = true;
  ui::platform::WindowOptions options;
  options.title = title;
  options.wm_class = "QELT.Window";
  options.icon = logo::window_icon();
  options.offscreen = offscreen;
  // Placement works from the DIP size, the screen's dpi and its work area, and the window is
  // created at exactly the position and size it returns.
  const auto place = ui::platform::place_window(
      WIDTH, HEIGHT, facts->dpi, {facts->work_x, facts->work_y, facts->work_width, facts->work_height},
      facts->root_width, offscreen);
  options.x = place.x;
  options.y = place.y;
  options.width = static_cast<std::uint32_t>(place.width);
  options.height = static_cast<std::uint32_t>(place.height);
  options.placed = true;
  auto window = ui::platform::create_window(state, options);
  if (!window) return start_failure(window.error());

  SetupStart start = read_setup_start(uninstall, carried_agent);
  // Without a signal the start's wake is left as read_setup_start set it.
  if (auto signal = (*window)->signal())
    start.wake = [signal] { signal->wake(); };
  state.app = std::make_unique<Setup>(std::move(start));
  ui::platform::register_drop_target(state);

  ui::run_message_loop(state);
  state.app.reset();
  window->reset();
  return 0;
}

}  // namespace qelt::setup
