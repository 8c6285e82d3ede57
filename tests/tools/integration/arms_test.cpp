// The dispatcher arms of the shell, search, process, web request and autonomy tools, run
// through run_tool against real processes, real files and a loopback service.
#include <gtest/gtest.h>

#include <regex>

#include "autonomy/autonomy.h"
#include "base/control.h"
#include "state/clock.h"
#include "support/fake_service.h"
#include "support/sandbox.h"
#include "tools/dispatch/tools.h"

namespace qelt::tools {
namespace {

using test::FakeService;
using test::Reply;

// Test inputs are known-good JSON, so value() is taken without checking the parse.
json::Value J(std::string_view text) { return json::parse(text).value(); }

// Each test gets its own temporary work folder as the tools' working directory, and a stop flag
// that is never set.
class Arms : public test::DataDirTest {
 protected:
  void SetUp() override {
    DataDirTest::SetUp();
    work = test::make_temp_dir("work");
  }
  // The string overloads parse their text as JSON first, so cases can be written inline as raw
  // strings.
  ToolResult run(std::string_view name, const json::Value& input) { return run_tool(name, input, work, stop, thread); }
  ToolResult run(std::string_view name, const char* input) { return run(name, J(input)); }
  ToolResult run(std::string_view name, const std::string& input) { return run(name, J(input)); }
  std::filesystem::path work;
  std::atomic<bool> stop{false};
  std::optional<std::string> thread;  // the calling thread; none unless a test sets it
};

TEST_F(Arms, ShellAndSearchTools) {
  test::write_text(work / "src" / "a.txt", "alpha\nbeta alpha\n");
  test::write_text(work / "b.md", "nothing\n");

  // A nonzero exit makes the result an error while keeping the command's output, with the exit
  // code added as a bracketed line.
  ToolResult sh = run("run_shell", R"({"command":"echo hi; echo oops >&2; exit 3","timeout_s":0})");
  EXPECT_TRUE(sh.is_error);
  EXPECT_NE(sh.first_text().find("hi"), std::string::npos);
  EXPECT_NE(sh.first_text().find("[exit code 3]"), std::string::npos) << sh.first_text();
  // A relative cwd is resolved against the work folder.
  ToolResult ok = run("run_shell", R"({"command":"pwd","cwd":"src"})");
  EXPECT_FALSE(ok.is_error);
  EXPECT_NE(ok.first_text().find((work / "src").string()), std::string::npos);

  // With depth 9 the listing counts the src folder, src/a.txt and b.md, which gives 3 items.
  ToolResult ls = run("list_dir", R"({"path":"","depth":9})");
  EXPECT_FALSE(ls.is_error) << ls.first_text();
  EXPECT_EQ(ls.summary, "3 items");

  // a.txt has two lines containing alpha; max 0 gives one match, and with no max both lines come
  // back.
  ToolResult found = run("search_code", R"({"pattern":"alpha","max":0})");
  EXPECT_EQ(found.summary, "1 matches");
  ToolResult all = run("search_code", R"({"pattern":"alpha"})");
  EXPECT_EQ(all.summary, "2 matches");
  // Matches are reported as path:line:, with the path relative to the work folder.
  EXPECT_NE(all.first_text().find("a.txt:1:"), std::string::npos) << all.first_text();
  // An unbalanced parenthesis fails to compile as a regex, and that comes back as an error result
  // rather than a crash.
  ToolResult bad = run("search_code", R"({"pattern":"("})");
  EXPECT_TRUE(bad.is_error);
  EXPECT_TRUE(bad.first_text().starts_with("That isn't a valid regex: ")) << bad.first_text();

  ToolResult files = run("find_files", R"({"pattern":"*.md"})");
  EXPECT_EQ(files.summary, "1 files");
  EXPECT_EQ(files.first_text(), "b.md");
  // A pattern with no hits gives a plain message instead of empty text.
  EXPECT_EQ(run("find_files", R"({"pattern":"*.zip"})").first_text(), "No files match.");
}

TEST_F(Arms, ProcessTools) {
  // A negative id is answered like a missing one, while an id that is simply unknown gets its own
  // message.
  EXPECT_EQ(run("process_output", "{}").first_text(), "Missing `id`.");
  EXPECT_EQ(run("stop_process", R"({"id":-1})").first_text(), "Missing `id`.");
  EXPECT_EQ(run("process_output", R"({"id":99999999999})").first_text(),
            "No process 99999999999. list_processes shows them.");
  EXPECT_EQ(run("stop_process", R"({"id":99999999999})").first_text(), "No process 99999999999.");
  // The tool waits up to 5 seconds for "ready" in the output, and sleep 30 keeps the process alive
  // until it is stopped below.
  ToolResult started =
      run("start_process", R"({"command":"echo ready now; sleep 30","name":"sleeper","ready":"ready","wait_s":5})");
  ASSERT_FALSE(started.is_error) << started.first_text();
  std::smatch m;
  std::string text = started.first_text();
  // The id is read back from the start message, so the test does not depend on how ids are
  // assigned.
  ASSERT_TRUE(std::regex_search(text, m, std::regex("^Process (\\d+) \\(sleeper\\) is running\\."))) << text;
  std::string id = m[1];
  // A null input is accepted where no arguments are needed.
  EXPECT_NE(run("list_processes", "null").first_text().find("sleeper"), std::string::npos);
  ToolResult stopped = run("stop_process", "{\"id\":" + id + "}");
  EXPECT_FALSE(stopped.is_error) << stopped.first_text();
  EXPECT_EQ(stopped.summary, "stopped");
}

TEST_F(Arms, HttpRequest) {
  FakeService svc;
  std::string big(20'000, 'x');
  // Each path gives a fixed reply: 404 for /missing, a 20000-byte body for /big, and "ok"
  // otherwise.
  svc.set_handler([&](const test::RecordedRequest& r) {
    if (r.path == "/missing") return Reply::make(404, "not here", "text/plain");
    if (r.path == "/big") return Reply::make(200, big, "text/plain");
    return Reply::make(200, "ok", "text/plain");
  });
  auto url = [&](std::string_view path) { return svc.base_url() + std::string(path); };

  json::Value in = json::Value::object();
  in["url"] = url("/echo");
  in["method"] = "post";
  // Only header values that are strings are sent; the number and object values are dropped.
  in["headers"] = J(R"({"X-Num":5,"X-Obj":{},"X-Text":"t"})");
  in["body"] = R"({"a":1})";
  // A lower-case method is sent upper-cased, and a body that parses as JSON gets a JSON content
  // type when the caller gave none.
  ToolResult r = run("http_request", in);
  EXPECT_FALSE(r.is_error);
  EXPECT_EQ(r.summary, "200");
  EXPECT_EQ(r.first_text(), "HTTP 200\n\nok");
  auto req = svc.requests().back();
  EXPECT_EQ(req.method, "POST");
  EXPECT_EQ(req.header("x-text"), "t");
  EXPECT_FALSE(req.has_header("x-num"));
  EXPECT_FALSE(req.has_header("x-obj"));
  EXPECT_EQ(req.header("content-type"), "application/json");

  struct Case {
    std::string body;
    std::optional<std::string> content_type;  // given by the caller
    std::string want;                          // what the service sees; empty for none
  };
  // The content type is inferred only when the body parses as JSON, whether a number, a string
  // literal or an object with a repeated key; a caller's header wins whatever the case of its
  // name.
  const Case cases[] = {
      {"42", std::nullopt, "application/json"},
      {"\"quoted\"", std::nullopt, "application/json"},
      {"plain words", std::nullopt, ""},
      {R"({"a":1,"a":2})", std::nullopt, "application/json"},  // a repeated key is still JSON
      {"{}", "text/plain", "text/plain"},
  };
  for (const auto& c : cases) {
    json::Value i = json::Value::object();
    i["url"] = url("/echo");
    i["method"] = "PUT";
    i["body"] = c.body;
    if (c.content_type) i["headers"] = json::Value{{"Content-TYPE", *c.content_type}};
    run("http_request", i);
    EXPECT_EQ(svc.requests().back().header("content-type"), c.want) << c.body;
  }

  // A 404 makes the result an error, but the status and body are still shown.
  ToolResult missing = run("http_request", json::Value{{"url", url("/missing")}});
  EXPECT_TRUE(missing.is_error);
  EXPECT_EQ(missing.summary, "404");
  EXPECT_EQ(missing.first_text(), "HTTP 404\n\nnot here");

  ToolResult cut = run("http_request", json::Value{{"url", url("/big")}});
  // The 20000-byte body is shown as its first 12000 characters.
  EXPECT_EQ(cut.first_text(), "HTTP 200\n\n" + std::string(12'000, 'x'));

  // Nothing listens on that port, so the connection fails and the cause follows a fixed prefix.
  ToolResult refused = run("http_request", R"({"url":"http://127.0.0.1:1/"})");
  EXPECT_TRUE(refused.is_error);
  EXPECT_TRUE(refused.first_text().starts_with("The request failed: ")) << refused.first_text();
  EXPECT_EQ(run("http_request", "{}").first_text(), "Missing or invalid `url` (a string is required).");

  // A method that would add to the request line is refused before anything is sent.
  std::size_t before = svc.requests().size();
  // The method holds CR LF and a second request line; the request count is compared before and
  // after to show nothing reached the service.
  ToolResult injected = run("http_request", json::Value{{"url", url("/")},
                                                        {"method", "GET /INJECTED HTTP/1.1\r\nX-INJECTED: YES\r\nX:"}});
  EXPECT_TRUE(injected.is_error);
  EXPECT_TRUE(injected.first_text().starts_with("The request failed: the method")) << injected.first_text();
  EXPECT_EQ(svc.requests().size(), before);
}

TEST_F(Arms, HttpRequestSaysWhenTheBodyWasCutOrBroken) {
  FakeService svc;
  // Two 6 MiB chunks make 12 MiB, more than the 10 MiB read limit, so reading stops and a note is
  // added after the shown 12000 characters.
  svc.enqueue("/huge", Reply::raw_stream({std::string(6 << 20, 'a'), std::string(6 << 20, 'b')}));
  // then_cut drops the connection after the first part, so what arrived is kept and the read error
  // is appended.
  svc.enqueue("/broken", Reply::raw_stream({"first part "}).then_cut());
  ToolResult huge = run("http_request", json::Value{{"url", svc.base_url() + "/huge"}});
  EXPECT_FALSE(huge.is_error);
  EXPECT_EQ(huge.first_text(), "HTTP 200\n\n" + std::string(12'000, 'a') + "\n\n[The body was cut at 10 MiB.]");
  ToolResult broken = run("http_request", json::Value{{"url", svc.base_url() + "/broken"}});
  EXPECT_TRUE(broken.first_text().starts_with("HTTP 200\n\nfirst part \n\n[Reading the body failed: "))
      << broken.first_text();

  // An error status whose body breaks off keeps its status and what arrived.
  Reply failing = Reply::raw_stream({"server trouble "}).then_cut();
  // A failure status turns the result into an error even though part of the body arrived.
  failing.status = 500;
  svc.enqueue("/failing", failing);
  ToolResult failed = run("http_request", json::Value{{"url", svc.base_url() + "/failing"}});
  EXPECT_TRUE(failed.is_error);
  EXPECT_EQ(failed.summary, "500");
  EXPECT_TRUE(failed.first_text().starts_with("HTTP 500\n\nserver trouble \n\n[Reading the body failed: "))
      << failed.first_text();

  // An error answer over 10 MiB is cut like any other.
  Reply huge_error = Reply::raw_stream({std::string(6 << 20, 'e'), std::string(6 << 20, 'f')});
  // Cutting at 10 MiB applies to error replies too, and the 503 status still marks the result as
  // an error.
  huge_error.status = 503;
  svc.enqueue("/huge-error", huge_error);
  ToolResult big_error = run("http_request", json::Value{{"url", svc.base_url() + "/huge-error"}});
  EXPECT_TRUE(big_error.is_error);
  EXPECT_EQ(big_error.first_text(), "HTTP 503\n\n" + std::string(12'000, 'e') + "\n\n[The body was cut at 10 MiB.]");
}

// The clock hooks installed below capture nothing, so the time they return is kept here and tests
// move it by changing this global.
std::uint64_t g_now = 0;

// Every autonomy test points the relay at a local fake service, uses UTC so local times in the
// expected text equal UTC, fixes the clock and sets a calling thread.
class AutonomyArms : public Arms {
 protected:
  void SetUp() override {
    Arms::SetUp();
    test::set_env("QELT_RELAY_URL", relay.base_url());
    test::set_env("TZ", "UTC");
    // 2026-12-01 08:00 UTC.
    g_now = static_cast<std::uint64_t>(clock::days_from_civil(2026, 12, 1) * clock::DAY_MS + 8 * 3'600'000);
    clock::set_clock_for_tests([] { return g_now; }, [] { return std::int64_t{0}; });
    // This thread is recorded on every schedule and webhook made in these tests, as the snapshot
    // checks show.
    thread = "1764576000000";
  }
  // Setting the hooks back to null undoes the fixed clock for tests that run afterwards.
  void TearDown() override { clock::set_clock_for_tests(nullptr, nullptr); }
  FakeService relay;
};

TEST_F(AutonomyArms, ScheduleWakeup) {
  struct Case {
    const char* input;
    bool error;
    const char* summary;
    const char* text_tail;  // what follows "Scheduled (id <id>) for "
  };
  // When in_minutes is given, an unreadable at is ignored; a negative delay is clamped to now; at
  // combined with every starts at that time; every alone starts one interval from now.
  const Case cases[] = {
      {R"({"prompt":"p","in_minutes":90,"at":"garbage"})", false, "2026-12-01 09:30",
       "2026-12-01 09:30 local time. It will wake you in this thread."},
      {R"({"prompt":"p","in_minutes":-5})", false, "2026-12-01 08:00", "2026-12-01 08:00 local time. It will wake you in this thread."},
      {R"({"prompt":"p","at":"2026-12-02T07:15","every_minutes":60})", false, "2026-12-02 07:15, every 60 min",
       "2026-12-02 07:15 local time, then every 60 minutes. It will wake you in this thread."},
      {R"({"prompt":"p","every_minutes":30})", false, "2026-12-01 08:30, every 30 min",
       "2026-12-01 08:30 local time, then every 30 minutes. It will wake you in this thread."},
  };
  for (const auto& c : cases) {
    ToolResult r = run("schedule_wakeup", c.input);
    ASSERT_FALSE(r.is_error) << c.input << r.first_text();
    EXPECT_EQ(r.summary, c.summary) << c.input;
    std::string text = r.first_text();
    EXPECT_TRUE(text.starts_with("Scheduled (id ")) << text;
    EXPECT_TRUE(text.ends_with(std::string(") for ") + c.text_tail)) << text;
  }
  // An interval of zero counts as no time given, so the tool asks for one.
  EXPECT_EQ(run("schedule_wakeup", R"({"prompt":"p","every_minutes":0})").first_text(),
            "Say when: in_minutes, at, or every_minutes.");
  EXPECT_EQ(run("schedule_wakeup", R"({"prompt":"p","at":" 25:00"})").first_text(),
            "I can't read ` 25:00` as a local time. Use 2026-12-01 09:00 or 09:00.");
  EXPECT_EQ(run("schedule_wakeup", R"({"at":"09:00"})").first_text(), "Missing or invalid `prompt` (a string is required).");
  // Only the four accepted cases were stored; the error calls above added nothing.
  auto s = autonomy::snapshot();
  ASSERT_EQ(s.schedules.size(), 4u);
  EXPECT_EQ(s.schedules[0].thread, "1764576000000");
  EXPECT_EQ(s.schedules[2].every_min, 60u);
  // A one-shot schedule has no repeat interval at all, not an interval of zero.
  EXPECT_FALSE(s.schedules[0].every_min);

  // Far times keep every millisecond, and the largest ones stop at the end of the clock.
  g_now += 1;
  // The clock moves by 1 ms first so the check shows that 150000000000000 minutes (9e18 ms, below
  // the uint64 limit) is added exactly, and 1e300 minutes, which does not fit, is clamped to the
  // largest uint64.
  run("schedule_wakeup", R"({"prompt":"far","in_minutes":150000000000000})");
  EXPECT_EQ(run("schedule_wakeup", R"({"prompt":"farther","in_minutes":1e300})").summary, "292278994-08-17 07:12");
  s = autonomy::snapshot();
  ASSERT_EQ(s.schedules.size(), 6u);
  EXPECT_EQ(s.schedules[4].at, g_now + 9'000'000'000'000'000'000ULL);
  EXPECT_EQ(s.schedules[5].at, std::numeric_limits<std::uint64_t>::max());
}

TEST_F(AutonomyArms, WebhooksListAndCancel) {
  // The fake relay hands out a channel, which becomes part of the hook's public URL.
  relay.enqueue("/api/relay/channels", Reply::json(R"({"channel":"ch","secret":"sec"})"));
  ToolResult made = run("create_webhook", R"({"name":"CI failures","prompt":"look at the failed run"})");
  ASSERT_FALSE(made.is_error) << made.first_text();
  EXPECT_EQ(made.summary, "CI failures");
  auto s = autonomy::snapshot();
  ASSERT_EQ(s.hooks.size(), 1u);
  const auto& h = s.hooks[0];
  std::string pub = relay.base_url() + "/relay/ch/" + h.id;
  EXPECT_EQ(made.first_text(),
            "Webhook \"CI failures\" (id " + h.id + ") is live.\nURL to register with a service (token built in): " + pub +
                "?token=" + h.token + "\nPublic URL (works from anywhere): " + pub +
                "\nLocal URL (this computer only): http://127.0.0.1:" + std::to_string(control::port()) + "/hooks/" + h.id + "\nToken: " + h.token +
                " (or send it as an X-QELT-Token header).\nNow register it at the source yourself, then call link_webhook "
                "with id " + h.id + ".");
  EXPECT_EQ(h.thread, "1764576000000");

  // An unknown id is reported by name, and nothing is changed.
  EXPECT_EQ(run("link_webhook", R"({"id":"nope","source":"GitHub","remove_with":"x"})").first_text(),
            "No webhook has the id nope.");
  ToolResult linked = run("link_webhook", json::Value{{"id", h.id}, {"source", "GitHub acme/app"}, {"remove_with", "gh api -X DELETE hooks/1"}});
  EXPECT_EQ(linked.summary, "GitHub acme/app");
  EXPECT_EQ(linked.first_text(), "Recorded: " + h.id + " is registered at GitHub acme/app. Cancelling it will remind you to remove it there.");

  // A 300-character prompt is listed as its first 100 characters.
  run("schedule_wakeup", json::Value{{"prompt", std::string(300, 'p')}, {"in_minutes", 60}});
  // Twelve events are logged with every other one flagged; event 11 has the flag false and is
  // listed as noted.
  for (int i = 0; i < 12; ++i) autonomy::log_event("a wakeup", "event " + std::to_string(i), i % 2 == 0);
  ToolResult list = run("list_wakeups", "[]");
  EXPECT_EQ(list.summary, "1 wakeups, 1 webhooks");
  std::string text = list.first_text();
  auto sched = autonomy::snapshot().schedules[0];
  // The wakeup made with in_minutes 60 is listed one hour after the fixed start time.
  EXPECT_TRUE(text.starts_with("Wakeups (1):\n- " + sched.id + " at 2026-12-01 09:00: " + std::string(100, 'p') + "\n")) << text;
  EXPECT_NE(text.find("Webhooks (1):\n- " + h.id + " \"CI failures\": registered at GitHub acme/app; 0 deliveries, 0 setup "
                      "pings, last nothing has arrived yet. POST " + pub + "\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("Watching notifications: yes\nLatest wakes:\n- 2026-12-01 08:00 a wakeup (noted): event 11\n"),
            std::string::npos)
      << text;
  // Only the ten newest events are listed, so events 0 and 1 are gone and event 2 is the oldest
  // shown.
  EXPECT_EQ(text.find("event 1\n"), std::string::npos);  // only the newest ten
  EXPECT_NE(text.find("event 2\n"), std::string::npos);

  // Cancelling a linked webhook repeats the removal command recorded by link_webhook.
  ToolResult cancelled = run("cancel_wakeup", json::Value{{"id", h.id}});
  EXPECT_EQ(cancelled.summary, "cancelled");
  EXPECT_EQ(cancelled.first_text(), "Cancelled " + h.id + ". It was registered at GitHub acme/app. Remove it there too, now, "
                                    "so the service stops sending to a dead URL: gh api -X DELETE hooks/1");
  EXPECT_EQ(run("cancel_wakeup", json::Value{{"id", sched.id}}).first_text(), "Cancelled " + sched.id + ".");
  EXPECT_EQ(run("cancel_wakeup", R"({"id":"gone"})").first_text(), "Nothing has the id gone. list_wakeups shows them.");
  // Once both entries are cancelled, both counts drop to zero.
  ToolResult empty = run("list_wakeups", "{}");
  EXPECT_TRUE(empty.first_text().starts_with("Wakeups (0):\nWebhooks (0):\nWatching")) << empty.first_text();
}

TEST_F(AutonomyArms, WebhookWithoutARelay) {
  // With the relay answering 502 the webhook is still created, and the local URL takes the place
  // of the public one for registration, followed by the reason.
  relay.enqueue("/api/relay/channels", Reply::make(502, "down"));
  ToolResult made = run("create_webhook", R"({"name":"n","prompt":"p"})");
  ASSERT_FALSE(made.is_error);
  auto h = autonomy::snapshot().hooks.at(0);
  std::string local = "http://127.0.0.1:" + std::to_string(control::port()) + "/hooks/" + h.id;
  EXPECT_NE(made.first_text().find("URL to register with a service (token built in): " + local + "?token=" + h.token +
                                    "\nLocal URL (this computer only): " + local + "\nNo public URL: couldn't reach the relay: " +
                                    relay.base_url() + "/api/relay/channels: status code 502. Try again later for one.\n"),
            std::string::npos)
      << made.first_text();
  // The listing marks the missing public URL instead of showing a POST address.
  EXPECT_NE(run("list_wakeups", "{}").first_text().find("POST no public URL yet"), std::string::npos);
}

}  // namespace
}  // namespace qelt::tools
