// The window manager's list of top-level windows, as much as the installer needs of it: which
// process made each viewable window, and a polite request to close one.
#pragma once

#include <cstdint>
#include <vector>

namespace qelt::os {

struct ClientWindow {
  std::uint64_t handle = 0;
  std::uint32_t pid = 0;  // from the window's own process property
};

// The viewable windows of the window manager's client list that name their process, in the
// list's order. Empty when there is no display.
std::vector<ClientWindow> client_windows();

// Installs, once per process, the error handler the calls below rely on. A program with a window
// of its own calls it before that window opens, so no other thread is swapping handlers then.
void prepare_client_windows();

// Asks the window manager to close the window, as its close button would. Nothing happens
// without a display.
void close_client_window(std::uint64_t handle);

}  // namespace qelt::os
