// The wake message: asks the main window to draw a frame that reads all shared state again.
// The App installs the real poster at start; until then, and in tests that install nothing,
// waking does nothing. Safe to call from any thread. It sits below the agent because the
// account's sign-in wakes the window too.
#pragma once

#include <cstdint>
#include <functional>

namespace qelt::agent {

// The main window as the core knows it: an opaque handle, 0 when there is no window.
using WindowHandle = std::uintptr_t;

using WakeFn = std::function<void(WindowHandle)>;

// Replaces the process-wide poster; an empty function restores the do-nothing default.
void install_wake(WakeFn fn);

// Posts the wake message to the window; does nothing when the handle is 0. A failed post is
// ignored.
void wake(WindowHandle window);

}  // namespace qelt::agent
