// The steps the delegate and list_windows tools use to read their input and write their lines.
#pragma once

#include <string>
#include <vector>

#include "agent/crew_types.h"
#include "base/json.h"
#include "computer/window_info.h"

namespace qelt::tools {

// Every element of the `tasks` array that is an object with string `title` and `brief`, in
// order; other elements are dropped without a word. Texts are kept as given.
std::vector<crew::CrewTask> parse_delegate_tasks(const json::Value& tasks);

// "## {title} ({done|not finished}, {calls} steps, ${spend:.3})\n\n{report trimmed}" per report.
std::vector<std::string> format_crew_report(const std::vector<crew::CrewReport>& reports);

// "{title} — {app}  [{x}, {y}, {w}×{h}]" (and " minimized") per window.
std::vector<std::string> format_window_list(const std::vector<computer::WindowInfo>& windows);

}  // namespace qelt::tools
