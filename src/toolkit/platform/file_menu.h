// The menu for files a view asks for (a FileMenu request): "Open" and "Show in folder", drawn as
// the toolkit's own popup over the view in the following frames. The chosen command runs the
// desktop's opener on a worker thread, so the window never waits for it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "toolkit/ui/input.h"

namespace qelt::ui {
struct WindowState;
}

namespace qelt::ui::platform {

// What each item of the menu opens.
struct FileMenuTargets {
  std::vector<std::string> open;    // each path; with no paths, the folder
  std::vector<std::string> reveal;  // each item's own parent folder, once per folder, in order
};

FileMenuTargets file_menu_targets(const std::vector<std::string>& paths, const std::optional<std::string>& folder);

// Shows the menu at the request's point (window DIPs) from the next frame on; nothing when there
// is nothing to open. A failed opener is ignored.
void show_file_menu(WindowState& state, const request::FileMenu& request);

}  // namespace qelt::ui::platform
