/*
 * Builds the targets of a file popup menu and shows that menu. file_menu_targets fills the Open
 * list from the given paths, or from the folder when there are none, and collects each item's
 * parent folder for Show in folder. show_file_menu stores those targets in a shared record that a
 * shell_overlay closure holds. The closure draws the popup on each frame and passes the chosen
 * list to open_all, which runs the opener on a detached thread.
 */
#include "toolkit/platform/file_menu.h"

#include <algorithm>
#include <memory>
#include <thread>

#include "os/shell_open.h"
#include "toolkit/platform/drop.h"
#include "toolkit/ui/ui.h"
#include "toolkit/ui/window_state.h"
#include "toolkit/widgets/popup_menu.h"

namespace qelt::ui::platform {

namespace {

// Opens each target in turn on a thread of its own; failures are ignored.
void open_all(std::vector<std::string> targets) {
  // With nothing to open, no thread is started.
  if (targets.empty()) return;
  // The thread owns its own list, because the targets are moved into the lambda. It is detached,
  // so no caller waits on it.
  std::thread([targets = std::move(targets)] {
    for (const std::string& t : targets) (void)os::shell_open(t);
  }).detach();
}

}  // namespace

FileMenuTargets file_menu_targets(const std::vector<std::string>& paths, const std::optional<std::string>& folder) {
  FileMenuTargets out;
  out.open = paths;
  // The folder is used only when there are no paths and the folder is not empty.
  if (out.open.empty() && folder && !folder->empty()) out.open.push_back(*folder);
  for (const std::string& item : out.open) {
    std::string parent = parent_path(item);
    // Items with no parent folder, such as a bare "name", add nothing to reveal.
    if (parent.empty()) continue;
    // The linear search keeps the first-seen order. For example, "/a/x", "/b/y" and "/a/z" give
    // "/a" and then "/b".
    if (std::find(out.reveal.begin(), out.reveal.end(), parent) == out.reveal.end()) out.reveal.push_back(parent);
  }
  return out;
}

void show_file_menu(WindowState& state, const request::FileMenu& request) {
  FileMenuTargets targets = file_menu_targets(request.paths, request.folder);
  if (targets.open.empty()) return;
  struct Menu {
    PopupState popup;
    FileMenuTargets targets;
    bool drawn = false;
  };
  // The record is shared, so the closure and its copies keep one popup state across frames.
  auto menu = std::make_shared<Menu>();
  menu->popup = PopupState{1, request.x, request.y};
  menu->targets = std::move(targets);
  const Id id = child_id(key_id("qelt-file-menu"), "menu");
  state.shell_overlay = [menu, id](Ui& ui) {
    std::vector<PopupItem> items(2);
    items[0].label = "Open";
    items[1].label = "Show in folder";
    items[1].enabled = !menu->targets.reveal.empty();
    const auto chosen = popup_menu(ui, id, menu->popup, items, false);
    if (chosen == 0u) open_all(menu->targets.open);
    if (chosen == 1u) open_all(menu->targets.reveal);
    // The closure reports true while the popup's open field is still 1.
    return menu->popup.open == 1;
  };
  // A frame is requested so the overlay is drawn without waiting for other input.
  state.needs_frame = true;
}

}  // namespace qelt::ui::platform
