// The stop of the autonomy threads before the process exits: exit() destroys the process-wide
// stores, and a thread still reading one then would read freed memory. Each autonomy thread is
// "at work" except while it pauses between rounds; the stop lets no thread begin work again and
// waits for those at work to pause.
#pragma once

#include <chrono>

namespace qelt::autonomy {

// Marks the calling thread as at work while alive. Once the stop has begun, the constructor never
// returns: the thread waits until the process ends.
class AtWork {
 public:
  AtWork();
  ~AtWork();
  AtWork(const AtWork&) = delete;
  AtWork& operator=(const AtWork&) = delete;
};

// The pause of a thread at work between two rounds: not at work for `d`. Once the stop has begun
// it never returns.
void pause_work(std::chrono::milliseconds d);

// Lets no thread begin work again and waits up to `limit` for those at work to pause. True when
// none is at work any more. A second call waits no more.
bool stop_autonomy_threads(std::chrono::milliseconds limit = std::chrono::seconds(3));

}  // namespace qelt::autonomy
