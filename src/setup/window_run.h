// The setup program's window run: the toolkit window with the setup view, until it closes.
#pragma once

#include <string_view>

namespace qelt::setup {

// Opens the window (off-screen and never focused with QELT_UI_OFFSCREEN), runs it until it is
// closed, and returns the exit code: 0, also when no display or window could be had ("QELT Setup
// couldn't start: …" on standard error then). The self-deletion of a temporary copy is the
// caller's.
int window_run(bool uninstall, std::string_view carried_agent);

}  // namespace qelt::setup
