// Whole turns against the fake Messages service, with the real dispatcher and tools working in
// a temporary folder: rounds, parallel batches, results messages, spend meter and budget pause,
// stopping, the round limit, condensing, the sign-in notice and the interrupted tool round.
#include "agent/condense.h"
#include "agent/tool_round.h"
#include "agent/turn_loop.h"
#include "agent/turn_start.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "model/account.h"
#include "model/claude.h"
#include "model/turn_id.h"
#include "agent/run_wait.h"
#include "agent/turn_script.h"
#include "model/wake.h"
#include "os/files.h"
#include "state/datadir.h"
#include "state/memory.h"
#include "support/fake_service.h"
#include "support/sandbox.h"
#include "tools/code/changes.h"
#include "tools/code/project.h"
#include "state/clock.h"
#include "tools/dispatch/tools.h"

namespace {

using namespace qelt;
using namespace std::chrono_literals;
using json::Value;
using test::Reply;
using test::ScriptCall;

// Runs whole turns through start_turn against the fake Messages service, with real tools working
// in a temporary folder. The fixture creates one thread in SharedState and installs a wake hook.
// On each wake the hook counts the wake, records the activity line whenever it changes, and stores
// the state's version. wait_idle waits until the turn stops running and its last wake has arrived.
// The tests then compare the requests the service recorded, a locked copy of the thread, the
// thread file on disk, and saved side files such as changes and compactions.
constexpr agent::WindowHandle WINDOW = 7;
const std::string PATH = "/v1/messages";

class Turn : public test::DataDirTest {
 protected:
  void SetUp() override {
    DataDirTest::SetUp();
    // The model client is pointed at `svc`, so every request of a turn lands there.
    test::use_fake_model(svc);
    workdir = test::make_temp_dir("work");
    Thread t = Thread::create(workdir);
    thread_id = t.id;
    // SharedState starts with just this one thread; tests that need more push them in under the
    // mutex.
    shared = std::make_shared<agent::SharedState>(std::vector<Thread>{std::move(t)});
    // The hook runs on the turn's thread, so it takes the mutex before reading activity and
    // version. An activity is added only when it differs from the last one recorded, so counting a
    // string counts separate stretches of that activity.
    agent::install_wake([this](agent::WindowHandle w) {
      EXPECT_EQ(w, WINDOW);
      std::lock_guard guard(shared->mutex);
      ++wakes;
      if (activities.empty() || activities.back() != shared->activity) activities.push_back(shared->activity);
      woken_version = shared->version;
      woke.notify_all();
    });
    settings.workdir = workdir;
  }
  // The hook captures `this`, so it is removed before the fixture goes away.
  void TearDown() override { agent::install_wake(nullptr); }

  // Starts a turn and waits until it has ended.
  agent::StartOutcome run(const std::string& text) {
    // Outcomes other than Started return without waiting, because no turn thread was launched.
    agent::StartOutcome out = agent::start_turn(shared, WINDOW, thread_id, text, text, settings);
    if (out == agent::StartOutcome::Started) wait_idle();
    return out;
  }
  // The turn's thread wakes the window after its last change: the case goes on only once that
  // wake has come too, so that it never reaches the wake counter of a later case.
  void wait_idle() {
    if (!test::wait_for_state(*shared, [](const agent::SharedState& s) { return !s.running; }))
      FAIL() << "the turn did not end";
    std::unique_lock lock(shared->mutex);
    // The lock is held from the version check into the wait, so a wake that arrives in between is
    // not missed.
    if (!woke.wait_for(lock, std::chrono::seconds(20), [&] { return woken_version == shared->version; }))
      FAIL() << "the turn's last wake did not come";
  }
  Thread snapshot() {
    // A copy taken under the lock, because the turn's thread may still be changing the thread.
    std::lock_guard guard(shared->mutex);
    return *shared->find_thread(thread_id);
  }
  std::vector<Value> request_messages(std::size_t k) {
    // Only requests to the Messages path are counted; `at` throws if fewer than k+1 were made.
    auto reqs = svc.requests_to(PATH);
    Value body = test::body_of(reqs.at(k));
    return {body["messages"].begin(), body["messages"].end()};
  }
  std::vector<Item> items_of_kind(std::size_t kind) {
    std::vector<Item> out;
    // Matches on the variant index, so 1 and 3 mean whatever alternatives Item lists at those
    // positions; the tests read them as Text and Tool.
    for (const Item& it : snapshot().items)
      if (it.index() == kind) out.push_back(it);
    return out;
  }

  test::FakeService svc;
  std::shared_ptr<agent::SharedState> shared;
  std::string thread_id;
  std::filesystem::path workdir;
  Settings settings = Settings::make_defaults();
  int wakes = 0;
  std::vector<std::string> activities;
  std::uint64_t woken_version = 0;  // the shared state's version at the last wake
  std::condition_variable woke;
};

// The first `n` messages as plain values.
std::vector<Value> plain(const Messages& messages, std::size_t n) {
  std::vector<Value> out;
  // Stops early if the thread holds fewer than n messages.
  for (std::size_t i = 0; i < n && i < messages.size(); ++i) out.push_back(*messages[i]);
  return out;
}

const Value& last_content(const std::vector<Value>& messages) { return messages.back()["content"]; }

TEST_F(Turn, ReadsBatchedSideBySideThenWriteAloneOverThreeRounds) {
  test::write_text(workdir / "a.txt", "alpha\n");
  test::write_text(workdir / "b.txt", "beta\nbeta2\n");
  std::atomic<bool> no_stop{false};
  // Running the same reads directly gives the exact result content the turn should send back.
  ToolResult read_a = tools::run_tool("read_file", Value::parse(R"({"path":"a.txt"})"), workdir, no_stop, std::nullopt);
  ToolResult read_b = tools::run_tool("read_file", Value::parse(R"({"path":"b.txt"})"), workdir, no_stop, std::nullopt);

  // Round one makes two reads and a write. Round two makes one read of the file the write made,
  // and round three ends with text.
  svc.enqueue(PATH, test::tools_reply({{"r1", "read_file", R"({"path":"a.txt"})"},
                                       {"r2", "read_file", R"({"path": "b.txt"})"},
                                       {"w1", "write_file", R"({"path":"c.txt","content":"gamma\n"})"}}));
  svc.enqueue(PATH, test::tools_reply({{"r3", "read_file", R"({"path":"c.txt"})"}}));
  svc.enqueue(PATH, test::text_reply("All three done."));

  ASSERT_EQ(run("Copy things around"), agent::StartOutcome::Started);
  ASSERT_EQ(svc.requests_to(PATH).size(), 3u);
  EXPECT_EQ(test::read_text(workdir / "c.txt"), "gamma\n");

  // Round 2's request carries the results in call order, the spend meter last.
  std::vector<Value> second = request_messages(1);
  // Round 2's request holds the person's message, the round 1 reply and the results message.
  ASSERT_EQ(second.size(), 3u);
  const Value& results = last_content(second);
  ASSERT_EQ(results.size(), 4u);
  EXPECT_EQ(results[0]["tool_use_id"], "r1");
  EXPECT_EQ(results[1]["tool_use_id"], "r2");
  EXPECT_EQ(results[2]["tool_use_id"], "w1");
  EXPECT_EQ(results[0]["content"], Value(read_a.content));
  EXPECT_EQ(results[1]["content"], Value(read_b.content));
  for (int k = 0; k < 3; ++k) {
    // Each tool result has exactly type, tool_use_id, content and is_error.
    EXPECT_EQ(results[k].size(), 4u);
    EXPECT_EQ(results[k]["is_error"], false);
  }
  EXPECT_EQ(results[3]["type"], "text");
  EXPECT_TRUE(results[3]["text"].get<std::string>().starts_with("[Spend meter: this request has cost $"));

  // The two reads ran as one batch, the write alone.
  auto pos = [&](const std::string& a) { return std::find(activities.begin(), activities.end(), a) - activities.begin(); };
  ASSERT_LT(pos("Running 2 at once"), static_cast<long>(activities.size()));
  EXPECT_LT(pos("Running 2 at once"), pos("Writing a file"));
  // Round 1's reads show up only as "Running 2 at once", so a single "Reading a file" stretch must
  // come from round 2.
  EXPECT_EQ(std::count(activities.begin(), activities.end(), "Reading a file"), 1);  // only round 2's read

  // Every request carried the thread's messages as they stood; the thread ends with the reply.
  Thread t = snapshot();
  std::vector<Value> third = request_messages(2);
  // Six messages: the person's, then the reply and results for each of the two tool rounds, then
  // the final reply.
  ASSERT_EQ(t.messages.size(), 6u);
  EXPECT_EQ(plain(t.messages, 5), third);
  EXPECT_EQ(plain(t.messages, 3), second);
  EXPECT_EQ((*t.messages[1])["role"], "assistant");
  // Index 1 of the content, because the reply opens with a text block before its first call.
  EXPECT_EQ((*t.messages[1])["content"][1],
            Value::parse(R"({"type":"tool_use","id":"r1","name":"read_file","input":{"path":"a.txt"}})"));
  EXPECT_EQ(t.messages[5], Value::parse(R"({"role":"assistant","content":[{"type":"text","text":"All three done."}]})"));

  // The rows ended Done with what they did; the file on disk is the thread in memory.
  std::vector<item::Tool> rows;
  for (const Item& it : t.items)
    if (auto* tool = std::get_if<item::Tool>(&it)) rows.push_back(*tool);
  ASSERT_EQ(rows.size(), 4u);
  for (const item::Tool& r : rows) EXPECT_EQ(r.status, ToolStatus::Done) << r.id;
  EXPECT_EQ(rows[0].what, "a.txt");
  // The row keeps the input text as sent, with its space, while the message holds the parsed
  // object.
  EXPECT_EQ(rows[1].input, R"({"path": "b.txt"})");
  auto saved = store::read_thread(test::read_text(store::make_thread_path(t)));
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->messages, t.messages);
  EXPECT_EQ(saved->items, t.items);

  // The slot is free, the activity line empty, and the window was woken.
  std::lock_guard guard(shared->mutex);
  EXPECT_FALSE(shared->running);
  EXPECT_EQ(shared->activity, "");
  // Wakes come at every visible change, so a three-round turn produces many of them.
  EXPECT_GT(wakes, 10);
  // The write was filed under the turn's thread.
  std::vector<Change> changes = code::load_changes(thread_id);
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0].path, (workdir / "c.txt").string());
}

TEST_F(Turn, TurnStartSetsTitleMemoProjectContextAndTurnId) {
  test::write_text(workdir / "package.json", R"({"name":"demo"})");
  test::write_text(data_dir / "memory.json",
                   R"({"facts":[{"id":"m1","text":"Likes tea","added":5},{"id":"m2","text":"Uses vim","added":9}],"skills":[]})");
  svc.enqueue(PATH, test::text_reply("Hello."));
  svc.enqueue(PATH, test::text_reply("Again."));
  auto before = clock::read_now_ms();
  // Leading spaces and everything after the first line break are dropped from the title but kept
  // in the message.
  ASSERT_EQ(run("  Plan the week\nwith details"), agent::StartOutcome::Started);

  Thread t = snapshot();
  EXPECT_EQ(t.title, "Plan the week");
  EXPECT_EQ(t.memo,
            "What you remember about the person and this computer (newest first):\n- Uses vim [m2]\n- Likes tea [m1]\n");
  const Value& first = (*t.messages[0])["content"];
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(first[0], Value::parse(R"({"type":"text","text":"  Plan the week\nwith details"})"));
  EXPECT_EQ(first[1]["text"], code::project_context(workdir));
  std::string turn = agent::read_turn_id();
  ASSERT_TRUE(turn.starts_with(thread_id + "-"));
  // The turn id is the thread id, a dash, and a millisecond time no earlier than the start.
  EXPECT_GE(std::stoull(turn.substr(thread_id.size() + 1)), before);
  std::string system = test::body_of(svc.requests_to(PATH)[0])["system"][0]["text"];
  // The memo comes just before the webhook sentence, which runs straight into the " Don't offer:
  // act." text and the rest of the system text.
  EXPECT_TRUE(system.ends_with("\n\n" + t.memo + "\n\nWebhooks on your own: on. When you see something worth "
                               "watching (see Noticing above), set it up without being asked." +
                               system.substr(system.find(" Don't offer: act."))));

  // The second turn keeps title and memo and adds no project context.
  test::write_text(data_dir / "memory.json", R"({"facts":[],"skills":[]})");
  ASSERT_EQ(run("Another thing"), agent::StartOutcome::Started);
  t = snapshot();
  EXPECT_EQ(t.title, "Plan the week");
  EXPECT_TRUE(t.memo.starts_with("What you remember about the person"));
  // Index 2: the first turn's message and reply come before it.
  EXPECT_EQ((*t.messages[2])["content"], Value::parse(R"([{"type":"text","text":"Another thing"}])"));
}

TEST_F(Turn, SecondStartWhileRunningChangesNothing) {
  Reply slow = test::text_reply("Slow.");
  // The pause keeps the first turn running while the two further starts are tried.
  slow.parts.front().pause = 300ms;
  svc.enqueue(PATH, slow);
  Thread other = Thread::create(workdir);
  std::string other_id = other.id;
  {
    std::lock_guard guard(shared->mutex);
    shared->threads.push_back(other);
  }
  ASSERT_EQ(agent::start_turn(shared, WINDOW, thread_id, "one", "one", settings), agent::StartOutcome::Started);
  Thread before = snapshot();
  // Busy holds for a different thread as well as for the running one: only one turn runs at a
  // time.
  EXPECT_EQ(agent::start_turn(shared, WINDOW, other_id, "two", "two", settings), agent::StartOutcome::Busy);
  EXPECT_EQ(agent::start_turn(shared, WINDOW, thread_id, "three", "three", settings), agent::StartOutcome::Busy);
  {
    std::lock_guard guard(shared->mutex);
    EXPECT_TRUE(shared->find_thread(other_id)->items.empty());
    EXPECT_TRUE(shared->find_thread(other_id)->messages.empty());
    EXPECT_EQ(shared->find_thread(thread_id)->items.size(), before.items.size());
    // The person's message is added as the turn starts, before the request has any reply.
    EXPECT_EQ(shared->find_thread(thread_id)->messages.size(), 1u);
  }
  wait_idle();
  EXPECT_EQ(svc.requests_to(PATH).size(), 1u);

  // A start for a missing thread changes nothing but clears the stop flag.
  agent::request_stop(*shared);
  EXPECT_EQ(agent::start_turn(shared, WINDOW, "no-such-thread", "x", "x", settings), agent::StartOutcome::NoThread);
  EXPECT_FALSE(shared->stop->load());
}

TEST_F(Turn, WithoutCredentialAddsSignInNoticeAndSendsNothing) {
  // With no API key in the environment and no saved account, no credential is available.
  test::unset_env("ANTHROPIC_API_KEY");
  EXPECT_EQ(run("Hello"), agent::StartOutcome::NeedsSignIn);
  Thread t = snapshot();
  ASSERT_EQ(t.items.size(), 2u);
  EXPECT_EQ(std::get<item::User>(*t.items[0]).text, "Hello");
  EXPECT_EQ(std::get<item::Notice>(*t.items[1]),
            (item::Notice{agent::sign_in_notice(), true}));
  // The person's message is kept in the thread even though nothing is sent.
  EXPECT_EQ(t.messages.size(), 1u);
  EXPECT_TRUE(os::path_exists(store::make_thread_path(t)));
  EXPECT_TRUE(svc.requests().empty());
  // No wake, because no turn thread ran.
  EXPECT_EQ(wakes, 0);
  EXPECT_FALSE(agent::is_run_active(*shared));
}

TEST_F(Turn, ThreadSavedMidToolRoundGetsItsNextTurnThrough) {
  // The program ended while the tool round ran: the thread file holds calls without results.
  {
    std::lock_guard guard(shared->mutex);
    Thread& t = *shared->find_thread(thread_id);
    t.messages.push_back(Value::parse(R"({"role":"user","content":[{"type":"text","text":"look around"}]})"));
    t.messages.push_back(Value::parse(
        R"({"role":"assistant","content":[{"type":"text","text":"Looking."},)"
        R"({"type":"tool_use","id":"t1","name":"list_dir","input":{"path":"."}},)"
        R"({"type":"server_tool_use","id":"s1","name":"web_search","input":{"query":"x"}},)"
        R"({"type":"tool_use","id":"t2","name":"run_shell","input":{"command":"ls"}}]})"));
    t.title = "Looked";
    // Saved before the turn, as the interrupted session would have left the file.
    t.save();
  }
  svc.enqueue(PATH, test::text_reply("Carrying on."));
  ASSERT_EQ(run("Carry on please"), agent::StartOutcome::Started);
  std::vector<Value> sent = request_messages(0);
  ASSERT_EQ(sent.size(), 3u);
  // Dumped to a JSON string literal so it can be spliced into the format string below, where
  // doubled braces are literal braces.
  std::string interrupted = Value(std::string(agent::INTERRUPTED_CALL_TEXT)).dump();
  // Only the two tool_use calls get error results; the server_tool_use gets none. The person's new
  // text follows in the same user message.
  EXPECT_EQ(sent[2], Value::parse(fmt::format(
                         R"({{"role":"user","content":[)"
                         R"({{"type":"tool_result","tool_use_id":"t1","content":[{{"type":"text","text":{0}}}],"is_error":true}},)"
                         R"({{"type":"tool_result","tool_use_id":"t2","content":[{{"type":"text","text":{0}}}],"is_error":true}},)"
                         R"({{"type":"text","text":"Carry on please"}}]}})",
                         interrupted)));
  EXPECT_EQ((*snapshot().messages.back())["content"][0]["text"], "Carrying on.");
}

TEST_F(Turn, BudgetMeterWarnsThenPauses) {
  settings.model = "claude-opus-test";  // 4 USD per million input tokens
  settings.budget_usd = 0.5;
  // At 4 USD per million input tokens, the running totals are 0.20, 0.36, 0.52 and 0.76.
  const std::uint64_t inputs[] = {50'000, 40'000, 40'000, 60'000};  // 0.20, 0.36, 0.52, 0.76 (plus output)
  for (std::size_t k = 0; k < 4; ++k)
    svc.enqueue(PATH, test::tools_reply({{fmt::format("c{}", k), "recall", R"({"query":"tea"})"}}, inputs[k]));
  svc.enqueue(PATH, test::text_reply("never sent"));
  ASSERT_EQ(run("Spend"), agent::StartOutcome::Started);
  // The fifth reply stays queued: the turn pauses after the fourth round.
  ASSERT_EQ(svc.requests_to(PATH).size(), 4u);

  Thread t = snapshot();
  std::vector<std::string> meters;
  // A spend meter is the last text block of a results message.
  for (const Value& m : t.messages)
    if (m["role"] == "user" && m["content"].back()["text"].get<std::string>().starts_with("[Spend meter"))
      meters.push_back(m["content"].back()["text"]);
  ASSERT_EQ(meters.size(), 4u);
  EXPECT_TRUE(meters[0].starts_with("[Spend meter: this request has cost $0.20 of its $0.50 budget"));
  EXPECT_TRUE(meters[0].ends_with("tokens, for about $0.03.]")) << meters[0];
  // At $0.36 of $0.50, the meter adds the wrap-up warning.
  EXPECT_TRUE(meters[1].ends_with(" Most of the budget is gone: start wrapping up.]")) << meters[1];
  EXPECT_TRUE(meters[2].ends_with("make only the fixes that matter, and report back.]")) << meters[2];
  EXPECT_TRUE(meters[3].ends_with("make only the fixes that matter, and report back.]"));
  // Ends with the pause notice, error false, quoting the $0.76 total.
  ASSERT_TRUE(std::holds_alternative<item::Notice>(*t.items.back()));
  EXPECT_EQ(std::get<item::Notice>(*t.items.back()),
            (item::Notice{"Paused at $0.76, past this request's $0.50 budget. Reply to let it carry on.", false}));
}

TEST_F(Turn, PersonStopEndsRunningToolsAndSaysStopped) {
  Reply slow = test::tools_reply({{"p1", "run_shell", R"({"command":"sleep 30"})"}});
  // Hold the stream open before the tool block ends so the stop lands mid-request.
  slow.parts.at(6).pause = 10s;
  svc.enqueue(PATH, slow);
  ASSERT_EQ(agent::start_turn(shared, WINDOW, thread_id, "go", "go", settings), agent::StartOutcome::Started);
  // A row appears while the reply is still streaming, so the stop below lands during the request.
  ASSERT_TRUE(test::wait_for_state(*shared, [this](const agent::SharedState& s) {
    for (const Thread& t : s.threads)
      if (t.id == thread_id)
        for (const Item& it : t.items)
          if (std::holds_alternative<item::Tool>(it)) return true;
    return false;
  }));
  agent::request_stop(*shared);
  wait_idle();
  Thread t = snapshot();
  auto rows = items_of_kind(3);
  ASSERT_EQ(rows.size(), 1u);
  // The streamed but unrun call's row is marked Failed.
  EXPECT_EQ(std::get<item::Tool>(rows[0]).status, ToolStatus::Failed);
  EXPECT_EQ(std::get<item::Notice>(*t.items.back()), (item::Notice{"Stopped.", false}));
  EXPECT_EQ(t.messages.size(), 1u);  // no half reply was kept
}

TEST_F(Turn, StopDuringToolRoundRefusesTheRest) {
  // The first call stops the turn from inside (as the person would while it runs).
  svc.enqueue(PATH, test::tools_reply({{"a", "remember", R"({"fact":"Stops are fine"})"},
                                       {"b", "read_file", R"({"path":"x.txt"})"}}));
  // This hook replaces the fixture's, so activities and wakes are not recorded. It still updates
  // woken_version, which wait_idle needs.
  agent::install_wake([this](agent::WindowHandle) {
    std::lock_guard guard(shared->mutex);
    // Raising stop while the first call (remember) runs lets that call finish and refuses the read
    // after it.
    if (shared->activity == "Remembering") shared->stop->store(true);
    woken_version = shared->version;
    woke.notify_all();
  });
  ASSERT_EQ(run("go"), agent::StartOutcome::Started);
  EXPECT_EQ(svc.requests_to(PATH).size(), 1u);
  Thread t = snapshot();
  const Value& results = (*t.messages.back())["content"];
  // Two tool results plus the spend meter.
  ASSERT_EQ(results.size(), 3u);
  EXPECT_EQ(results[0]["is_error"], false);
  EXPECT_EQ(results[1]["content"][0]["text"], "Stopped by the person before this ran.");
  EXPECT_EQ(std::get<item::Notice>(*t.items.back()), (item::Notice{"Stopped.", false}));
  auto rows = items_of_kind(3);
  EXPECT_EQ(std::get<item::Tool>(rows[1]).status, ToolStatus::Failed);
  EXPECT_EQ(std::get<item::Tool>(rows[1]).summary, "Stopped by the person before this ran.");
}

TEST_F(Turn, RepliesCutAtLengthAndUnparsableInputAreRefused) {
  // A tool call in a reply that stopped on max_tokens is refused rather than run, and the turn
  // still goes on to the next request.
  svc.enqueue(PATH, test::tools_reply({{"m1", "read_file", R"({"path":"a.txt"})"}}, 1000, "max_tokens"));
  // One input parses to an array and the other is cut off; neither runs.
  svc.enqueue(PATH, test::tools_reply({{"u1", "read_file", "[1,2]"}, {"u2", "read_file", R"({"path": )"}}));
  svc.enqueue(PATH, test::text_reply("ok", 1000, "max_tokens"));
  ASSERT_EQ(run("go"), agent::StartOutcome::Started);
  ASSERT_EQ(svc.requests_to(PATH).size(), 3u);
  std::vector<Value> second = request_messages(1);
  EXPECT_EQ(last_content(second)[0]["content"][0]["text"],
            "Your output was cut off before this call's input was complete. Try again with smaller pieces.");
  EXPECT_EQ(last_content(second)[0]["is_error"], true);
  std::vector<Value> third = request_messages(2);
  EXPECT_EQ(last_content(third)[0]["content"][0]["text"], "The input wasn't valid JSON, so nothing ran. You sent: [1,2]");
  // The echo shows the cut input with its trailing space removed.
  EXPECT_EQ(last_content(third)[1]["content"][0]["text"],
            "The input wasn't valid JSON, so nothing ran. You sent: {\"path\":");
  Thread t = snapshot();
  // The error flag is true: a text reply cut at length ends the turn with a warning.
  EXPECT_EQ(std::get<item::Notice>(*t.items.back()),
            (item::Notice{"The reply hit its length limit and was cut off.", true}));
}

TEST_F(Turn, TwoHundredthRoundEndsTheTurn) {
  // The fallback repeats the same tool call forever, so only the round limit can end the turn.
  svc.set_fallback(PATH, test::tools_reply({{"x", "recall", R"({"query":"q"})"}}, 10));
  ASSERT_EQ(run("loop"), agent::StartOutcome::Started);
  EXPECT_EQ(svc.requests_to(PATH).size(), 200u);
  Thread t = snapshot();
  // 1 + 200 × 2 = 401.
  EXPECT_EQ(t.messages.size(), 401u);  // the person's, then 200 replies and 200 results messages
  EXPECT_EQ((*t.messages.back())["role"], "user");
  // The limit ends the turn quietly, with no notice item.
  EXPECT_FALSE(std::holds_alternative<item::Notice>(*t.items.back()));
}

// A thread past its condense limit: the person's first message, two tool rounds, the new text.
class Condense : public Turn {
 protected:
  void SetUp() override {
    Turn::SetUp();
    std::lock_guard guard(shared->mutex);
    Thread& t = *shared->find_thread(thread_id);
    t.messages = {
        Value::parse(R"({"role":"user","content":[{"type":"text","text":"Fix the build"},{"type":"text","text":"[Project context: a Rust crate]"}]})"),
        Value::parse(R"({"role":"assistant","content":[{"type":"thinking","thinking":"hmm","signature":"s"},{"type":"tool_use","id":"t1","name":"run_shell","input":{"command":"cargo build"}}]})"),
        Value::parse(R"({"role":"user","content":[{"type":"tool_result","tool_use_id":"t1","content":[{"type":"text","text":"error E0308"}],"is_error":true},{"type":"text","text":"[Spend meter: x]"}]})"),
        Value::parse(R"({"role":"assistant","content":[{"type":"text","text":"Fixed it."}]})"),
    };
    // A context of 123,456 tokens; the tests set compact_at below it, at it, or leave it at the
    // default.
    t.usage.context = 123'456;
    t.items.push_back(item::Text{"Fixed it."});
  }
  // 7 + 300 = 307 characters, long enough to be accepted as a summary.
  std::string summary = "Notes: " + std::string(300, 'n');
};

TEST_F(Condense, CondensesBeforeTheRound) {
  // 100,000 < 123,456, so the thread is condensed before the new round.
  settings.compact_at = 100'000;
  svc.enqueue(PATH, test::text_reply(summary, 500));
  svc.enqueue(PATH, test::text_reply("Next step done."));
  ASSERT_EQ(run("Now the tests"), agent::StartOutcome::Started);
  auto reqs = svc.requests_to(PATH);
  ASSERT_EQ(reqs.size(), 2u);

  Value condense = test::body_of(reqs[0]);
  std::vector<std::string> keys;
  for (auto& [k, v] : condense.items()) keys.push_back(k);
  // The condense request has the same keys as a normal request, in this order, and no tools.
  EXPECT_EQ(keys, (std::vector<std::string>{"model", "max_tokens", "stream", "system", "messages"}));
  EXPECT_EQ(condense["max_tokens"], 12000);
  EXPECT_EQ(condense["system"], agent::condense_system_text());
  // The transcript labels the person's text and any extra text blocks, writes tool calls with
  // their JSON input and error results, and leaves out the thinking block.
  EXPECT_EQ(condense["messages"][0]["content"],
            "The session so far:\n\nPerson: Fix the build\n\nContext: [Project context: a Rust crate]\n\n"
            "QELT used run_shell with {\"command\":\"cargo build\"}\nResult (error): error E0308\n\n"
            "Context: [Spend meter: x]\n\nQELT: Fixed it.\n\n\n\nWrite the summary now.");

  // The round's request carries the merged first message.
  std::vector<Value> sent = request_messages(1);
  // After condensing, the round sends a single message that joins the summary with the new text.
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["content"], Value::parse(fmt::format(
                                    R"([{{"type":"text","text":{}}},{{"type":"text","text":"Now the tests"}}])",
                                    Value("[This conversation was condensed to save context. My notes on everything so far:]\n\n" + summary).dump())));

  Thread t = snapshot();
  bool noticed = false;
  for (const Item& it : t.items)
    if (auto* n = std::get_if<item::Notice>(&it))
      noticed |= n->text.starts_with("Condensed the conversation to save context: about 123k tokens") && !n->error;
  EXPECT_TRUE(noticed);
  // The condense request's cost is counted as extra spend on the thread.
  EXPECT_GT(t.usage.extra_usd, 0.0);

  std::vector<std::filesystem::path> files;
  for (auto& e : std::filesystem::directory_iterator(data_dir / "compactions")) files.push_back(e.path());
  ASSERT_EQ(files.size(), 1u);
  EXPECT_TRUE(files[0].filename().string().starts_with(thread_id + "-"));
  Value kept = Value::parse(test::read_text(files[0]));
  // The saved copy holds the four old messages and the new person's message, with the thinking
  // block intact.
  EXPECT_EQ(kept.size(), 5u);
  EXPECT_EQ(kept[1]["content"][0]["type"], "thinking");
}

TEST_F(Condense, ShortSummaryFailsAndTheWholeThreadGoesOn) {
  settings.compact_at = 100'000;
  // The trimmed text is far shorter than an accepted summary, so condensing fails.
  svc.enqueue(PATH, test::text_reply("  too short  " + std::string(250, ' ')));
  svc.enqueue(PATH, test::text_reply("Done anyway."));
  ASSERT_EQ(run("Now the tests"), agent::StartOutcome::Started);
  // The round goes ahead with the full thread: the four old messages and the new one.
  ASSERT_EQ(request_messages(1).size(), 5u);
  Thread t = snapshot();
  bool noticed = false;
  for (const Item& it : t.items)
    if (auto* n = std::get_if<item::Notice>(&it))
      noticed |= n->text == "Couldn't condense the conversation (the summary came back empty); carrying on in full.";
  EXPECT_TRUE(noticed);
  // A failed condense saves no copy.
  EXPECT_FALSE(std::filesystem::exists(data_dir / "compactions"));
}

TEST_F(Condense, ContextAtTheLimitIsNotCondensed) {
  // Equal to the context estimate: condensing needs the context to be strictly above compact_at.
  settings.compact_at = 123'456;
  svc.enqueue(PATH, test::text_reply("Plain round."));
  ASSERT_EQ(run("Now the tests"), agent::StartOutcome::Started);
  ASSERT_EQ(svc.requests_to(PATH).size(), 1u);
  EXPECT_EQ(request_messages(0).size(), 5u);
}


TEST_F(Turn, RefusedParallelSafeCallEndsTheBatch) {
  test::write_text(workdir / "a.txt", "a\n");
  test::write_text(workdir / "b.txt", "b\n");
  // The refusal of r2 splits the reads: r1 runs alone before it, and r3 and r4 together after it.
  svc.enqueue(PATH, test::tools_reply({{"r1", "read_file", R"({"path":"a.txt"})"},
                                       {"r2", "read_file", "[1]"},
                                       {"r3", "read_file", R"({"path":"b.txt"})"},
                                       {"r4", "list_dir", R"({"path":"."})"}}));
  svc.enqueue(PATH, test::text_reply("ok"));
  ASSERT_EQ(run("read"), agent::StartOutcome::Started);
  // r1 alone, r2 refused, then r3 and r4 side by side.
  EXPECT_EQ(std::count(activities.begin(), activities.end(), "Reading a file"), 1);
  EXPECT_EQ(std::count(activities.begin(), activities.end(), "Running 2 at once"), 1);
  std::vector<Value> second = request_messages(1);
  const Value& results = last_content(second);
  // Results stay in call order, refused one included, followed by the spend meter.
  ASSERT_EQ(results.size(), 5u);
  for (int k = 0; k < 4; ++k) EXPECT_EQ(results[k]["tool_use_id"], fmt::format("r{}", k + 1));
  EXPECT_EQ(results[1]["is_error"], true);
  auto rows = items_of_kind(3);
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(std::get<item::Tool>(rows[1]).status, ToolStatus::Failed);
  EXPECT_EQ(std::get<item::Tool>(rows[1]).detail, "The input wasn't valid JSON, so nothing ran. You sent: [1]");
  EXPECT_EQ(std::get<item::Tool>(rows[3]).status, ToolStatus::Done);
}

TEST_F(Turn, PausedReplyIsSentBackAtOnce) {
  // A pause_turn reply is sent straight back with no results message added.
  svc.enqueue(PATH, test::text_reply("Thinking it over", 1000, "pause_turn"));
  svc.enqueue(PATH, test::text_reply("Done."));
  ASSERT_EQ(run("go"), agent::StartOutcome::Started);
  ASSERT_EQ(svc.requests_to(PATH).size(), 2u);
  std::vector<Value> second = request_messages(1);
  // The second request holds only the person's message and the paused reply.
  ASSERT_EQ(second.size(), 2u);
  EXPECT_EQ(second[1]["content"][0]["text"], "Thinking it over");
}

TEST_F(Turn, BrokenStreamFailsRunningRowsAndKeepsWhatStreamed) {
  Reply broken = test::tools_reply({{"t1", "run_shell", R"({"command":"ls"})"}, {"t2", "run_shell", R"({"command":"pwd"})"}});
  broken.parts.resize(8);  // through the start of the second call
  // The service drops the connection after the parts that remain.
  broken.cut = true;
  svc.enqueue(PATH, broken);
  ASSERT_EQ(run("go"), agent::StartOutcome::Started);
  Thread t = snapshot();
  auto rows = items_of_kind(3);
  ASSERT_EQ(rows.size(), 2u);
  for (const Item& r : rows) EXPECT_EQ(std::get<item::Tool>(r).status, ToolStatus::Failed);
  // The streamed text row is kept even though the reply failed.
  EXPECT_EQ(std::get<item::Text>(items_of_kind(1).at(0)).text, "On it.");
  ASSERT_TRUE(std::holds_alternative<item::Notice>(*t.items.back()));
  EXPECT_TRUE(std::get<item::Notice>(*t.items.back()).error);
  // No part of the broken reply reaches the messages.
  EXPECT_EQ(t.messages.size(), 1u);
}

TEST_F(Condense, CondenseThreadSetsTheNewContextEstimate) {
  std::atomic<bool> stop{false};
  // A 9000-character summary costing 500 output tokens.
  svc.enqueue(PATH, test::text_reply(std::string(9000, 's'), 500));
  {
    std::lock_guard guard(shared->mutex);
    shared->find_thread(thread_id)->messages.push_back(
        Value::parse(R"({"role":"user","content":[{"type":"text","text":"more"}]})"));
  }
  // nullopt means the thread was condensed without error.
  EXPECT_EQ(agent::condense_thread(*shared, 0, "sk-test", thread_id, "claude-haiku-5-5", stop), std::nullopt);
  Thread t = snapshot();
  // The estimate is replaced by a figure derived from the summary, no longer the old 123,456.
  EXPECT_EQ(t.usage.context, 5000u);
  ASSERT_EQ(t.messages.size(), 1u);
  // One message with two blocks: the summary and the "more" text appended above.
  EXPECT_EQ((*t.messages[0])["content"].size(), 2u);
  EXPECT_EQ(std::get<item::Notice>(*t.items.back()).text,
            "Condensed the conversation to save context: about 123k tokens down to a summary. Everything above is "
            "still here for you; QELT carries on from its notes.");
  auto saved = store::read_thread(test::read_text(store::make_thread_path(t)));
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->messages, t.messages);
}

TEST_F(Condense, StopOrNothingToCondense) {
  std::atomic<bool> stop{true};
  EXPECT_EQ(agent::condense_thread(*shared, 0, "sk-test", thread_id, "claude-haiku-5-5", stop), "Stopped.");
  // Still with stop set, a missing thread gives "no thread", so the thread lookup comes before the
  // stop check.
  EXPECT_EQ(agent::condense_thread(*shared, 0, "sk-test", "gone", "claude-haiku-5-5", stop), "no thread");
  {
    std::lock_guard guard(shared->mutex);
    // Two messages leave nothing to condense.
    shared->find_thread(thread_id)->messages.resize(2);
  }
  stop = false;
  EXPECT_EQ(agent::condense_thread(*shared, 0, "sk-test", thread_id, "claude-haiku-5-5", stop), std::nullopt);
  EXPECT_EQ(snapshot().messages.size(), 2u);
  EXPECT_TRUE(svc.requests().empty());
}


TEST_F(Turn, OlderThreadsEstimatedSpendStaysContinuous) {
  {
    std::lock_guard guard(shared->mutex);
    Usage& u = shared->find_thread(thread_id)->usage;
    // 100,000 output tokens at 20 USD per million is $2.00.
    u.output = 100'000;  // an older thread: about $2 by the estimate, no recorded spend
  }
  settings.model = "claude-opus-test";
  svc.enqueue(PATH, test::tools_reply({{"c", "recall", R"({"query":"tea"})"}}, 25'000));
  svc.enqueue(PATH, test::text_reply("done"));
  ASSERT_EQ(run("go"), agent::StartOutcome::Started);
  // The meter is the last block of round 2's request.
  std::string meter = request_messages(1).back()["content"].back()["text"];
  // 25,000 input and 10 output tokens at 4 and 20 USD per million: $0.10 this request, $2.10 in all.
  EXPECT_TRUE(meter.starts_with("[Spend meter: this request has cost $0.10 of its $5.00 budget ($2.10 for the whole "
                                "thread)."))
      << meter;
}


TEST_F(Turn, SandboxRefusesChangesAndChatSendsNoTools) {
  // Sandbox mode still lists tools but refuses writes.
  settings.mode = Mode::Sandbox;
  svc.enqueue(PATH, test::tools_reply({{"w", "write_file", R"({"path":"x.txt","content":"x"})"}}));
  svc.enqueue(PATH, test::text_reply("I'd need Full control."));
  ASSERT_EQ(run("write x"), agent::StartOutcome::Started);
  // The write was refused before touching the disk.
  EXPECT_FALSE(std::filesystem::exists(workdir / "x.txt"));
  std::vector<Value> second = request_messages(1);
  EXPECT_EQ(last_content(second)[0]["content"][0]["text"], "write_file isn't available in Sandbox mode.");
  // 17 tool definitions are sent in Sandbox mode.
  EXPECT_EQ(test::body_of(svc.requests_to(PATH)[0])["tools"].size(), 17u);

  settings.mode = Mode::Chat;
  svc.enqueue(PATH, test::text_reply("Just talking."));
  ASSERT_EQ(run("chat"), agent::StartOutcome::Started);
  // Index 2: the third request overall, after the two of the Sandbox turn.
  Value chat = test::body_of(svc.requests_to(PATH).at(2));
  EXPECT_FALSE(chat.contains("tools"));
  EXPECT_NE(chat["system"][0]["text"].get<std::string>().find(
                "- Mode: Chat. No tools; answer from what you know and what's in this conversation."),
            std::string::npos);
}


TEST_F(Turn, RacingStartsLetExactlyOneTurnRun) {
  Reply slow = test::text_reply("one");
  // The delay keeps the winning turn running while the other starts are still being tried.
  slow.parts.front().pause = 200ms;
  svc.set_fallback(PATH, slow);
  // Six distinct threads, one racer for each.
  std::vector<std::string> ids{thread_id};
  {
    std::lock_guard guard(shared->mutex);
    for (int i = 0; i < 5; ++i) {
      shared->threads.push_back(Thread::create(workdir));
      ids.push_back(shared->threads.back().id);
    }
  }
  std::atomic<int> started{0};
  std::vector<std::thread> racers;
  for (const std::string& id : ids)
    racers.emplace_back([&, id] {
      if (agent::start_turn(shared, WINDOW, id, "hi", "hi", settings) == agent::StartOutcome::Started) ++started;
    });
  for (auto& r : racers) r.join();
  wait_idle();
  // Exactly one start wins, whichever thread it names.
  EXPECT_EQ(started.load(), 1);
  EXPECT_EQ(svc.requests_to(PATH).size(), 1u);
  int with_messages = 0;
  std::lock_guard guard(shared->mutex);
  // Only the winner's thread gained the person's message.
  for (const Thread& t : shared->threads) with_messages += t.messages.empty() ? 0 : 1;
  EXPECT_EQ(with_messages, 1);
}

}  // namespace
