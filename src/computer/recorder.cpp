#include "computer/recorder.h"

namespace qelt::recorder {

// Watching is not available yet: nothing starts.
bool start_recording() { return false; }

}  // namespace qelt::recorder
