#include "computer/recorder.h"

namespace qelt::recorder {

std::atomic<bool> RECORDING{false};
std::atomic<bool> AWAY{false};

// Watching is not available yet: nothing starts.
bool start_recording() { return false; }

std::vector<RecorderEvent> finish_recording() {
  RECORDING = false;
  return {};
}

}  // namespace qelt::recorder
