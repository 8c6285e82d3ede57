// The wake queue and the wake pass: every road that wakes the agent (due wakeups, webhooks,
// notifications, e-mail) ends as a WakeRequest on one queue; the wake thread's pass, once a
// second, turns due wakeups into requests and, while no turn runs, first mails the answer owed
// for a finished e-mail wake, then starts one turn for the oldest request in its thread (its
// own, else the home thread, else a new "On its own" thread).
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
#include "autonomy/email.h"
#include "state/settings.h"

namespace qelt::autonomy {

// One reason to wake the agent.
struct WakeRequest {
  std::string source;                 // who or what woke the agent, as a phrase
  std::string prompt;                 // what the agent is asked to do
  std::optional<std::string> thread;  // the thread to wake in; none means the home thread
  std::optional<email::EmailReply> email;  // the person's e-mail that woke the agent, if one did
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

// The text a wake turn shows and sends: who woke the agent, when (local time text) and the
// prompt; an e-mail wake tells the agent that its final message is mailed back as the reply.
std::string wake_text(std::string_view source, std::string_view when, std::string_view prompt, bool by_email = false);

// The answer owed for a turn started by an e-mail wake.
struct PendingEmailReply {
  std::string thread;               // the thread the e-mail woke
  std::uint64_t items_at_wake = 0;  // its item count just after the wake's own item
  email::EmailReply email;          // the e-mail being answered
  bool operator==(const PendingEmailReply&) const = default;
};

// The one owed answer, process-wide, in memory only, behind a mutex of its own (taken alone).
class PendingReplyCell {
 public:
  // Replaces what it held.
  void put(PendingEmailReply reply);
  // The content, leaving the cell empty.
  std::optional<PendingEmailReply> take();

 private:
  std::mutex mutex_;
  std::optional<PendingEmailReply> reply_;
};

// Never destroyed, like WAKE_QUEUE.
extern PendingReplyCell& PENDING_REPLY;

// The body mailed back when the woken thread is gone or got no text after the wake.
inline constexpr std::string_view NO_ANSWER_BODY =
    "I couldn't finish this one; it stopped before I had an answer. Open QELT to see what happened.";

// The subject of an answer: unchanged when it already begins with "re:" in any letter case,
// else "Re: " in front.
std::string reply_subject(std::string_view subject);

// The owed answer: the last non-blank text item the thread got at or after `items_at_wake`, else
// NO_ANSWER_BODY; mailed (no lock held) threaded under the person's e-mail, then filed with the
// thread and logged under "a reply by email" (its subject, or "failed: {why}"). Nothing is sent
// or logged when the e-mail settings can't be loaded.
void send_owed_answer(const agent::SharedStateRef& shared, const PendingEmailReply& pending);

// How the pass starts a turn (agent::start_turn unless a test puts another in).
using StartTurnFn = std::function<agent::StartOutcome(const agent::SharedStateRef&, agent::WindowHandle,
                                                      std::string_view, std::string, std::string, const Settings&)>;

// Turns the due wakeups into queued requests: one-shot ones leave the Store, repeating ones move
// to their next firing after `now`. The Store is saved also when nothing was due.
void queue_due_wakeups(std::uint64_t now);

// One wake pass. While no turn runs it sends the owed e-mail answer, then starts at most one turn;
// a request that meets a turn started meanwhile goes back to the front of the queue (and owes no
// answer yet). A started e-mail request leaves its answer owed in PENDING_REPLY.
void wake_pass(const agent::SharedStateRef& shared, agent::WindowHandle window,
               const StartTurnFn& start = agent::start_turn);

using SleepFn = std::function<void(std::chrono::milliseconds)>;

// The wake thread's body: for ever a pass, then `sleep` of one second.
[[noreturn]] void wake_thread(agent::SharedStateRef shared, agent::WindowHandle window, SleepFn sleep = {},
                              StartTurnFn start = agent::start_turn);

}  // namespace qelt::autonomy
