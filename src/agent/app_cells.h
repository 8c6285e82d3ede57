// Process-wide values that belong to the app shell but that the core reads or writes: the start
// switch, the quit flag, the close-to-tray notice, the main window's handle, and the ways to ask
// the main window to close or to show itself from any thread. The app installs the real closer
// and shower at start; until then each does nothing.
#pragma once

#include <atomic>
#include <functional>

#include "model/wake.h"

namespace qelt::app {

// The command line held --background; the first frame hides the window.
extern std::atomic<bool> START_HIDDEN;
// The program is quitting (never cleared): a close request then really closes.
extern std::atomic<bool> QUITTING;
// The close-to-tray notice has been given in this run.
extern std::atomic<bool> STILL_RUNNING_SHOWN;

}  // namespace qelt::app

namespace qelt::computer {

// The main window (0 before the App is built).
extern std::atomic<agent::WindowHandle> OWN_WINDOW;

}  // namespace qelt::computer

namespace qelt::agent {

using CloseFn = std::function<void()>;

// Replaces the process-wide closer; an empty function restores the do-nothing default.
void install_close_main_window(CloseFn fn);

// Asks the main window to close as a close from the desktop would (the App decides). Callable
// from any thread; does nothing before the App installed its closer.
void close_main_window();

}  // namespace qelt::agent

namespace qelt::app {

using ShowFn = std::function<void()>;

// Replaces the process-wide shower (brings a hidden or minimised main window back); an empty
// function restores the do-nothing default.
void install_show(ShowFn fn);

// Asks for the main window to be shown. Callable from any thread; does nothing before the app
// installed its shower.
void show_main_window();

}  // namespace qelt::app
