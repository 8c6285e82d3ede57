// The hand-off of a "Show QELT how" recording: its steps become a new thread and a turn.
#include <string>
#include <vector>

#include "app/app.h"
#include "computer/recorder.h"

namespace qelt::app {

void App::hand_off_recording() {}

std::string tidy_recorded_steps(const std::vector<recorder::RecorderEvent>& /*events*/) { return {}; }

}  // namespace qelt::app
