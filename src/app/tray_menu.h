// The tray icon's menu ("Open QELT", "Quit QELT"): the toolkit's popup menu in a small window of
// its own at the pointer, since the main window may be hidden. It runs on the calling thread until
// the person chooses or dismisses it.
#pragma once

#include <cstdint>
#include <optional>

namespace qelt::winctl {

// Shows the menu with its top-left corner at the pointer (above it when it would leave the screen)
// and returns the chosen command: 1 open, 2 quit; none when dismissed or it cannot be shown.
std::optional<int> run_tray_menu(std::int32_t pointer_x, std::int32_t pointer_y, std::int32_t screen_width,
                                 std::int32_t screen_height, float dpi);

}  // namespace qelt::winctl
