// The frame driver: draws one frame of a window.
#pragma once

#include "toolkit/ui/window_state.h"

namespace qelt::ui {

// Draws one frame: makes sure the graphics context exists and matches the window, advances the
// clock, turns the queued input into hover, press and click state against last frame's hit list,
// builds a Ui and hands it to the application, lays out, paints and presents, publishes the
// accessible elements and schedules the next frame. A graphics failure drops the context and
// leaves needs_frame set, so the next frame starts over with a new one. A call made while a
// frame is running on this thread only sets needs_frame. `state.window` must be set.
void run_frame(WindowState& state);

// The repaint timer's period for a delay in seconds: max(delay x 1000, 10) ms, saturating.
std::uint32_t repaint_timer_ms(float delay_seconds);

// The frame time step: the raw time between frames clamped to [1/240 s, 0.05 s].
float clamp_dt(double raw_seconds);

}  // namespace qelt::ui
