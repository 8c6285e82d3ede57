/*
 * Defines the shell's atomic flags and window handle, and holds the installed closer and shower;
 * each is called only once a non-empty function has been installed.
 */
#include "agent/app_cells.h"

#include "base/installed.h"

namespace qelt::app {

std::atomic<bool> START_HIDDEN{false};
std::atomic<bool> QUITTING{false};
std::atomic<bool> STILL_RUNNING_SHOWN{false};

}  // namespace qelt::app

namespace qelt::computer {

std::atomic<agent::WindowHandle> OWN_WINDOW{0};

}  // namespace qelt::computer

namespace qelt::agent {
namespace {

Installed<CloseFn> g_close;

}  // namespace

void install_close_main_window(CloseFn fn) { g_close.set(std::move(fn)); }

void close_main_window() {
  // An empty function tests false here, so a call before installation does nothing.
  if (CloseFn fn = g_close.get()) fn();
}

}  // namespace qelt::agent

namespace qelt::app {
namespace {

Installed<ShowFn> g_show;

}  // namespace

void install_show(ShowFn fn) { g_show.set(std::move(fn)); }

void show_main_window() {
  if (ShowFn fn = g_show.get()) fn();
}

}  // namespace qelt::app
