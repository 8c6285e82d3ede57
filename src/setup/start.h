// The setup program's start: reads the command line and runs the window, the quiet run, or the
// hand-off of an uninstall to a temporary copy of itself.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qelt::setup {

// Whether one argument equals the switch exactly (whole argument, letter case counts).
bool has_switch(const std::vector<std::string>& args, std::string_view name);

// Runs the setup program. `args` holds the program path first; `carried_agent` is the agent
// program this setup installs. Returns the process's exit code.
int main(const std::vector<std::string>& args, std::string_view carried_agent);

}  // namespace qelt::setup
