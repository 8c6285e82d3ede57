// What the workspace's title bar works out apart from drawing: the title, the live counts and
// the tooltips of its buttons.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "state/thread.h"

namespace qelt::app {

// The title bar's title: none without a current thread or when it is no longer in the list,
// "Untitled" for an empty title, else the title shortened for one line.
std::string workspace_title(const std::optional<std::string>& current, const std::vector<Thread>& threads);

// What QELT keeps going, for the live pill: "{n} running", "{n} scheduled" and "{n} connected"
// for the counts that are not zero, joined by " · "; empty when all are zero.
std::string live_counts(std::size_t running, std::size_t scheduled, std::size_t connected);

// The tooltips of the title bar's buttons.
std::string mini_tooltip(std::string_view hotkey);
std::string changes_tooltip(std::size_t changed_files);
std::string_view board_tooltip(bool board_open);
std::string_view inspector_tooltip(bool fits);

}  // namespace qelt::app
