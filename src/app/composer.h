// What the composer works out apart from drawing: the dock's side padding, the cost line, the
// working folder's label and the folder a typed text names, and what a send does with the text.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "agent/turn_start.h"
#include "state/settings.h"
#include "state/thread.h"

namespace qelt::app {

// The side padding of the centre content for a viewport width: 16 below 600, 24 below 860,
// else 40.
float centre_side_padding(float width);

// The running cost of a thread as "$0.01" (three decimals below one cent); none while the thread
// has no output tokens.
std::optional<std::string> cost_text(const Usage& usage);

// The last component of a folder ("/home/me/proj/" gives "proj"), with ill-formed characters
// replaced; the whole path when it has none ("/").
std::string folder_label(const std::filesystem::path& folder);

// The folder a typed text names: the text trimmed, made absolute against the current folder;
// none when it names no existing folder (missing, a file, unreadable).
std::optional<std::filesystem::path> chosen_folder(std::string_view typed);

// Whether the composer keeps the typed text after the start of a turn answered `outcome`: the
// text is gone only once the message is in the thread.
bool keeps_text(agent::StartOutcome outcome);

// The mode word's row for a mode.
struct ModeLook {
  std::string_view label;
  std::string_view tooltip;
  bool amber;  // the dot is amber, else grey
};
ModeLook mode_look(Mode mode);
// The mode after `mode`: Full, Sandbox, Chat, then Full again.
Mode next_mode(Mode mode);

}  // namespace qelt::app
