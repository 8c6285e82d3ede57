// The windows of other programs: listing them front to back, bringing one forward, and
// opening files, folders, addresses and programs the way double-clicking them would.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "computer/input.h"
#include "computer/ports.h"
#include "computer/window_info.h"

namespace qelt::computer {

// Whether one window of the window manager's list is listed: it has a title, is no helper
// window, not the desktop, and not one of this program's own (its program file's name is the
// agent's, in any case).
bool window_info(const DesktopWindow& window);

// The listed windows, front to back.
std::vector<WindowInfo> list_windows();

// Brings forward the front-most window whose title or program name contains the query (any
// case; empty matches the front window) and waits up to 500 ms for it to become active:
// "Brought \"{}\" ({}) to the front.", "Couldn't bring \"{}\" ({}) to the front." or
// "No open window matches \"{}\".".
Outcome focus_window(std::string_view query);

// Opens the target: a program file or a program on the search path is started with the
// arguments (split into words, never through a shell); anything else goes to the desktop's
// opener, which takes no arguments. "Opened {}." or the platform's "couldn't open" text.
Outcome open(std::string_view target, std::optional<std::string_view> args = std::nullopt);

// The words of an argument text: split at white space, with single and double quotes grouping
// (their marks dropped) and a backslash keeping the next character.
std::vector<std::string> split_words(std::string_view text);

}  // namespace qelt::computer
