// The program's start: review mode or one copy per person, the window placed on the work area,
// the App handed to it, and the message loop until the window is gone. Every path ends with
// exit code 0.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "agent/app_cells.h"
#include "app/app.h"
#include "app/window_icon.h"
#include "app/winctl.h"
#include "app/startup.h"
#include "autonomy/stop.h"
#include "base/control.h"
#include "base/text.h"
#include "os/env.h"
#include "os/fault.h"
#include "os/folders.h"
#include "os/instance_lock.h"
#include "state/crash.h"
#include "toolkit/gfx/gfx.h"
#include "toolkit/platform/window.h"
#include "toolkit/ui/message_loop.h"
#include "toolkit/ui/window_state.h"

namespace qelt::app {
namespace {

void report_start_failure(const std::string& why) { std::fprintf(stderr, "QELT couldn't start: %s\n", why.c_str()); }

std::optional<std::filesystem::path> program_path() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  return p;
}

}  // namespace

int main(int argc, char** argv) {
  // 1. Review mode: off-screen, no single-instance check.
  const bool review = os::get_env("QELT_REVIEW").has_value();
  if (review) ::setenv("QELT_UI_OFFSCREEN", "1", 1);

  // 2. One copy per person; the lock is held until the process ends.
  std::optional<os::InstanceLock> lock;
  if (!review) {
    lock.emplace(os::InstanceLock::acquire(os::instance_lock_path()));
    // A second copy asks the running one to show its window and ends without one.
    if (lock->outcome() == os::InstanceLock::Outcome::Taken) {
      control::send_command(control::SHOW);
      return 0;
    }
  }

  // 3. The start switch.
  const std::vector<std::string> args(argv + std::min(argc, 1), argv + argc);
  if (wants_start_hidden(args)) START_HIDDEN.store(true);

  // 4. The class name the desktop knows the program by.
  const std::string window_class = choose_window_class(program_path(), os::local_app_data());

  // 5. The crash report from here on.
  fault::set_handler(store::write_crash_report);
  fault::install_process_hooks();

  // 6.
  ui::gfx::set_clear_color(ui::gfx::Color{9 / 255.f, 9 / 255.f, 11 / 255.f, 1});

  // 7. The size in DIPs.
  std::optional<std::string> size_text = os::get_env("QELT_REVIEW_SIZE");
  if (size_text && !text::is_valid_utf8(*size_text)) size_text.reset();
  const SizeDips size = parse_review_size(size_text);

  // Without a display only an off-screen window can run (headless).
  const bool offscreen = os::get_env("QELT_UI_OFFSCREEN").has_value();
  ui::platform::init_display_threads();
  const std::optional<ui::platform::ScreenFacts> facts = ui::platform::read_screen_facts();
  if (!facts && !offscreen) {
    report_start_failure(os::get_env_nonempty("DISPLAY") ? "cannot open the display" : "no display (DISPLAY is not set)");
    return 0;
  }

  // 13-16. The window's record and the window, placed.
  ui::WindowState state;
  state.min_size = {MIN_SIZE.width, MIN_SIZE.height};
  state.needs_frame = true;
  ui::platform::WindowOptions options;
  options.title = "QELT";
  options.wm_class = window_class;
  options.icon = window_icon();
  options.offscreen = offscreen;
  if (facts) {
    const Placement p = place_window(size, facts->dpi,
                                     {facts->work_x, facts->work_y, facts->work_width, facts->work_height},
                                     facts->root_width, offscreen);
    options.x = p.x;
    options.y = p.y;
    options.width = static_cast<std::uint32_t>(p.width);
    options.height = static_cast<std::uint32_t>(p.height);
    options.placed = true;
  } else {
    const Placement p = place_window(size, 96, {}, 0, true);
    options.width = static_cast<std::uint32_t>(p.width);
    options.height = static_cast<std::uint32_t>(p.height);
  }
  auto window = ui::platform::create_window(state, options);
  if (!window) {
    report_start_failure(window.error());
    return 0;
  }

  // 17-18. The App, owned by the window's record from now on.
  std::uint64_t handle = (*window)->native_handle();
  if (handle == 0) handle = reinterpret_cast<std::uintptr_t>(window->get());  // headless: any unique token
  state.app = App::create(MainWindow{static_cast<agent::WindowHandle>(handle), (*window)->signal()});
  // 19. Files dropped on the window arrive once the drop target exists.
  ui::platform::register_drop_target(state);

  // The loop until the window is destroyed.
  ui::run_message_loop(state);
  state.app.reset();
  window->reset();
  winctl::stop_tray_thread();
  autonomy::stop_autonomy_threads();
  return 0;
}

}  // namespace qelt::app

int main(int argc, char** argv) { return qelt::app::main(argc, argv); }
