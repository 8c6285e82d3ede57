// Learning a task by watching it done once.
#pragma once

#include <atomic>
#include <string>
#include <vector>

namespace qelt::recorder {

// One recorded step: the window it happened in ("title (app)", or empty), what happened, and
// when (seconds since the recording started).
struct RecorderEvent {
  std::string detail;
  std::string label;
  float at = 0;
};

// A recording is on; cleared by the hand-off and by the recorder thread when it ends.
extern std::atomic<bool> RECORDING;
// Since this recording started, a window of another process has been in front.
extern std::atomic<bool> AWAY;

// Starts watching the person do a task once; answers whether a recording started. Does
// nothing while a turn runs or a recording is already on.
bool start_recording();

// Stops the recording and answers its steps, cleaned.
std::vector<RecorderEvent> finish_recording();

}  // namespace qelt::recorder
