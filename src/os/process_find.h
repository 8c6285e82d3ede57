// Finding processes by what their command line names, ending them, and whether this program
// runs with administrator rights. Used to tear down programs whose helpers leave the process
// tree they were started in.
#pragma once

#include <string_view>
#include <vector>

namespace qelt::os {

// The live processes, other than this one, whose command line contains `needle`. Processes
// that have ended but are not yet reaped have an empty command line and are not listed.
std::vector<int> processes_naming(std::string_view needle);

// Ends one process at once, without letting it clean up. A process that is gone is ignored.
void kill_process(int pid);

// True when this program runs with administrator rights (the super-user here).
bool running_as_admin();

}  // namespace qelt::os
