// The changes page: every file the agent changed in the current thread, with its line counts,
// its diff and Undo; and the cached change summary behind it.
#include "app/app.h"

namespace qelt::app {

std::vector<ChangeSummary> App::summarize_changes() { return {}; }

}  // namespace qelt::app
