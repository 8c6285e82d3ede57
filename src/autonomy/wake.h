// The wake queue and the wake pass: every road that wakes the agent (due wakeups, webhooks,
// notifications, e-mail) ends as a WakeRequest on one queue; the wake thread's pass, once a
// second, turns due wakeups into requests and, while no turn runs, starts one turn for the
// oldest request in its thread (its own, else the home thread, else a new "On its own" thread).
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/run_state.h"
#include "agent/turn_start.h"
#include "autonomy/autonomy.h"
#include "state/settings.h"

namespace qelt::autonomy {

// One reason to wake the agent.
struct WakeRequest {
  std::string source;                 // who or what woke the agent, as a phrase
  std::string prompt;                 // what the agent is asked to do
  std::optional<std::string> thread;  // the thread to wake in; none means the home thread
  bool operator==(const WakeRequest&) const = default;
};

// The process-wide first-in-first-out list of requests behind a mutex of its own. It lives in
// memory only and has no size limit. Its lock is always taken alone.
class WakeQueue {
 public:
  void push_back(WakeRequest request);
  // Puts a request back in front, to be served before the others.
  void push_front(WakeRequest request);
  // Removes and returns the oldest request; none when the queue is empty.
  std::optional<WakeRequest> pop_front();
  std::size_t size();
  // A copy of the queued requests, oldest first.
  std::vector<WakeRequest> copy();
  void clear();

 private:
  std::mutex mutex_;
  std::deque<WakeRequest> requests_;
};

// Never destroyed: the detached threads that use it may still run while the process exits.
extern WakeQueue& WAKE_QUEUE;

// Logs an Event (source, summary, acted true), then appends the request at the back of the
// queue; the Store lock and the queue's lock are taken one after the other, never together.
// The caller must not hold the Store lock.
void queue_wake(std::string_view source, std::string_view prompt, std::optional<std::string> thread,
                std::string_view summary);

// The title of a thread the wake pass makes when a request has neither its own nor a home thread.
inline constexpr std::string_view WAKE_THREAD_TITLE = "On its own";

// The settings of a wake turn: `settings` with its budget replaced by the wake budget, at least
// 0.1 US dollars.
Settings wake_settings(Settings settings, double wake_budget_usd);

// The text a wake turn shows and sends: who woke the agent, when (local time text) and the prompt.
std::string wake_text(std::string_view source, std::string_view when, std::string_view prompt);

// How the pass starts a turn (agent::start_turn unless a test puts another in).
using StartTurnFn = std::function<agent::StartOutcome(const agent::SharedStateRef&, agent::WindowHandle,
                                                      std::string_view, std::string, std::string, const Settings&)>;

// Turns the due wakeups into queued requests: one-shot ones leave the Store, repeating ones move
// to their next firing after `now`. The Store is saved also when nothing was due.
void queue_due_wakeups(std::uint64_t now);

// One wake pass. Starts at most one turn, and only while none runs; a request that meets a turn
// started meanwhile goes back to the front of the queue.
void wake_pass(const agent::SharedStateRef& shared, agent::WindowHandle window,
               const StartTurnFn& start = agent::start_turn);

using SleepFn = std::function<void(std::chrono::milliseconds)>;

// The wake thread's body: for ever a pass, then `sleep` of one second.
[[noreturn]] void wake_thread(agent::SharedStateRef shared, agent::WindowHandle window, SleepFn sleep = {},
                              StartTurnFn start = agent::start_turn);

}  // namespace qelt::autonomy
