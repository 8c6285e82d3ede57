#include "toolkit/ui/message_loop.h"

#include <algorithm>
#include <utility>

#include "os/fault.h"
#include "toolkit/platform/file_menu.h"
#include "toolkit/ui/frame.h"

namespace qelt::ui {

bool run_message_loop_turn(WindowState& s) {
  platform::Window& window = *s.window;
  // 1. Events: a due frame waits only for its turn (pacing), handling what arrives meanwhile
  //    and then everything still waiting; an idle window sleeps until something happens.
  std::optional<double> wait;
  if (s.needs_frame)
    wait = window.is_minimized() ? 0.0 : std::max(0.0, s.last_frame + kFramePeriod - s.clock->now());
  if (!window.pump(wait)) return false;
  // 2. The frame; none while minimised.
  if (s.needs_frame) {
    if (window.is_minimized()) s.needs_frame = false;
    else run_frame(s);
  }
  // 3. The requests the frames handed over, in order.
  std::vector<ShellRequest> requests = std::exchange(s.requests, {});
  for (const ShellRequest& r : requests) {
    if (const auto* drag = std::get_if<request::DragFiles>(&r)) window.drag_files_out(drag->paths);
    else if (const auto* menu = std::get_if<request::FileMenu>(&r)) platform::show_file_menu(s, *menu);
    else window.apply_window_command(r);
  }
  return true;
}

void run_message_loop(WindowState& s) {
  if (!s.window) QELT_FAULT("run_message_loop without a window");
  while (run_message_loop_turn(s)) {
  }
}

}  // namespace qelt::ui
