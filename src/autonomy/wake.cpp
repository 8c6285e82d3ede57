#include "autonomy/wake.h"

#include <algorithm>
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
  if (own && s.find_thread(*own)) return *own;
  auto home = with_store([](Store& st) { return st.home_thread; });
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

std::string wake_text(std::string_view source, std::string_view when, std::string_view prompt) {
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

namespace {

// Starts the turn for one request; a request that meets a turn started meanwhile goes back in
// front of the queue, so it is served by a later pass instead of being lost.
void start_wake_turn(const agent::SharedStateRef& shared, agent::WindowHandle window, WakeRequest request,
                     const StartTurnFn& start) {
  Settings settings = wake_settings(Settings::load(), snapshot().wake_budget_usd);
  std::string thread_id =
      shared->update(0, [&](agent::SharedState& s) { return choose_thread(s, request.thread, settings); });
  std::string text = wake_text(request.source, clock::format_local_time(static_cast<std::int64_t>(clock::read_now_ms())),
                               request.prompt);
  agent::StartOutcome outcome = start(shared, window, thread_id, text, text, settings);
  if (outcome == agent::StartOutcome::Busy) WAKE_QUEUE.push_front(std::move(request));
  agent::wake(window);
}

}  // namespace

void wake_pass(const agent::SharedStateRef& shared, agent::WindowHandle window, const StartTurnFn& start) {
  queue_due_wakeups(clock::read_now_ms());
  if (agent::is_run_active(*shared)) return;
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
