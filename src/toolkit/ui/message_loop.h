// The loop a window's thread runs: handle the window's events, draw a frame when one is due
// (never while minimised), then carry out the requests the frames handed over.
#pragma once

#include "toolkit/ui/window_state.h"

namespace qelt::ui {

// Frames follow each other at most this often while a view animates (about 60 a second).
inline constexpr double kFramePeriod = 1.0 / 60.0;

// Runs until the window is destroyed. `state.window` must be set.
void run_message_loop(WindowState& state);

// One turn of the loop; false when the window has been destroyed.
bool run_message_loop_turn(WindowState& state);

}  // namespace qelt::ui
