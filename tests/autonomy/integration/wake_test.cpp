// The wake queue and the wake pass, in-process: due wakeups read from a real autonomy.json, and
// wake turns started with the real turn start against the fake Messages service.
#include "autonomy/wake.h"

#include <atomic>
#include <condition_variable>
#include <limits>
#include <mutex>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "agent/run_wait.h"
#include "agent/turn_script.h"
#include "model/wake.h"
#include "base/text.h"
#include "model/account.h"
#include "model/claude.h"
#include "os/files.h"
#include "state/clock.h"
#include "support/fake_service.h"
#include "support/sandbox.h"

namespace qelt::autonomy {
namespace {

using test::Reply;

// Only wakes aimed at this handle are counted. MIN is one minute in milliseconds, the unit of the
// schedule times.
constexpr agent::WindowHandle WINDOW = 9;
const std::string MESSAGES = "/v1/messages";
constexpr std::uint64_t MIN = 60'000;

class WakePass : public test::DataDirTest {
 protected:
  void SetUp() override {
    DataDirTest::SetUp();
    test::use_fake_model(svc);
    // Counts how often the pass wakes this window.
    agent::install_wake([this](agent::WindowHandle w) {
      if (w == WINDOW) ++wakes;
    });
    // Every model request is answered at once unless a test closes the gate.
    svc.set_handler([this](const test::RecordedRequest&) {
      std::unique_lock lock(gate_mutex);
      gate_changed.wait(lock, [&] { return gate_open; });
      return test::text_reply("Done.");
    });
    WAKE_QUEUE.clear();
    Thread a = Thread::create(test::make_temp_dir("a"));
    Thread b = Thread::create(test::make_temp_dir("b"));
    // The ids are taken before the threads are moved into the shared state.
    first = a.id;
    second = b.id;
    // Thread a is first in the list and b second.
    shared = std::make_shared<agent::SharedState>(std::vector<Thread>{std::move(a), std::move(b)});
  }
  void TearDown() override {
    // The gate is opened first so a model request still held by the handler returns and its turn
    // can end before the fixture is destroyed.
    set_gate(true);
    agent::install_wake(nullptr);
  }
  void set_gate(bool open) {
    {
      std::lock_guard lock(gate_mutex);
      gate_open = open;
    }
    // Notified after the lock is released; the handler's predicate rereads gate_open under the
    // lock.
    gate_changed.notify_all();
  }

  void wait_idle() {
    // Waits until no turn is running in the shared state.
    ASSERT_TRUE(test::wait_for_state(*shared, [](const agent::SharedState& s) { return !s.running; }));
  }
  std::vector<std::string> thread_ids() {
    std::lock_guard guard(shared->mutex);
    std::vector<std::string> ids;
    for (const Thread& t : shared->threads) ids.push_back(t.id);
    return ids;
  }
  // The first text of the last user message of the k-th model request.
  std::string sent_text(std::size_t k) {
    // The k-th request sent to the messages endpoint; at() fails if fewer were sent.
    json::Value body = test::body_of(svc.requests_to(MESSAGES).at(k));
    return body["messages"].back()["content"][0]["text"].get<std::string>();
  }
  Store file_store() {
    // Reads autonomy.json from disk, so the checks see what was saved rather than any copy in
    // memory. A parse failure is recorded and an empty store returned.
    auto s = read_store(test::read_text(data_dir / "autonomy.json"));
    EXPECT_TRUE(s) << s.error();
    return s.value_or(Store{});
  }

  test::FakeService svc;
  agent::SharedStateRef shared;
  std::string first, second;
  std::atomic<int> wakes{0};
  std::mutex gate_mutex;
  std::condition_variable gate_changed;
  bool gate_open = true;
};

TEST_F(WakePass, DueWakeupsFireOnceAndMoveOn) {
  const std::uint64_t now = 1'800'000'000'000;
  const std::string long_prompt = [] {
    std::string p;
    for (int i = 0; i < 100; ++i) p += "é";
    return p;
  }();
  const std::string first_60 = std::string(text::take_chars(long_prompt, 60));
  constexpr std::uint64_t HUGE = std::numeric_limits<std::uint64_t>::max();
  Store s;
  // Each entry gives an id, a name, a prompt, the due time in ms, an interval in minutes and a
  // thread. Everything except "later" is due at `now`.
  s.schedules = {
      {"hourly", "build", "check the build", now - (3 * 60 + 10) * MIN, 60, std::string("t1")},
      {"minute", "tick", "tick", now - 30'000, 0, std::nullopt},
      {"once", "", long_prompt, now - 5, std::nullopt, std::nullopt},
      {"huge", "far", "far", now - 1, HUGE, std::nullopt},
      {"later", "later", "not yet", now + 60 * MIN, std::nullopt, std::nullopt},
  };
  test::write_text(data_dir / "autonomy.json", write_store(s));

  // Due wakeups are queued in schedule order, one request each, however many intervals were
  // missed.
  queue_due_wakeups(now);

  std::vector<WakeRequest> queued = WAKE_QUEUE.copy();
  ASSERT_EQ(queued.size(), 4u);
  EXPECT_EQ(queued[0], (WakeRequest{"your wakeup \"build\"", "check the build", std::string("t1")}));
  EXPECT_EQ(queued[1], (WakeRequest{"your wakeup \"tick\"", "tick", std::nullopt}));
  // A wakeup with an empty name is named after the first 60 characters of its prompt.
  EXPECT_EQ(queued[2], (WakeRequest{"your wakeup \"" + first_60 + "\"", long_prompt, std::nullopt}));
  EXPECT_EQ(queued[3].source, "your wakeup \"far\"");

  Store after = file_store();
  ASSERT_EQ(after.schedules.size(), 4u);  // the one-shot is gone
  // The hourly wakeup was 3 h 10 min overdue, so its time moves ahead 4 hours, to 50 minutes after
  // now, the first whole step past now.
  EXPECT_EQ(after.schedules[0].at, s.schedules[0].at + 4 * 60 * MIN);
  // An interval of 0 moves the time one minute ahead, so this wakeup fires every minute.
  EXPECT_EQ(after.schedules[1].at, s.schedules[1].at + MIN);
  EXPECT_EQ(after.schedules[2].id, "huge");
  // An interval too large to add leaves the time at the largest value, so this wakeup never fires
  // again.
  EXPECT_EQ(after.schedules[2].at, HUGE);
  EXPECT_EQ(after.schedules[3], s.schedules[4]);
  // One log entry per fired wakeup. The nameless one's summary is its first 60 characters, and
  // each entry is marked acted.
  ASSERT_EQ(after.log.size(), 4u);
  EXPECT_EQ(after.log[2].source, queued[2].source);
  EXPECT_EQ(after.log[2].summary, first_60);
  EXPECT_TRUE(after.log[2].acted);

  // A minute later only the every-minute wakeup fires again.
  WAKE_QUEUE.clear();
  // Thirty seconds later, the every-minute wakeup's new time equals the pass time and it fires
  // again. The hourly one, 50 minutes ahead, does not.
  queue_due_wakeups(now + 30'000);
  ASSERT_EQ(WAKE_QUEUE.size(), 1u);
  EXPECT_EQ(WAKE_QUEUE.copy()[0].prompt, "tick");
  EXPECT_EQ(file_store().schedules[1].at, s.schedules[1].at + 2 * MIN);
}

TEST_F(WakePass, WakesTheOwnThenTheHomeThenANewThread) {
  const std::string wake_template =
      "[Woken by {} at {}. The person may not be at the computer. Do what's useful, then stop. Don't do anything "
      "irreversible that reaches outside this computer without them; if something needs them, use notify_person or "
      "email_person and leave it ready.]\n\n{}";
  // The wake text has the source, the local time and the prompt. It is checked against the times
  // before and after the turn in case the clock moves across a boundary in between.
  auto expect_wake_text = [&](std::size_t k, const std::string& source, const std::string& prompt,
                              std::uint64_t before) {
    std::string got = sent_text(k);
    std::string at_before = clock::format_local_time(static_cast<std::int64_t>(before));
    std::string at_after = clock::format_local_time(static_cast<std::int64_t>(clock::read_now_ms()));
    EXPECT_TRUE(got == fmt::format(fmt::runtime(wake_template), source, at_before, prompt) ||
                got == fmt::format(fmt::runtime(wake_template), source, at_after, prompt))
        << got;
  };

  // Its own thread.
  std::uint64_t t0 = clock::read_now_ms();
  // The arguments are source, prompt, target thread and log summary.
  queue_wake("the webhook \"ci\"", "look at the build", second, "12 bytes");
  // The pass starts the turn and returns; wait_idle then waits for the turn to finish.
  wake_pass(shared, WINDOW);
  wait_idle();
  ASSERT_EQ(svc.requests_to(MESSAGES).size(), 1u);
  expect_wake_text(0, "the webhook \"ci\"", "look at the build", t0);
  EXPECT_GE(wakes.load(), 1);
  {
    std::lock_guard guard(shared->mutex);
    const Thread* t = shared->find_thread(second);
    ASSERT_GE(t->items.size(), 1u);
    // The thread's first item is a user message holding exactly the text sent to the model.
    EXPECT_EQ(std::get<item::User>(*t->items[0]).text, sent_text(0));
  }

  // Its own thread is gone: the home thread.
  with_store([&](Store& s) { s.home_thread = first; });
  t0 = clock::read_now_ms();
  // The thread "gone" does not exist, so the wake goes to the home thread set just above.
  queue_wake("your wakeup \"w\"", "tidy up", std::string("gone"), "w");
  wake_pass(shared, WINDOW);
  wait_idle();
  ASSERT_EQ(svc.requests_to(MESSAGES).size(), 2u);
  expect_wake_text(1, "your wakeup \"w\"", "tidy up", t0);
  {
    std::lock_guard guard(shared->mutex);
    EXPECT_FALSE(shared->find_thread(first)->items.empty());
  }

  // The home thread is gone too: a new "On its own" thread at the top becomes the home thread.
  ASSERT_TRUE(shared->remove_thread(first, 0));
  queue_wake("your wakeup \"w\"", "again", std::nullopt, "w");
  wake_pass(shared, WINDOW);
  wait_idle();
  ASSERT_EQ(svc.requests_to(MESSAGES).size(), 3u);
  std::vector<std::string> ids = thread_ids();
  ASSERT_EQ(ids.size(), 2u);
  EXPECT_EQ(ids[1], second);
  {
    std::lock_guard guard(shared->mutex);
    EXPECT_EQ(shared->threads[0].title, "On its own");
  }
  EXPECT_EQ(file_store().home_thread, ids[0]);

  // The next wake without a thread goes to that home thread; no further thread is made.
  queue_wake("your wakeup \"w\"", "once more", std::nullopt, "w");
  wake_pass(shared, WINDOW);
  wait_idle();
  // The new home thread is reused, so the list of threads stays the same.
  EXPECT_EQ(thread_ids(), ids);
  EXPECT_EQ(svc.requests_to(MESSAGES).size(), 4u);
}

TEST_F(WakePass, OneTurnAtATimeOldestFirst) {
  {
    std::lock_guard guard(shared->mutex);
    // While another turn is marked as running, a pass starts nothing and leaves both requests
    // queued.
    shared->running = "someone else";
  }
  queue_wake("a", "older", first, "a");
  queue_wake("b", "newer", first, "b");
  wake_pass(shared, WINDOW);
  EXPECT_EQ(WAKE_QUEUE.size(), 2u);
  shared->update(0, [](agent::SharedState& s) { s.running.reset(); });

  // The model's answer is held back, so the first wake turn still runs when the next pass looks.
  set_gate(false);
  wake_pass(shared, WINDOW);
  EXPECT_EQ(WAKE_QUEUE.size(), 1u);
  wake_pass(shared, WINDOW);
  EXPECT_EQ(WAKE_QUEUE.size(), 1u);
  set_gate(true);
  wait_idle();
  // Only after the first turn ends does the following pass start the newer request.
  wake_pass(shared, WINDOW);
  wait_idle();
  EXPECT_EQ(WAKE_QUEUE.size(), 0u);
  ASSERT_EQ(svc.requests_to(MESSAGES).size(), 2u);
  EXPECT_TRUE(sent_text(0).ends_with("\n\nolder"));
  EXPECT_TRUE(sent_text(1).ends_with("\n\nnewer"));
}

TEST_F(WakePass, ABusyStartKeepsTheRequestInFront) {
  queue_wake("a", "older", first, "a");
  queue_wake("b", "newer", first, "b");
  std::vector<std::string> asked;
  double budget = 0;
  // The injected start records what it was asked to run and reports Busy.
  auto busy = [&](const agent::SharedStateRef&, agent::WindowHandle, std::string_view, std::string shown,
                  std::string sent, const Settings& settings) {
    EXPECT_EQ(shown, sent);
    asked.push_back(std::move(sent));
    budget = settings.budget_usd;
    return agent::StartOutcome::Busy;
  };
  wake_pass(shared, WINDOW, busy);
  // After Busy the pass stops at the oldest request, leaves it at the front and does not try the
  // newer one.
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_TRUE(asked[0].ends_with("older"));
  EXPECT_EQ(budget, 1.0);
  std::vector<WakeRequest> left = WAKE_QUEUE.copy();
  ASSERT_EQ(left.size(), 2u);
  EXPECT_EQ(left[0].prompt, "older");
  EXPECT_EQ(left[1].prompt, "newer");

  // Refused for good (no thread, no credential): the request is used up.
  for (agent::StartOutcome refused : {agent::StartOutcome::NoThread, agent::StartOutcome::NeedsSignIn}) {
    // NoThread and NeedsSignIn each use up one request, so the two passes empty a queue of two.
    wake_pass(shared, WINDOW, [&](auto&&...) { return refused; });
  }
  EXPECT_EQ(WAKE_QUEUE.size(), 0u);
}

TEST_F(WakePass, TheWakeThreadPassesThenSleepsASecond) {
  struct Stop {};
  queue_wake("a", "p", first, "a");
  std::vector<std::string> started;
  std::vector<std::chrono::milliseconds> sleeps;
  auto start = [&](const agent::SharedStateRef&, agent::WindowHandle, std::string_view id, std::string, std::string,
                   const Settings&) {
    started.emplace_back(id);
    return agent::StartOutcome::Started;
  };
  auto sleep = [&](std::chrono::milliseconds d) {
    sleeps.push_back(d);
    // The wake loop has no exit of its own, so the injected sleep ends it by throwing on its
    // second call.
    if (sleeps.size() == 2) throw Stop{};
  };
  EXPECT_THROW(wake_thread(shared, WINDOW, sleep, start), Stop);
  // One start for the single queued request. The second pass finds the queue empty and starts
  // nothing.
  EXPECT_EQ(started, std::vector<std::string>{first});
  EXPECT_EQ(sleeps, (std::vector<std::chrono::milliseconds>{std::chrono::seconds(1), std::chrono::seconds(1)}));
}

TEST(WakeSettings, BudgetIsTheWakeBudgetAtLeastATenthOfADollar) {
  Settings base = Settings::make_defaults();
  struct Case {
    double wake_budget;
    double want;
  };
  // The budget is the wake budget, raised to 0.1 when it is lower, negative values included. The
  // model is carried over from the base settings.
  for (Case c : {Case{0.05, 0.1}, Case{3.0, 3.0}, Case{0.1, 0.1}, Case{-2.0, 0.1}}) {
    Settings s = wake_settings(base, c.wake_budget);
    EXPECT_EQ(s.budget_usd, c.want) << c.wake_budget;
    EXPECT_EQ(s.model, base.model);
  }
}

}  // namespace
}  // namespace qelt::autonomy
