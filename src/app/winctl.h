// The tray thread: the tray icon, its menu and the global hot key, and the window's placement
// while the program lives in the tray.
#pragma once

#include "model/wake.h"

namespace qelt::winctl {

// Thread body started first by a normal start, detached, with the main window. Returns at once
// until the tray is built: no icon, no hot key, and no tray thread is ever published.
void tray_thread(agent::WindowHandle main_window);

}  // namespace qelt::winctl
