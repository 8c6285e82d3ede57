// Learning a task by watching it done once.
#pragma once

namespace qelt::recorder {

// Starts watching the person do a task once; answers whether a recording started. Does
// nothing while a turn runs or a recording is already on.
bool start_recording();

}  // namespace qelt::recorder
