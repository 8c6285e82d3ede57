#include "autonomy/stop.h"

#include <condition_variable>
#include <mutex>

namespace qelt::autonomy {
namespace {

struct Gate {
  std::mutex lock;
  std::condition_variable changed;
  int at_work = 0;
  bool stopping = false;
};

// Never destroyed: threads still waiting on it when the process exits must find it intact.
Gate& gate() {
  static Gate* g = new Gate;
  return *g;
}

// Waits, with the lock held, until the process ends.
[[noreturn]] void wait_for_ever(Gate& g, std::unique_lock<std::mutex>& held) {
  for (;;) g.changed.wait(held);
}

}  // namespace

AtWork::AtWork() {
  Gate& g = gate();
  std::unique_lock held(g.lock);
  if (g.stopping) wait_for_ever(g, held);
  ++g.at_work;
}

AtWork::~AtWork() {
  Gate& g = gate();
  std::lock_guard held(g.lock);
  --g.at_work;
  g.changed.notify_all();
}

void pause_work(std::chrono::milliseconds d) {
  Gate& g = gate();
  std::unique_lock held(g.lock);
  --g.at_work;
  g.changed.notify_all();
  g.changed.wait_for(held, d, [&] { return g.stopping; });
  if (g.stopping) wait_for_ever(g, held);
  ++g.at_work;
}

bool stop_autonomy_threads(std::chrono::milliseconds limit) {
  Gate& g = gate();
  std::unique_lock held(g.lock);
  const bool first = !g.stopping;
  g.stopping = true;
  g.changed.notify_all();
  if (first) g.changed.wait_for(held, limit, [&] { return g.at_work == 0; });
  return g.at_work == 0;
}

}  // namespace qelt::autonomy
