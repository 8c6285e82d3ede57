// The notification watch over fixture databases and a real autonomy.json, the triage against the
// fake Messages service, and the session-bus monitor on a private dbus-daemon feeding both.
#include "autonomy/watch.h"

#include <sqlite3.h>

#include <algorithm>
#include <thread>
#include <tuple>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "agent/run_wait.h"
#include "agent/turn_script.h"
#include "autonomy/notify.h"
#include "autonomy/notify_monitor.h"
#include "autonomy/wake.h"
#include "os/process.h"
#include "state/clock.h"
#include "state/thread.h"
#include "support/notify_fixture.h"
#include "support/sandbox.h"
#include "tools/dispatch/tools.h"

namespace qelt::autonomy {
namespace {

using test::Reply;
using test::toast_row;

// This is the path of the fake Messages service, used both by triage requests and by wake turns.
const std::string MESSAGES = "/v1/messages";
// This app id is shown in batches and wake texts as Mail_1a2b3c.
const std::string MAIL = "Vendor.Mail_1a2b3c!App";

// A streamed reply whose text comes in the given blocks (a thinking block first).
Reply blocks_reply(const std::vector<std::string>& texts) {
  // The reply begins with usage and a thinking block at index 0. Each text block then follows at
  // index i+1 with start, delta and stop events, and an end_turn stop closes the reply. Spreading
  // the triage answer over several blocks tests that the blocks are joined before parsing. Doubled
  // braces are literal braces in fmt.
  std::vector<std::string> ev{test::usage_json(10),
                              R"({"type":"content_block_start","index":0,"content_block":{"type":"thinking","thinking":""}})",
                              R"({"type":"content_block_delta","index":0,"delta":{"type":"thinking_delta","thinking":"[1]"}})",
                              R"({"type":"content_block_stop","index":0})"};
  for (std::size_t i = 0; i < texts.size(); ++i) {
    ev.push_back(fmt::format(R"({{"type":"content_block_start","index":{},"content_block":{{"type":"text","text":""}}}})",
                             i + 1));
    ev.push_back(fmt::format(
        R"({{"type":"content_block_delta","index":{},"delta":{{"type":"text_delta","text":{}}}}})", i + 1,
        test::quoted(texts[i])));
    ev.push_back(fmt::format(R"({{"type":"content_block_stop","index":{}}})", i + 1));
  }
  ev.push_back(test::stop_json("end_turn"));
  return Reply::sse(ev);
}

class Watch : public test::DataDirTest {
 protected:
  void SetUp() override {
    DataDirTest::SetUp();
    test::use_fake_model(svc);
    WAKE_QUEUE.clear();
  }
  // This is the notification database that the watch reads from the data directory.
  std::filesystem::path db() const { return data_dir / "notifications.db"; }
  // Writes autonomy.json before the Store is first used.
  void put_store(std::int64_t watermark, bool watch = true, std::vector<std::string> muted = {}) {
    Store s;
    s.last_notification = watermark;
    s.watch_notifications = watch;
    s.muted_apps = std::move(muted);
    std::filesystem::create_directories(data_dir);
    test::write_text(data_dir / "autonomy.json", write_store(s));
  }
  Store file_store() {
    // This reads from disk, so tests see what the watch saved. A parse error fails the test and
    // yields an empty Store.
    auto s = read_store(test::read_text(data_dir / "autonomy.json"));
    EXPECT_TRUE(s) << s.error();
    return s.value_or(Store{});
  }
  // A triage that records each batch and the watermark on file when it was asked.
  TriageFn recording(std::optional<std::vector<json::Value>> answer = std::nullopt) {
    // Each call records its batch and the watermark on file at that moment, then returns `answer`;
    // the default of nullopt acts as a failed triage.
    return [this, answer](std::string_view batch) {
      batches.emplace_back(batch);
      marks.push_back(file_store().last_notification);
      return answer;
    };
  }

  test::FakeService svc;
  std::vector<std::string> batches;
  std::vector<std::int64_t> marks;
};

std::vector<test::NotificationRow> rows_from(std::int64_t first, std::int64_t last) {
  std::vector<test::NotificationRow> rows;
  // The range is inclusive; each toast comes from MAIL with the text "n<id>".
  for (std::int64_t id = first; id <= last; ++id) rows.push_back(toast_row(id, MAIL, {fmt::format("n{}", id)}));
  return rows;
}

// Batch lines are joined without a trailing newline, so 20 lines hold 19 newlines and the count
// adds 1.
std::size_t line_count(const std::string& batch) { return std::count(batch.begin(), batch.end(), '\n') + 1; }

TEST_F(Watch, WatermarkFallsToTheDatabaseThenStepsFiftyAtATimeBeforeTheTriage) {
  put_store(900);
  // The stored watermark of 900 lies above the database's highest id of 40. The tick lowers it to
  // 40 and has nothing to triage.
  test::write_notifications(db(), rows_from(1, 40));
  watch_tick(recording());
  EXPECT_EQ(file_store().last_notification, 40);
  EXPECT_TRUE(batches.empty());

  test::write_notifications(db(), rows_from(41, 160));
  // Rows 41 to 160 are 120 new rows, so the ticks read 50, 50 and 20 rows, and the fourth tick
  // finds nothing.
  for (int i = 0; i < 4; ++i) watch_tick(recording());
  ASSERT_EQ(batches.size(), 3u);
  EXPECT_EQ(line_count(batches[0]), 50u);
  EXPECT_EQ(line_count(batches[1]), 50u);
  EXPECT_EQ(line_count(batches[2]), 20u);
  EXPECT_TRUE(batches[0].starts_with("id 41: from Mail_1a2b3c: n41\nid 42: "));
  EXPECT_TRUE(batches[2].ends_with("id 160: from Mail_1a2b3c: n160"));
  // Saved before each triage was asked.
  EXPECT_EQ(marks, (std::vector<std::int64_t>{90, 140, 160}));
  EXPECT_EQ(file_store().last_notification, 160);
  // A failed triage logs every toast of its batch as not acted on.
  EXPECT_EQ(file_store().log.size(), LOG_CAP);
  EXPECT_FALSE(file_store().log.back().acted);
}

TEST_F(Watch, OffMovesNothing) {
  put_store(5, false);
  test::write_notifications(db(), rows_from(1, 10));
  // With watching off, no batch is read and the watermark stays where it was.
  watch_tick(recording());
  EXPECT_TRUE(batches.empty());
  EXPECT_EQ(file_store().last_notification, 5);
}

TEST_F(Watch, ARunOfUnreadableRowsIsSteppedOverNotReadForEver) {
  // 60 rows whose PrimaryId is a blob, not text, lie above the watermark, then one good toast.
  put_store(0);
  std::vector<test::NotificationRow> rows;
  for (std::int64_t id = 1; id <= 60; ++id)
    rows.push_back({id, test::Blob{fmt::format("Vendor.Blob{}", id)}, test::payload_of({"x"}), nullptr, "toast"});
  rows.push_back(toast_row(61, MAIL, {"Build failed"}));
  test::write_notifications(db(), rows);
  watch_tick(recording());
  // The first tick moves the watermark by one step of 50 even though none of those rows could be
  // read.
  EXPECT_EQ(file_store().last_notification, 50);
  EXPECT_TRUE(batches.empty());
  // The second tick reads rows 51 to 61, and only row 61 is readable.
  watch_tick(recording());
  ASSERT_EQ(batches.size(), 1u);
  EXPECT_EQ(batches[0], "id 61: from Mail_1a2b3c: Build failed");
  EXPECT_EQ(marks, (std::vector<std::int64_t>{61}));
}

TEST_F(Watch, BlankOwnAndMutedAreNeverAskedAbout) {
  // The muted entry is "SLACK", yet the "slack" toast is skipped, so muting ignores case.
  put_store(0, true, {"SLACK"});
  // This covers blank text, two ids of this app itself, a muted app, and a toast whose text
  // element is empty.
  test::write_notifications(db(), {toast_row(1, MAIL, {"   "}), toast_row(2, "Vendor.QeltDesktop!App", {"Done"}),
                                   toast_row(3, "C:\\qelt-helper.exe", {"x"}), toast_row(4, "slack", {"hi"}),
                                   {5, MAIL, test::Blob{"<toast><text/></toast>"}, nullptr, "toast"}});
  watch_tick(recording());
  EXPECT_TRUE(batches.empty());
  // Skipped rows still move the watermark, but they add nothing to the log and send no request.
  EXPECT_EQ(file_store().last_notification, 5);
  EXPECT_TRUE(file_store().log.empty());
  EXPECT_TRUE(svc.requests().empty());
}

TEST_F(Watch, TriageRequestAndItsDecisionsWakeOrLog) {
  put_store(6);
  // The entity &amp; is decoded, and a toast's texts are joined with " / " in the batch.
  test::write_notifications(db(), {toast_row(7, MAIL, {"Build failed", "main &amp; dev"}), toast_row(8, "Slack", {"hi"}),
                                   toast_row(9, "Tool", {"x"}), toast_row(10, "Other", {"y"})});
  // The answer is split over two blocks, with prose around it. Item 9 has no task, so it gets the
  // default one. Id 10's "yes" is not true, so it is not acted on. The "junk" entry and the later
  // `id 9 false` change nothing.
  svc.enqueue(MESSAGES, blocks_reply({"Here you go:\n[{\"id\": 7, \"act\": true, \"task\": \"Look at the build log.\"}, "
                                      "{\"id\": 8, \"act\": false}, \"junk\", {\"id\": 9, \"act\": true}, ",
                                      "{\"id\": 10, \"act\": \"yes\"}, {\"id\": 9, \"act\": false}]\nThat's all."}));
  // No triage function is given, so the real triage posts to the fake service.
  watch_tick();

  ASSERT_EQ(svc.requests_to(MESSAGES).size(), 1u);
  const std::string batch = "id 7: from Mail_1a2b3c: Build failed / main & dev\nid 8: from Slack: hi\n"
                            "id 9: from Tool: x\nid 10: from Other: y";
  // The request body must match exactly: the triage model, the stream flag, the platform's triage
  // prompt as the system text, the batch as the only user message, and low effort.
  const std::string expected =
      fmt::format(R"({{"model":"claude-haiku-5-5","max_tokens":2000,"stream":true,"system":{},)"
                  R"("messages":[{{"role":"user","content":{}}}],"output_config":{{"effort":"low"}}}})",
                  test::quoted(triage_prompt(os::platform_texts())), test::quoted(batch));
  EXPECT_EQ(svc.requests_to(MESSAGES)[0].body, expected);

  const std::vector<WakeRequest> queued = WAKE_QUEUE.copy();
  ASSERT_EQ(queued.size(), 2u);
  // A wake prompt is the task, then "The notification:", then each of the toast's texts on its own
  // line. No thread is named.
  EXPECT_EQ(queued[0], (WakeRequest{"a notification from Mail_1a2b3c",
                                    "Look at the build log.\n\nThe notification:\nBuild failed\nmain & dev", std::nullopt}));
  EXPECT_EQ(queued[1], (WakeRequest{"a notification from Tool",
                                    "Deal with it if it's useful.\n\nThe notification:\nx", std::nullopt}));
  const std::string woken = wake_text(queued[0].source, "2026-12-01 09:00", queued[0].prompt);
  EXPECT_TRUE(woken.starts_with("[Woken by a notification from Mail_1a2b3c at ")) << woken;
  EXPECT_TRUE(woken.ends_with("Look at the build log.\n\nThe notification:\nBuild failed\nmain & dev")) << woken;

  const std::vector<Event> log = file_store().log;
  // The log has one event per toast, in batch order, with `acted` following the decisions.
  ASSERT_EQ(log.size(), 4u);
  const std::vector<std::tuple<std::string, std::string, bool>> want = {
      {"a notification from Mail_1a2b3c", "Mail_1a2b3c: Build failed / main & dev", true},
      {"a notification from Slack", "Slack: hi", false},
      {"a notification from Tool", "Tool: x", true},
      {"a notification from Other", "Other: y", false},
  };
  for (std::size_t i = 0; i < log.size(); ++i)
    EXPECT_EQ(std::tie(log[i].source, log[i].summary, log[i].acted), want[i]) << i;
  EXPECT_EQ(file_store().last_notification, 10);
}

TEST_F(Watch, TriageFindsTheArrayOrNothing) {
  struct Case {
    std::vector<std::string> blocks;
    // The array must stand alone in the joined text. A second bracket pair, a bare object, stray
    // or reversed brackets, or an unclosed array all leave nothing usable.
    std::optional<std::size_t> decisions;  // none: no usable array
  };
  const Case cases[] = {
      {{"Sure. [{\"id\": 1, \"act\": true}] Hope that helps."}, 1},
      {{"[{\"id\": 1, ", "\"act\": true}, {\"id\": 2, \"act\": false}]"}, 2},  // across two blocks
      {{"[]"}, 0},
      {{"[{\"id\": 1, \"act\": true}] see [docs]"}, std::nullopt},
      {{"{\"id\": 1, \"act\": true}"}, std::nullopt},
      {{"nothing ] here"}, std::nullopt},
      {{"] then ["}, std::nullopt},
      {{"No idea."}, std::nullopt},
      {{"[1, 2"}, std::nullopt},
  };
  // The replies are consumed in order, one per call, and the 400 reply serves the final call.
  for (const Case& c : cases) svc.enqueue(MESSAGES, blocks_reply(c.blocks));
  svc.enqueue(MESSAGES, Reply::make(400, R"({"error":{"message":"bad"}})"));
  for (const Case& c : cases) {
    auto got = triage_notifications("id 1: from A: x");
    ASSERT_EQ(got.has_value(), c.decisions.has_value()) << c.blocks[0];
    if (got) {
      EXPECT_EQ(got->size(), *c.decisions) << c.blocks[0];
    }
  }
  EXPECT_FALSE(triage_notifications("id 1: from A: x"));  // a failed request
}

TEST_F(Watch, UnusableReplyOrNoCredentialLogsEveryToastNotActed) {
  put_store(0);
  test::write_notifications(db(), {toast_row(1, MAIL, {"a"}), toast_row(2, "Tool", {"b"})});
  // An object instead of an array is unusable, so both toasts are logged as not acted on.
  svc.enqueue(MESSAGES, blocks_reply({"{\"id\": 1, \"act\": true}"}));
  watch_tick();
  EXPECT_EQ(svc.requests_to(MESSAGES).size(), 1u);

  test::write_notifications(db(), {toast_row(3, MAIL, {"c"})});
  test::unset_env("ANTHROPIC_API_KEY");
  watch_tick();
  // requests() counts every path, so it stays at 1: without ANTHROPIC_API_KEY the triage sends
  // nothing.
  EXPECT_EQ(svc.requests().size(), 1u);  // no credential: nothing sent

  EXPECT_TRUE(WAKE_QUEUE.copy().empty());
  const std::vector<Event> log = file_store().log;
  ASSERT_EQ(log.size(), 3u);
  for (const Event& e : log) EXPECT_FALSE(e.acted) << e.summary;
  // The watermark still moves past row 3 even though it was never triaged.
  EXPECT_EQ(file_store().last_notification, 3);
}

TEST_F(Watch, ALockedDatabaseEndsTheTickQuietlyAndTheToolSaysWhy) {
  put_store(0);
  // A rollback journal is chosen because, in that mode, an exclusive transaction also blocks
  // readers.
  test::write_notifications(db(), {toast_row(1, MAIL, {"a"})}, notify::schema::Journal::rollback);
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(db().c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "begin exclusive", nullptr, nullptr, nullptr), SQLITE_OK);
  watch_tick(recording());
  EXPECT_TRUE(batches.empty());
  // The locked tick moves nothing, so the row is read once the lock is gone.
  EXPECT_EQ(file_store().last_notification, 0);
  std::atomic<bool> stop{false};
  ToolResult r = tools::run_tool("recent_notifications", json::Value::object(), data_dir, stop, std::nullopt);
  EXPECT_TRUE(r.is_error);
  EXPECT_EQ(r.first_text(), "database is locked");
  sqlite3_exec(other, "rollback", nullptr, nullptr, nullptr);
  sqlite3_close(other);
  watch_tick(recording());
  EXPECT_EQ(batches.size(), 1u);
}

// A private session bus: a Notify call sent there is recorded, listed by the tool, triaged and,
// when the triage says so, starts a wake turn.
TEST_F(Watch, ANotificationOnTheSessionBusWakesATurn) {
  const auto bus_dir = test::make_temp_dir("bus");
  // The daemon runs on a socket in a temporary directory and writes its address to stdout
  // (descriptor 1).
  auto bus = os::Child::spawn({{"dbus-daemon", "--session", "--nofork", "--nosyslog",
                                "--address=unix:path=" + (bus_dir / "bus").string(), "--print-address=1"}});
  ASSERT_TRUE(bus) << bus.error();
  std::string address;
  {
    os::Pipe out = (*bus)->take_stdout();
    char buf[512];
    // This reads until a full line arrives or ten seconds pass. It stops early on any status other
    // than data or timeout.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (address.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      auto r = out.read(buf, sizeof buf, std::chrono::milliseconds(500));
      if (r.status == os::Pipe::Status::data) address.append(buf, r.n);
      else if (r.status != os::Pipe::Status::timeout) break;
    }
  }
  ASSERT_NE(address.find('\n'), std::string::npos) << "dbus-daemon gave no address";
  // The newline is cut off, and the address is set so that both the monitor and gdbus use this
  // private bus.
  address.resize(address.find('\n'));
  test::set_env("DBUS_SESSION_BUS_ADDRESS", address);

  put_store(0);
  ASSERT_TRUE(notify::start_monitor());
  // The arguments are app name "Mail", replaces-id 0, an empty icon, summary, body, no actions, no
  // hints, and a 5000 ms timeout.
  auto sent = os::run_captured(
      {{"gdbus", "call", "--session", "--dest", "org.freedesktop.Notifications", "--object-path",
        "/org/freedesktop/Notifications", "--method", "org.freedesktop.Notifications.Notify", "Mail", "uint32 0", "",
        "Build failed", "main & dev", "@as []", "@a{sv} {}", "int32 5000"}},
      std::chrono::seconds(10));
  ASSERT_TRUE(sent) << sent.error();  // nobody owns the name, so the call itself fails; the monitor still saw it

  // The filter records on GDBus's thread: wait for the row.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // This polls for up to ten seconds until the recorded row's id reaches 1.
  while (notify::max_id() != 1 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_EQ(notify::max_id(), 1);

  std::atomic<bool> stop{false};
  ToolResult listed =
      tools::run_tool("recent_notifications", json::Value::object(), data_dir, stop, std::nullopt);
  ASSERT_FALSE(listed.is_error) << listed.first_text();
  EXPECT_EQ(listed.summary, "1 notifications");
  EXPECT_TRUE(listed.first_text().ends_with("  Mail: Build failed / main & dev")) << listed.first_text();

  // Requests are routed by model: the triage gets a decision to act, and the wake turn gets a
  // plain reply.
  svc.set_handler([](const test::RecordedRequest& r) {
    if (test::body_of(r)["model"] == TRIAGE_MODEL)
      return blocks_reply({R"([{"id": 1, "act": true, "task": "Read the build log."}])"});
    return test::text_reply("Done.");
  });
  watch_tick();
  ASSERT_EQ(WAKE_QUEUE.size(), 1u);

  // The shared state starts with no threads, and the window handle is default-constructed.
  auto shared = std::make_shared<agent::SharedState>(std::vector<Thread>{});
  wake_pass(shared, agent::WindowHandle{});
  // Two requests are expected: the triage first and then the wake turn, which is read at index 1.
  ASSERT_TRUE(svc.wait_for_requests(2));
  ASSERT_TRUE(test::wait_for_state(*shared, [](const agent::SharedState& s) { return !s.running; }));
  const json::Value turn = test::body_of(svc.requests_to(MESSAGES).at(1));
  const std::string text = turn["messages"].back()["content"][0]["text"].get<std::string>();
  // The wake source uses the app name as it was given to Notify.
  EXPECT_TRUE(text.starts_with("[Woken by a notification from Mail at ")) << text;
  EXPECT_TRUE(text.ends_with("Read the build log.\n\nThe notification:\nBuild failed\nmain & dev")) << text;

  (*bus)->kill_tree();
  (*bus)->wait_exit(std::chrono::seconds(5));
}

}  // namespace
}  // namespace qelt::autonomy
