#include "autonomy/wake.h"

#include <algorithm>
#include <cstdio>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "base/text.h"
#include "state/clock.h"
#include "state/thread.h"

namespace qelt::autonomy {
namespace {

constexpr double MIN_WAKE_BUDGET_USD = 0.1;
constexpr std::size_t WAKEUP_NAME_CHARS = 60;
constexpr std::chrono::milliseconds PASS_INTERVAL{1000};

// Who a wakeup is, in wake texts and the log: its label, else the start of its prompt.
std::string wakeup_name(const Schedule& s) {
  if (!s.label.empty()) return s.label;
  return std::string(text::take_chars(s.prompt, WAKEUP_NAME_CHARS));
}

// The thread a request wakes in: its own when live, else the home thread when live, else a new
// "On its own" thread put in front and made the home thread. The caller holds the run-state
// lock; the Store lock is taken inside it.
std::string choose_thread(agent::SharedState& s, const std::optional<std::string>& own, const Settings& settings) {
  // A thread id from the autonomy file that could name a file elsewhere is never looked up.
  if (own && !store::is_safe_thread_id(*own))
    std::fprintf(stderr, "A wake names a thread whose id cannot name a thread file; it runs in the home thread.\n");
  else if (own && s.find_thread(*own))
    return *own;
  auto home = with_store([](Store& st) { return st.home_thread; });
  if (home && !store::is_safe_thread_id(*home)) {
    std::fprintf(stderr, "The home thread's id cannot name a thread file; a new home thread is made.\n");
    home.reset();
  }
  if (home && s.find_thread(*home)) return *home;
  Thread fresh = Thread::create(settings.workdir);
  fresh.title = std::string(WAKE_THREAD_TITLE);
  std::string id = fresh.id;
  s.threads.insert(s.threads.begin(), std::move(fresh));
  with_store([&](Store& st) { st.home_thread = id; });
  return id;
}

}  // namespace

WakeQueue& WAKE_QUEUE = *new WakeQueue;
PendingReplyCell& PENDING_REPLY = *new PendingReplyCell;

void PendingReplyCell::put(PendingEmailReply reply) {
  std::lock_guard lock(mutex_);
  reply_ = std::move(reply);
}

std::optional<PendingEmailReply> PendingReplyCell::take() {
  std::lock_guard lock(mutex_);
  return std::exchange(reply_, std::nullopt);
}

void WakeQueue::push_back(WakeRequest request) {
  std::lock_guard lock(mutex_);
  requests_.push_back(std::move(request));
}

void WakeQueue::push_front(WakeRequest request) {
  std::lock_guard lock(mutex_);
  requests_.push_front(std::move(request));
}

std::optional<WakeRequest> WakeQueue::pop_front() {
  std::lock_guard lock(mutex_);
  if (requests_.empty()) return std::nullopt;
  WakeRequest r = std::move(requests_.front());
  requests_.pop_front();
  return r;
}

std::size_t WakeQueue::size() {
  std::lock_guard lock(mutex_);
  return requests_.size();
}

std::vector<WakeRequest> WakeQueue::copy() {
  std::lock_guard lock(mutex_);
  return {requests_.begin(), requests_.end()};
}

void WakeQueue::clear() {
  std::lock_guard lock(mutex_);
  requests_.clear();
}

void queue_wake(std::string_view source, std::string_view prompt, std::optional<std::string> thread,
                std::string_view summary) {
  log_event(source, summary, true);
  WAKE_QUEUE.push_back(WakeRequest{std::string(source), std::string(prompt), std::move(thread)});
}

Settings wake_settings(Settings settings, double wake_budget_usd) {
  settings.budget_usd = std::max(wake_budget_usd, MIN_WAKE_BUDGET_USD);
  return settings;
}

std::string wake_text(std::string_view source, std::string_view when, std::string_view prompt, bool by_email) {
  if (by_email)
    return fmt::format(
        "[Woken by {} at {}. They're writing from email, maybe away from the computer: your final message in this run "
        "is emailed back to them as the reply, so write it as one (plain text, short, no tables). Don't do anything "
        "irreversible that reaches outside this computer unless their email clearly asks for exactly that.]\n\n{}",
        source, when, prompt);
  return fmt::format(
      "[Woken by {} at {}. The person may not be at the computer. Do what's useful, then stop. Don't do anything "
      "irreversible that reaches outside this computer without them; if something needs them, use notify_person or "
      "email_person and leave it ready.]\n\n{}",
      source, when, prompt);
}

void queue_due_wakeups(std::uint64_t now) {
  std::vector<Schedule> due = with_store([&](Store& st) {
    std::vector<Schedule> fired;
    for (const Schedule& s : st.schedules)
      if (s.at <= now) fired.push_back(s);
    std::erase_if(st.schedules, [&](const Schedule& s) { return s.at <= now && !s.every_min; });
    for (Schedule& s : st.schedules)
      if (s.at <= now) s.at = next_firing(s.at, *s.every_min, now);
    return fired;
  });
  for (const Schedule& s : due) {
    std::string name = wakeup_name(s);
    queue_wake(fmt::format("your wakeup \"{}\"", name), s.prompt, s.thread, name);
  }
}

std::string reply_subject(std::string_view subject) {
  if (text::to_lower(subject).starts_with("re:")) return std::string(subject);
  return fmt::format("Re: {}", subject);
}

namespace {

constexpr std::string_view EMAIL_REPLY_SOURCE = "a reply by email";

// The last text item with a visible character at or after the wake (positions from 0).
std::string answer_body(agent::SharedState& s, const PendingEmailReply& pending) {
  std::lock_guard guard(s.mutex);
  if (const Thread* t = s.find_thread(pending.thread)) {
    for (std::size_t i = t->items.size(); i > pending.items_at_wake; --i) {
      const auto* said = std::get_if<item::Text>(&*t->items[i - 1]);
      if (said && !text::trim(said->text).empty()) return said->text;
    }
  }
  return std::string(NO_ANSWER_BODY);
}

}  // namespace

void send_owed_answer(const agent::SharedStateRef& shared, const PendingEmailReply& pending) {
  std::string body = answer_body(*shared, pending);
  auto settings = email::load_settings();
  if (!settings) return;
  std::string subject = reply_subject(pending.email.subject);
  auto sent = email::send(*settings, subject, body, pending.email);
  if (!sent) {
    log_event(EMAIL_REPLY_SOURCE, fmt::format("failed: {}", sent.error()), false);
    return;
  }
  remember_email_id(*sent, pending.thread);
  log_event(EMAIL_REPLY_SOURCE, subject, false);
}

namespace {

// Starts the turn for one request; a request that meets a turn started meanwhile goes back in
// front of the queue, so it is served by a later pass instead of being lost. A started e-mail
// request leaves its answer owed.
void start_wake_turn(const agent::SharedStateRef& shared, agent::WindowHandle window, WakeRequest request,
                     const StartTurnFn& start) {
  Settings settings = wake_settings(Settings::load(), snapshot().wake_budget_usd);
  auto [thread_id, items_before] = shared->update(0, [&](agent::SharedState& s) {
    std::string id = choose_thread(s, request.thread, settings);
    return std::pair{id, s.find_thread(id)->items.size()};
  });
  std::string text = wake_text(request.source, clock::format_local_time(static_cast<std::int64_t>(clock::read_now_ms())),
                               request.prompt, request.email.has_value());
  agent::StartOutcome outcome = start(shared, window, thread_id, text, text, settings);
  if (outcome == agent::StartOutcome::Busy) {
    WAKE_QUEUE.push_front(std::move(request));
  } else if (request.email) {
    // The answer starts after the wake's own item. Counted against the count before the start,
    // so text the turn has already added by now is not passed over.
    std::uint64_t at_wake = 0;
    {
      std::lock_guard guard(shared->mutex);
      if (const Thread* t = shared->find_thread(thread_id)) at_wake = std::min(t->items.size(), items_before + 1);
    }
    PENDING_REPLY.put(PendingEmailReply{thread_id, at_wake, std::move(*request.email)});
  }
  agent::wake(window);
}

}  // namespace

void wake_pass(const agent::SharedStateRef& shared, agent::WindowHandle window, const StartTurnFn& start) {
  queue_due_wakeups(clock::read_now_ms());
  if (agent::is_run_active(*shared)) return;
  if (std::optional<PendingEmailReply> owed = PENDING_REPLY.take()) send_owed_answer(shared, *owed);
  std::optional<WakeRequest> request = WAKE_QUEUE.pop_front();
  if (!request) return;
  start_wake_turn(shared, window, std::move(*request), start);
}

void wake_thread(agent::SharedStateRef shared, agent::WindowHandle window, SleepFn sleep, StartTurnFn start) {
  if (!sleep) sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
  for (;;) {
    wake_pass(shared, window, start);
    sleep(PASS_INTERVAL);
  }
}

}  // namespace qelt::autonomy
