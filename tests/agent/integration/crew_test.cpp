// The crew against the loopback fake Messages service: workers side by side, reports in task
// order, refusals, the budget, stopping, and no credential.
#include <gtest/gtest.h>

#include <condition_variable>
#include <map>
#include <thread>

#include <fmt/format.h>

#include "model/claude.h"
#include "agent/crew.h"
#include "agent/turn_script.h"
#include "state/settings.h"
#include "support/fake_service.h"
#include "support/sandbox.h"
#include "tools/code/changes.h"
#include "tools/dispatch/tools.h"

namespace qelt::crew {
namespace {

using json::Value;
using test::FakeService;
using test::Reply;

// Parses JSON text written by the test itself and takes the value without checking for a parse
// error.
Value J(std::string_view text) { return json::parse(text).value(); }

// The doubled braces are fmt escapes for literal braces, so an argument of 100 yields
// {"type":"message_start","message":{"usage":{"input_tokens":100}}}.
std::string usage_start(int input_tokens) {
  return fmt::format(R"({{"type":"message_start","message":{{"usage":{{"input_tokens":{}}}}}}})", input_tokens);
}

// A reply that ends the worker with a text report.
Reply text_reply(std::string_view text, int input_tokens = 100) {
  // The stream is message_start, one text block at index 0 (start, one delta, stop), then
  // message_delta with stop_reason end_turn and 10 output tokens. Every such reply costs the given
  // input tokens plus 10 output tokens, and the cost checks below rely on that.
  Value delta{{"type", "content_block_delta"}, {"index", 0}, {"delta", {{"type", "text_delta"}, {"text", text}}}};
  return Reply::sse({usage_start(input_tokens),
                     R"({"type":"content_block_start","index":0,"content_block":{"type":"text","text":""}})",
                     *json::write_compact(delta), R"({"type":"content_block_stop","index":0})",
                     R"({"type":"message_delta","delta":{"stop_reason":"end_turn"},"usage":{"output_tokens":10}})"});
}

// A reply that asks for one tool call.
Reply tool_reply(std::string_view id, std::string_view name, const Value& input, int input_tokens = 100) {
  // The block start carries an empty input object, and the real input arrives in one
  // input_json_delta, as a streamed tool call does. Stop_reason tool_use makes the worker run the
  // tool and send another request.
  Value start{{"type", "content_block_start"},
              {"index", 0},
              {"content_block", {{"type", "tool_use"}, {"id", id}, {"name", name}, {"input", Value::object()}}}};
  Value delta{{"type", "content_block_delta"},
              {"index", 0},
              {"delta", {{"type", "input_json_delta"}, {"partial_json", *json::write_compact(input)}}}};
  return Reply::sse({usage_start(input_tokens), *json::write_compact(start), *json::write_compact(delta),
                     R"({"type":"content_block_stop","index":0})",
                     R"({"type":"message_delta","delta":{"stop_reason":"tool_use"},"usage":{"output_tokens":10}})"});
}

// A reply whose tool calls carry their streamed input as given (valid JSON or not).
Reply raw_tool_reply(const std::vector<std::pair<std::string, std::string>>& calls, std::string_view stop_reason) {
  // Call i gets block index i and the id "c" followed by i, so the refusal cases below expect ids
  // "c0" and "c1". The partial_json goes out unparsed, so broken input reaches the worker as it
  // is.
  std::vector<std::string> events{usage_start(100)};
  for (std::size_t i = 0; i < calls.size(); ++i) {
    Value start{{"type", "content_block_start"},
                {"index", i},
                {"content_block", {{"type", "tool_use"}, {"id", fmt::format("c{}", i)}, {"name", calls[i].first},
                                   {"input", Value::object()}}}};
    Value delta{{"type", "content_block_delta"},
                {"index", i},
                {"delta", {{"type", "input_json_delta"}, {"partial_json", calls[i].second}}}};
    events.push_back(*json::write_compact(start));
    events.push_back(*json::write_compact(delta));
    events.push_back(fmt::format(R"({{"type":"content_block_stop","index":{}}})", i));
  }
  // The stop reason comes from the caller. The first refusal case passes "max_tokens" so that the
  // output counts as cut off.
  events.push_back(fmt::format(
      R"({{"type":"message_delta","delta":{{"stop_reason":"{}"}},"usage":{{"output_tokens":10}}}})", stop_reason));
  return Reply::sse(events);
}

// The task title a worker's request belongs to, and its round.
std::pair<std::string, std::size_t> who(const test::RecordedRequest& r) {
  // The title sits in the first user message, on the line that starts with "Your part: " (11
  // characters) and ends at the next newline.
  Value body = J(r.body);
  std::string first = body["messages"][0]["content"][0]["text"];
  auto at = first.find("Your part: ");
  std::string title = first.substr(at + 11, first.find('\n', at) - at - 11);
  // Messages hold the first user message plus one assistant/user pair per finished round. So 1
  // message means round 0, 3 mean round 1, and 5 mean round 2.
  return {title, (body["messages"].size() - 1) / 2};
}

class Crew : public test::DataDirTest {
 protected:
  void SetUp() override {
    DataDirTest::SetUp();
    // From here on, model requests reach svc, which records them for requests_of and the counts
    // below.
    test::use_fake_model(svc);
    work = test::make_temp_dir("work");
    test::write_text(work / "notes.txt", "line one\n");
    // The crew table is process-wide and outlives each test. Clearing it under its mutex keeps an
    // earlier test's rows out of this test's row counts.
    std::lock_guard lock(CREW_TABLE.mutex);
    CREW_TABLE.rows.clear();
  }
  // Runs the delegate tool in the work folder with the fixture's stop flag. The optional thread id
  // is where the workers' changes get filed.
  ToolResult delegate(const Value& input, std::optional<std::string> thread = std::nullopt) {
    return tools::run_tool("delegate", input, work, stop, std::move(thread));
  }
  // Keeps the recorded requests whose task title matches, in recorded order. With one worker per
  // title, that is the worker's rounds in order.
  std::vector<test::RecordedRequest> requests_of(const std::string& title) {
    std::vector<test::RecordedRequest> out;
    for (auto& r : svc.requests_to("/v1/messages"))
      if (who(r).first == title) out.push_back(r);
    return out;
  }
  FakeService svc;
  std::filesystem::path work;
  // Every worker reads this flag. Setting it before delegate, or while delegate runs, is how the
  // tests simulate the person stopping.
  std::atomic<bool> stop{false};
};

TEST_F(Crew, FourWorkersRunTogetherAndReportInTaskOrder) {
  std::mutex m;
  std::condition_variable cv;
  int first_round_arrivals = 0;
  int waited_alone = 0;  // first requests that never saw all four open
  // The fake service calls the handler once per request, on its own threads, so the counter and
  // the wait are guarded by m.
  svc.set_handler([&](const test::RecordedRequest& r) {
    auto [title, round] = who(r);
    if (round == 0) {
      // Hold every first request until all four workers have one open.
      std::unique_lock lock(m);
      ++first_round_arrivals;
      cv.notify_all();
      // Each first request waits up to 5 s for the other three. If the workers ran one at a time,
      // the first would time out alone and be counted, so a zero count shows all four were open
      // together.
      if (!cv.wait_for(lock, std::chrono::seconds(5), [&] { return first_round_arrivals >= 4; })) ++waited_alone;
    }
    // Read and Screen call a tool in round 0 and report in round 1. Quiet answers only with
    // blanks, which counts as no report. Plain reports at once, and its surrounding blank lines
    // are trimmed from the report.
    if (title == "Read") return round == 0 ? tool_reply("t1", "read_file", Value{{"path", "notes.txt"}}) : text_reply("It says line one.");
    if (title == "Screen") return round == 0 ? tool_reply("t2", "screenshot", Value::object()) : text_reply("No screen here.");
    if (title == "Quiet") return text_reply("   \n");
    return text_reply("\n\nAll good.\n");
  });
  Value input = J(R"({"context":"  ","tasks":[{"title":"Read","brief":"read notes"},{"title":"Screen","brief":"look"},
                      {"title":"Quiet","brief":"q"},{"title":"Plain","brief":"p"}]})");
  ToolResult r = delegate(input);
  ASSERT_FALSE(r.is_error) << r.first_text();
  EXPECT_EQ(first_round_arrivals, 4);
  EXPECT_EQ(waited_alone, 0);

  // Every reply costs the same 100 input and 10 output tokens. Read and Screen send two requests
  // each, Quiet and Plain one each, so the crew spends 6 times one request; Quiet is the task that
  // isn't done.
  const double one = claude::compute_request_cost("claude-haiku-5-5", J(R"({"input_tokens":100,"output_tokens":10})"));
  const double total = 6 * one;
  EXPECT_EQ(r.summary, fmt::format("3 of 4 done · ${:.3f}", total));
  EXPECT_DOUBLE_EQ(r.extra_usd, total);
  // Reports come in task order, not finish order. Each heading shows tool-call steps and that
  // worker's cost: 2 * one for the two-round workers, one for the others.
  EXPECT_EQ(r.first_text(),
            "Reports from your crew. The person sees only your reply, not these, so your reply must carry everything "
            "they asked for (combine and tighten; don't point back here):\n\n" +
                fmt::format("## Read (done, 1 steps, ${0:.3f})\n\nIt says line one.\n\n"
                            "## Screen (done, 1 steps, ${0:.3f})\n\nNo screen here.\n\n"
                            "## Quiet (not finished, 0 steps, ${1:.3f})\n\nThe worker finished without a report.\n\n"
                            "## Plain (done, 0 steps, ${1:.3f})\n\nAll good.",
                            2 * one, one));

  // What the workers were told and sent back.
  auto read = requests_of("Read");
  ASSERT_EQ(read.size(), 2u);
  Value first = J(read[0].body);
  EXPECT_EQ(first["messages"][0]["content"][0]["text"], "Your part: Read\n\nread notes");
  // A normal round sends the tool list and no tool_choice. The key order is compared as a whole
  // list, so reordering any member of the body fails the test.
  EXPECT_EQ(first["tools"].size(), 16u);
  EXPECT_FALSE(first.contains("tool_choice"));
  std::vector<std::string> keys;
  for (auto it = first.begin(); it != first.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"model", "max_tokens", "stream", "system", "messages", "tools", "thinking",
                                            "output_config", "cache_control"}));
  std::string system = first["system"][0]["text"];
  // The system text starts with the crew prompt, then adds the platform, the working folder and
  // the date. The date is checked only by its "Today: " label because it changes from day to day.
  EXPECT_TRUE(system.starts_with(crew_prompt())) << system;
  EXPECT_NE(system.find("\n\nThis computer: Linux. Working folder: " + work.string() + ". Today: "), std::string::npos);
  Value second = J(read[1].body);
  // messages[2] is the user turn after the assistant's tool call. Block 0 is the tool_result for
  // t1; block 1 is a text line with the spend so far against this worker's share of the budget.
  Value results = second["messages"][2]["content"];
  EXPECT_EQ(results[0]["tool_use_id"], "t1");
  EXPECT_EQ(results[0]["is_error"], false);
  EXPECT_NE(results[0]["content"][0]["text"].get<std::string>().find("line one"), std::string::npos);
  EXPECT_EQ(results[1]["text"], fmt::format("[Spend: ${:.3f} of your $1.25.]", one));
  // Screen's screenshot call is answered with an error result and never run.
  Value screen = J(requests_of("Screen")[1].body)["messages"][2]["content"][0];
  EXPECT_EQ(screen["is_error"], true);
  EXPECT_EQ(screen["content"][0]["text"], "screenshot isn't available to crew workers.");

  // Rows follow task order. Row 2 (Quiet) ended without a report and shows Stopped; row 3 (Plain)
  // has a nonzero finished value.
  std::lock_guard lock(CREW_TABLE.mutex);
  ASSERT_EQ(CREW_TABLE.rows.size(), 4u);
  EXPECT_EQ(CREW_TABLE.rows[0].state, CrewState::Done);
  EXPECT_EQ(CREW_TABLE.rows[0].activity, "Done");
  EXPECT_EQ(CREW_TABLE.rows[0].calls, 1);
  EXPECT_EQ(CREW_TABLE.rows[2].state, CrewState::Stopped);
  EXPECT_GT(CREW_TABLE.rows[3].finished, 0u);
}

TEST_F(Crew, RefusalsOfTheWorkersGateAndTheBodyTheySend) {
  // "[" followed by 500 'x' is invalid JSON longer than the 300 characters the refusal quotes
  // back.
  const std::string long_input = "[" + std::string(500, 'x');
  svc.set_handler([&](const test::RecordedRequest& r) {
    std::size_t round = who(r).second;
    if (round == 0)  // cut off: the allowed call gets the cut-off text, the other its own refusal first
      return raw_tool_reply({{"read_file", R"({"path":"notes.txt"})"}, {"screenshot", "{}"}}, "max_tokens");
    // Round 1 sends two read_file calls, one with the long broken input and one with "[1,2]". Both
    // get the invalid-JSON refusal, the long one quoted only up to its first 300 characters.
    if (round == 1) return raw_tool_reply({{"read_file", long_input}, {"read_file", "[1,2]"}}, "tool_use");
    return text_reply("Done.");
  });
  ToolResult r = delegate(J(R"({"tasks":[{"title":"Gate","brief":"g"}]})"));
  ASSERT_FALSE(r.is_error) << r.first_text();
  auto reqs = requests_of("Gate");
  // Three requests: round 0; round 1 carrying round 0's results; round 2 carrying round 1's
  // results.
  ASSERT_EQ(reqs.size(), 3u);

  // Each case names a request and a block index in that request's last message. The whole block is
  // compared in compact form, so type, id, content shape and the is_error flag must all match.
  struct Case {
    std::size_t request, result;
    std::string text;
  } cases[] = {
      {1, 0, "Your output was cut off before this call's input was complete. Try again in smaller pieces."},
      {1, 1, "screenshot isn't available to crew workers."},
      {2, 0, "The input wasn't valid JSON, so nothing ran: " + long_input.substr(0, 300)},
      {2, 1, "The input wasn't valid JSON, so nothing ran: [1,2]"},
  };
  for (const Case& c : cases) {
    Value block = J(reqs[c.request].body)["messages"].back()["content"][c.result];
    EXPECT_EQ(*json::write_compact(block),
              *json::write_compact(Value{{"type", "tool_result"},
                                         {"tool_use_id", fmt::format("c{}", c.result)},
                                         {"content", Value::array({Value{{"type", "text"}, {"text", c.text}}})},
                                         {"is_error", true}}))
        << c.request << "/" << c.result;
  }

  // The body byte for byte, with the long members set apart.
  Value body = J(reqs[0].body);
  // The system member must be exactly one text block, whatever its text.
  EXPECT_EQ(*json::write_compact(body["system"]),
            *json::write_compact(Value::array({Value{{"type", "text"}, {"text", body["system"][0]["text"]}}})));
  // Replacing the three long members with their own names leaves a short body. Its other members
  // and its key order can then be compared as one string.
  for (const char* key : {"system", "messages", "tools"}) body[key] = key;
  EXPECT_EQ(*json::write_compact(body),
            R"({"model":"claude-haiku-5-5","max_tokens":32000,"stream":true,"system":"system","messages":"messages",)"
            R"("tools":"tools","thinking":{"type":"adaptive","block_binding":{"prefix_mismatch_behavior":"drop_block"}},)"
            R"("output_config":{"effort":"medium"},"cache_control":{"type":"ephemeral"}})");
}

TEST_F(Crew, OverBudgetWorkersMayOnlyAnswerInText) {
  Settings s = Settings::make_defaults();
  s.budget_usd = 0.2;  // each worker gets 0.125
  Settings::save(s);
  svc.set_handler([&](const test::RecordedRequest& r) {
    auto [title, round] = who(r);
    // A reply that claims a million input tokens costs more than the worker's share by itself, so
    // the next request is the over-budget one.
    if (round == 0) return tool_reply("t1", "list_dir", Value{{"path", "."}}, 1'000'000);
    return text_reply("Stopping as asked.");
  });
  ToolResult r = delegate(J(R"({"tasks":[{"title":"Big","brief":"b"}],"context":"shared facts"})"));
  auto reqs = requests_of("Big");
  ASSERT_EQ(reqs.size(), 2u);
  Value first = J(reqs[0].body);
  // A non-blank context goes before the task as shared background. In the first test the context
  // was only blanks and added no such preface.
  EXPECT_EQ(first["messages"][0]["content"][0]["text"],
            "Background from QELT, shared with the whole crew:\nshared facts\n\nYour part: Big\n\nb");
  Value second = J(reqs[1].body);
  // Once over budget, the worker's next request sets tool_choice to none so the model can only
  // answer in text. Its last spend line tells it to stop.
  EXPECT_EQ(second["tool_choice"], J(R"({"type":"none"})"));
  std::string line = second["messages"][2]["content"].back()["text"];
  EXPECT_TRUE(line.ends_with(" of your $0.12. Your budget is used up: stop now and write your report with what you have.]"))
      << line;
}

TEST_F(Crew, SixtiethRequestMayOnlyAnswerInTextThenTheWorkerRunsOutOfRounds) {
  // One worker whose replies always pause, one that always calls a tool: both end after 60 requests.
  // A model that is not a haiku: a worker's body still never carries fallbacks.
  Settings s = Settings::make_defaults();
  s.model = "claude-sonnet-5";
  Settings::save(s);
  // A pause_turn reply doesn't end the worker, so this worker keeps asking until it runs out of
  // rounds.
  const Reply pause = Reply::sse(
      {usage_start(100), R"({"type":"content_block_start","index":0,"content_block":{"type":"text","text":""}})",
       R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"Still going."}})",
       R"({"type":"content_block_stop","index":0})",
       R"({"type":"message_delta","delta":{"stop_reason":"pause_turn"},"usage":{"output_tokens":10}})"});
  svc.set_handler([&](const test::RecordedRequest& r) {
    if (who(r).first == "Pause") return pause;
    return tool_reply("t1", "list_dir", Value{{"path", "."}});
  });
  ToolResult r = delegate(J(R"({"tasks":[{"title":"Pause","brief":"p"},{"title":"Loop","brief":"l"}]})"));
  ASSERT_FALSE(r.is_error) << r.first_text();
  EXPECT_TRUE(r.summary.starts_with("0 of 2 done")) << r.summary;
  for (const char* title : {"Pause", "Loop"}) {
    auto reqs = requests_of(title);
    // Each worker is capped at 60 requests, whether its replies pause or call tools.
    ASSERT_EQ(reqs.size(), 60u) << title;
    for (std::size_t i = 0; i < reqs.size(); ++i) {
      Value body = J(reqs[i].body);
      std::string last_key;
      for (auto it = body.begin(); it != body.end(); ++it) last_key = it.key();
      // In every request but the last, cache_control is the last member. Only the 60th request
      // adds tool_choice none after it.
      if (i + 1 < reqs.size()) {
        EXPECT_EQ(last_key, "cache_control") << title << " " << i;
      } else {
        EXPECT_EQ(last_key, "tool_choice") << title;
        EXPECT_EQ(body["tool_choice"], J(R"({"type":"none"})")) << title;
      }
    }
    EXPECT_NE(r.first_text().find(fmt::format("## {} (not finished, ", title)), std::string::npos) << title;
  }
  const std::string text = r.first_text();
  const std::string out_of_rounds = "\n\nThe worker ran out of rounds before reporting.";
  // find and rfind differ only when the phrase occurs at least twice, which shows both workers ran
  // out of rounds.
  EXPECT_NE(text.find(out_of_rounds), text.rfind(out_of_rounds)) << text;  // both workers
  // The looping worker made a tool call in each of its 60 rounds, which matches its row's 60 calls
  // below.
  EXPECT_NE(text.find("## Loop (not finished, 60 steps, "), std::string::npos) << text;
  std::lock_guard lock(CREW_TABLE.mutex);
  ASSERT_EQ(CREW_TABLE.rows.size(), 2u);
  for (const CrewEntry& e : CREW_TABLE.rows) {
    EXPECT_EQ(e.state, CrewState::Stopped) << e.title;
    EXPECT_EQ(e.activity, "Stopped") << e.title;
  }
  EXPECT_EQ(CREW_TABLE.rows[1].calls, 60);
}

TEST_F(Crew, StopEndsEveryWorkerAndNoCredentialStartsNone) {
  {
    std::lock_guard lock(CREW_TABLE.mutex);
    // A Done row left by an earlier crew. A new delegate call replaces the table's rows with its
    // own.
    CREW_TABLE.rows.push_back({"old", "Done", 0, 1, 2, 0, CrewState::Done});
  }
  // With stop already set, no worker sends a request. Each reports the stop and costs nothing.
  stop = true;
  ToolResult stopped = delegate(J(R"({"tasks":[{"title":"A","brief":"a"},{"title":"B","brief":"b"}]})"));
  EXPECT_EQ(stopped.summary, "0 of 2 done · $0.000");
  EXPECT_NE(stopped.first_text().find("## A (not finished, 0 steps, $0.000)\n\nStopped by the person before finishing."),
            std::string::npos);
  EXPECT_TRUE(svc.requests().empty());
  {
    std::lock_guard lock(CREW_TABLE.mutex);
    ASSERT_EQ(CREW_TABLE.rows.size(), 2u);  // the finished row of the earlier crew is gone
    for (const auto& row : CREW_TABLE.rows) {
      EXPECT_EQ(row.state, CrewState::Stopped);
      EXPECT_EQ(row.activity, "Stopped");
    }
  }
  stop = false;
  // With no API key in the environment, the workers can't start. Each says so, and the table again
  // holds only the new crew's two rows.
  test::unset_env("ANTHROPIC_API_KEY");
  ToolResult none = delegate(J(R"({"tasks":[{"title":"A","brief":"a"},{"title":"B","brief":"b"}]})"));
  EXPECT_EQ(none.summary, "0 of 2 done · $0.000");
  EXPECT_NE(none.first_text().find("## B (not finished, 0 steps, $0.000)\n\nNo API key."), std::string::npos);
  std::lock_guard lock(CREW_TABLE.mutex);
  EXPECT_EQ(CREW_TABLE.rows.size(), 2u);
}

TEST_F(Crew, StopWhileWorkersRunEndsThoseStillWorking) {
  std::atomic<int> slow_started{0};
  svc.set_handler([&](const test::RecordedRequest& r) {
    if (who(r).first == "Fast") return text_reply("Quick answer.");
    ++slow_started;
    Reply slow = text_reply("never finished");
    // parts.at(1) is the first part after message_start. A 20 s pause keeps both slow requests
    // open long after stop is set.
    slow.parts.at(1).pause = std::chrono::seconds(20);  // hold the stream open after message_start
    return slow;
  });
  std::thread stopper([&] {
    // Waits up to 2000 * 5 ms = 10 s for both slow requests to start, then 100 ms more before
    // setting stop. By then Fast is expected to have finished.
    for (int i = 0; i < 2000 && slow_started.load() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    stop = true;
  });
  ToolResult r = delegate(J(R"({"tasks":[{"title":"Slow1","brief":"a"},{"title":"Fast","brief":"b"},{"title":"Slow2","brief":"c"}]})"));
  stopper.join();
  ASSERT_FALSE(r.is_error);
  const double one = claude::compute_request_cost("claude-haiku-5-5", J(R"({"input_tokens":100,"output_tokens":10})"));
  EXPECT_EQ(r.summary, fmt::format("1 of 3 done · ${:.3f}", one));
  // Stopping fails the requests still open, so the slow workers report a failed request at no
  // cost. Fast keeps its report and its cost.
  EXPECT_EQ(r.detail, fmt::format("## Slow1 (not finished, 0 steps, $0.000)\n\nThe worker's request failed: Stopped.\n\n"
                                  "## Fast (done, 0 steps, ${:.3f})\n\nQuick answer.\n\n"
                                  "## Slow2 (not finished, 0 steps, $0.000)\n\nThe worker's request failed: Stopped.",
                                  one));
  std::lock_guard lock(CREW_TABLE.mutex);
  ASSERT_EQ(CREW_TABLE.rows.size(), 3u);
  EXPECT_EQ(CREW_TABLE.rows[0].state, CrewState::Stopped);
  EXPECT_EQ(CREW_TABLE.rows[1].state, CrewState::Done);
  EXPECT_EQ(CREW_TABLE.rows[2].activity, "Stopped");
}

TEST_F(Crew, TaskListChecks) {
  // A single object or a missing tasks member gets the shape error. An empty list, a list of
  // strings, or five tasks get the count error. None of these sends a request.
  EXPECT_EQ(delegate(J(R"({"tasks":{"title":"a","brief":"b"}})")).first_text(), "`tasks` must be a list of {title, brief}.");
  EXPECT_EQ(delegate(J(R"({})")).first_text(), "`tasks` must be a list of {title, brief}.");
  for (const char* bad : {R"({"tasks":[]})", R"({"tasks":["a","b"]})",
                          R"({"tasks":[{"title":"1","brief":"b"},{"title":"2","brief":"b"},{"title":"3","brief":"b"},
                                       {"title":"4","brief":"b"},{"title":"5","brief":"b"}]})"})
    EXPECT_EQ(delegate(J(bad)).first_text(), "Give one to four tasks, each with a title and a brief.") << bad;
  EXPECT_TRUE(svc.requests().empty());
}

TEST_F(Crew, WorkersFileTheirChangesUnderTheDelegatingThread) {
  svc.set_handler([&](const test::RecordedRequest& r) {
    auto [title, round] = who(r);
    // Each worker writes a file named after its title, so the filed paths show which workers'
    // changes were kept.
    if (round == 0) return tool_reply("w1", "write_file", Value{{"path", title + ".txt"}, {"content", "x"}});
    return text_reply("Wrote it.");
  });
  // The thread id given to delegate is the one load_changes reads the workers' changes back from.
  ToolResult r = delegate(J(R"({"tasks":[{"title":"one","brief":"b"},{"title":"two","brief":"b"}]})"), "1764576000000");
  ASSERT_FALSE(r.is_error) << r.first_text();
  std::vector<std::string> paths;
  for (const Change& c : code::load_changes("1764576000000")) paths.push_back(c.path);
  // The workers run at the same time and may file in either order, so the paths are sorted before
  // comparing.
  std::sort(paths.begin(), paths.end());
  EXPECT_EQ(paths, (std::vector<std::string>{(work / "one.txt").string(), (work / "two.txt").string()}));
}

// The exact size and newline count fix the Windows prompt's text. The Linux prompt must not
// mention Windows. tool_phrase turns tool names into the activity words shown for workers.
TEST(CrewText, PromptAndPhrases) {
  std::string windows = crew_prompt(os::WINDOWS_TEXTS);
  EXPECT_EQ(windows.size(), 1248u);
  EXPECT_EQ(std::count(windows.begin(), windows.end(), '\n'), 7);
  EXPECT_NE(windows.find("person's Windows computer"), std::string::npos);
  EXPECT_NE(windows.find("you have: PowerShell, files"), std::string::npos);
  EXPECT_EQ(crew_prompt(os::LINUX_TEXTS).find("Windows"), std::string::npos);
  EXPECT_EQ(tool_phrase("edit_file"), "Writing");
  EXPECT_EQ(tool_phrase("web_fetch"), "Reading a page");
  EXPECT_EQ(tool_phrase("recall"), "Working");
}

}  // namespace
}  // namespace qelt::crew
