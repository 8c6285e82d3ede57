// The pure pieces of the turn engine: titles, the memory text, call descriptions, the gate,
// the spend meter, the request body and system text, and the condensing transcript.
#include "agent/condense.h"
#include "agent/tool_round.h"
#include "agent/turn_loop.h"
#include "agent/turn_start.h"
#include "agent/turn_request.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/sandbox.h"
#include "tools/dispatch/tool_table.h"

namespace {

using namespace qelt;
using json::Value;

// ---- titles ----

TEST(Title, CutsAtTheLastLateBlankAndMarksTheCut) {
  // A title of exactly 60 characters comes back whole, so 60 is the limit.
  std::string sixty(60, 'x');
  // Sixty-one characters with a blank at byte 40: the cut falls on that blank, and the ellipsis
  // marks it.
  std::string at40 = std::string(40, 'a') + " " + std::string(20, 'b');  // 61 characters, blank at byte 40
  // Sixty-four characters whose only blank is at byte 30. That blank is too early to cut at, so
  // the cut falls at exactly 60 characters (30 a, the blank, 29 b) and the ellipsis is added.
  std::string at30 = std::string(30, 'a') + " " + std::string(29, 'b') + "cdef";
  // The last blank within the limit comes right after the comma at byte 53. The cut lands on that
  // blank and the comma before it is dropped, leaving 53 a.
  std::string comma = std::string(53, 'a') + ", word" + "tail more";  // first 60 end in ", word"
  // Sixty-one two-byte characters: the cut keeps 60 characters, which is 120 bytes, so the limit
  // counts characters, not bytes.
  std::string accents;
  for (int i = 0; i < 61; ++i) accents += "\u00e9";
  // Blanks and line breaks at both ends are trimmed first, and text that is only blanks gives an
  // empty title. A semicolon after the blank at byte 58 is dropped along with the rest, just as
  // the comma is.
  struct Case {
    std::string in, out;
  } cases[] = {
      {"  hello world \n", "hello world"},
      {sixty, sixty},
      {at40, std::string(40, 'a') + "\u2026"},
      {std::string(70, 'z'), std::string(60, 'z') + "\u2026"},
      {comma, std::string(53, 'a') + "\u2026"},
      {at30, std::string(30, 'a') + " " + std::string(29, 'b') + "\u2026"},
      {std::string(58, 'a') + " ;" + "zzzz", std::string(58, 'a') + "\u2026"},
      {accents, accents.substr(0, 120) + "\u2026"},
      {"   ", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(agent::make_title(c.in), c.out) << c.in;
}

// first_line stops at the first line break and drops a carriage return before it, so a leading
// break gives an empty string. cut_first_line does the same and also keeps at most 140 characters.
TEST(Title, FirstLineDropsItsCarriageReturn) {
  EXPECT_EQ(agent::first_line("Fix it\r\nmore"), "Fix it");
  EXPECT_EQ(agent::first_line("no break"), "no break");
  EXPECT_EQ(agent::first_line("\nsecond"), "");
  EXPECT_EQ(agent::cut_first_line("git status\r\nsecond"), "git status");
  EXPECT_EQ(agent::cut_first_line(std::string(200, 'c')), std::string(140, 'c'));
}

// ---- memory text ----

TEST(MemoryText, EmptyFactsSkillsAndTheByteLimit) {
  // With no facts and no skills, the text is a single fixed sentence.
  EXPECT_EQ(agent::make_memory_text({}), "What you remember: nothing yet. This is the start.");

  Memory two;
  // Facts are listed newest first by their third field (9 before 5), each followed by its id in
  // brackets.
  two.facts = {{"m1", "Likes tea", 5}, {"m2", "Uses vim", 9}};
  EXPECT_EQ(agent::make_memory_text(two),
            "What you remember about the person and this computer (newest first):\n- Uses vim [m2]\n- Likes tea [m1]\n");

  Memory skill;
  // The last two skill fields are the use count and the update stamp, which the next case orders
  // by. With skills but no facts there is no facts heading, and the skills section opens with a
  // blank line.
  skill.skills = {{"deploy", "shipping the site", "steps", 0, 1}};
  EXPECT_EQ(agent::make_memory_text(skill),
            "\nSkills you've written (use_skill to get the steps before doing a matching task):\n- deploy: shipping the site\n");

  // Newest first: 4000 bytes fit, the 3000-byte fact is skipped, an older short one still fits.
  Memory big;
  // m3, at 4000 bytes, fits. m2, at 3000 bytes, would pass the byte limit and is skipped. m1, only
  // nine bytes, still fits after it. The number of skipped facts is reported in the closing line.
  big.facts = {{"m1", "short old", 1}, {"m2", std::string(3000, 'b'), 2}, {"m3", std::string(4000, 'c'), 3}};
  std::string text = agent::make_memory_text(big);
  EXPECT_NE(text.find("- " + std::string(4000, 'c') + " [m3]\n- short old [m1]\n"), std::string::npos);
  EXPECT_EQ(text.find("[m2]"), std::string::npos);
  EXPECT_TRUE(text.ends_with("- \u2026and 1 older notes that don't fit here; recall finds them.\n"));
}

TEST(MemoryText, SkillsOrderedByUsesThenUpdatedAndCappedAtSixty) {
  Memory m;
  // Sixty-one skills with update stamps 0 to 60 and no uses, except s7, which is raised to 3 uses.
  for (int i = 0; i < 61; ++i) m.skills.push_back({fmt::format("s{}", i), "w", "x", 0, static_cast<std::uint64_t>(i)});
  m.skills[7].uses = 3;
  std::string text = agent::make_memory_text(m);
  // Skills with more uses come first, then those with later update stamps, so s7 leads and s60 and
  // s59 follow.
  EXPECT_NE(text.find(":\n- s7: w\n- s60: w\n- s59: w\n"), std::string::npos);
  EXPECT_EQ(text.find("- s0: w"), std::string::npos);  // the 61st in order is left out
  // Two line breaks around the heading, plus one for each of the 60 listed skills.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 62);
}

// ---- sign-in notice and interrupted calls ----

TEST(SignIn, WindowsNoticeIsExactAndTheHostOneNamesTheDataFolder) {
  // The Windows notice is matched whole, length included. The other platform's notice ends with
  // the .env path inside the folder QELT_DATA_DIR names.
  std::string windows = agent::sign_in_notice(os::WINDOWS_TEXTS);
  EXPECT_EQ(windows,
            "Sign in with your QELT account to start (the button in the middle of the window). Developers can use their "
            "own Anthropic key instead: ANTHROPIC_API_KEY in %LOCALAPPDATA%\\QELT\\Desktop\\.env.");
  EXPECT_EQ(windows.size(), 188u);
  test::set_env("QELT_DATA_DIR", "/tmp/qelt-data");
  EXPECT_TRUE(agent::sign_in_notice(os::LINUX_TEXTS).ends_with("ANTHROPIC_API_KEY in /tmp/qelt-data/.env."));
}

// Client tool_use calls are answered only when the last message is from the assistant. Each gets
// an error tool_result, and server_tool_use blocks get none.
TEST(InterruptedCalls, OnlyTheLastAssistantMessagesCallsAreAnswered) {
  Messages msgs{Value::parse(R"({"role":"user","content":[{"type":"text","text":"hi"}]})")};
  EXPECT_TRUE(agent::answer_unanswered_calls({}).empty());
  EXPECT_TRUE(agent::answer_unanswered_calls(msgs).empty());
  msgs.push_back(Value::parse(R"({"role":"assistant","content":[{"type":"text","text":"done"}]})"));
  EXPECT_TRUE(agent::answer_unanswered_calls(msgs).empty());
  msgs.push_back(Value::parse(R"({"role":"assistant","content":[{"type":"tool_use","id":"a","name":"x","input":{}},)"
                              R"({"type":"server_tool_use","id":"s","name":"web_search","input":{}}]})"));
  Value results = agent::answer_unanswered_calls(msgs);
  // One result: call "a" is answered, and server call "s" is not.
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0]["tool_use_id"], "a");
  EXPECT_EQ(results[0]["is_error"], true);
}

// ---- call descriptions ----

TEST(CallLine, EachToolDescribesItsCall) {
  // A description shows the call's key input. Multi-line text is cut to its first line, a missing
  // value prints as null, and the HTTP method is upper-cased, with GET when absent. start_process
  // prefers a name over its command, and delegate joins the task titles, skipping tasks without
  // one. An unknown tool, or an input that is not an object, gives an empty string.
  struct Case {
    const char* name;
    const char* input;
    std::string what;
  } cases[] = {
      {"run_shell", R"({"command":"git status\r\nsecond"})", "git status"},
      {"read_file", R"({"path":"src/a.rs"})", "src/a.rs"},
      {"search_code", R"({"pattern":"fn main","glob":"*.rs"})", "/fn main/ in *.rs"},
      {"search_code", R"({"pattern":"x"})", "/x/"},
      {"start_process", R"({"command":"npm run dev\nmore"})", "npm run dev"},
      {"start_process", R"({"name":"web","command":"npm"})", "web"},
      {"process_output", R"({"id":3})", "#3"},
      {"stop_process", R"({})", "#null"},
      {"screenshot", R"({"region":[1,2,3,4]})", "region [1,2,3,4]"},
      {"screenshot", R"({})", "the screen"},
      {"look", R"({"find":"Save"})", "the front window, \"Save\""},
      {"act", R"({"action":"type","element":4,"text":"hi\nthere"})", "type [4] \"hi\""},
      {"act", R"({"action":"press","element":2})", "press [2]"},
      {"click", R"({"x":10,"y":20})", "left at 10, 20"},
      {"click", R"({"y":20,"button":"right"})", "right at null, 20"},
      {"move_mouse", R"({"x":1.5,"y":2})", "1.5, 2"},
      {"drag", R"({"from":[1,2],"to":[3,4]})", "[1,2] to [3,4]"},
      {"scroll", R"({"amount":-3,"x":5,"y":6})", "-3 at 5, 6"},
      {"type_text", R"({"text":"hello\nworld"})", "\"hello\""},
      {"press_keys", R"({"keys":"ctrl+s"})", "ctrl+s"},
      {"web_search", R"({"query":"rust"})", "rust"},
      {"open", R"({"target":"https://x.org"})", "https://x.org"},
      {"delegate", R"({"tasks":[{"title":"A"},{"brief":"no title"},{"title":"B"}]})", "A \u00b7 B"},
      {"delegate", R"({"tasks":"x"})", ""},
      {"remember", R"({"fact":"likes tea\nand cake"})", "likes tea"},
      {"forget", R"({"what":"tea"})", "tea"},
      {"save_skill", R"({"name":"deploy"})", "deploy"},
      {"draft_social_post", R"({"platform":"x","target":"launch"})", "x \u2192 launch"},
      {"schedule_wakeup", R"({"in_minutes":30,"every_minutes":60,"label":"check CI"})", "in 30 min, every 60 min: check CI"},
      {"schedule_wakeup", R"({"in_minutes":2.5,"prompt":"look\nagain"})", "in 2.5 min: look"},
      {"schedule_wakeup", R"({"at":"09:00","every_minutes":1.5,"prompt":"p"})", "at 09:00: p"},
      {"schedule_wakeup", R"({"prompt":"p"})", ": p"},
      {"cancel_wakeup", R"({"id":"w1"})", "w1"},
      {"link_webhook", R"({"source":"github"})", "github"},
      {"http_request", R"({"method":"post","url":"https://x"})", "POST https://x"},
      {"http_request", R"({"url":"https://x"})", "GET https://x"},
      {"notify_person", R"({"title":"Done"})", "Done"},
      {"email_person", R"({"subject":"Report"})", "Report"},
      {"web_fetch", R"({"url":"https://y"})", "https://y"},
      {"list_processes", R"({})", ""},
      {"read_file", R"([1])", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(agent::describe_call(c.name, Value::parse(c.input)), c.what) << c.name << c.input;
  // The first line of a command is also capped at 140 characters.
  EXPECT_EQ(agent::describe_call("run_shell", Value{{"command", std::string(200, 'c')}}), std::string(140, 'c'));
}

// ---- the gate ----

TEST(Gate, RefusalsInOrderOfTheChecks) {
  // Fields: the stop flag, the response's stop reason, the raw input text by call id, and the
  // mode. "bad" and "long" hold input that the check rejects, while "ok" has no entry and passes.
  std::atomic<bool> stop{false};
  agent::GateContext gate{&stop, "tool_use", {{"bad", "[1,2]"}, {"long", std::string(500, 'q')}}, Mode::Full};
  // Returns the first text of the refusal, or "passes" when the call may run.
  auto refusal = [&](std::string_view name, std::string_view id) {
    auto r = agent::check_tool_call(gate, name, id);
    return r ? r->first_text() : std::string("passes");
  };
  EXPECT_EQ(refusal("read_file", "ok"), "passes");
  EXPECT_EQ(refusal("read_file", "bad"), "The input wasn't valid JSON, so nothing ran. You sent: [1,2]");
  // The echoed input is cut to 400 characters.
  EXPECT_EQ(refusal("read_file", "long"), "The input wasn't valid JSON, so nothing ran. You sent: " + std::string(400, 'q'));
  // publish_it and the server tool web_search are both refused, even in Full control mode.
  EXPECT_EQ(refusal("publish_it", "ok"), "publish_it isn't available in Full control mode.");
  EXPECT_EQ(refusal("web_search", "ok"), "web_search isn't available in Full control mode.");
  gate.mode = Mode::Sandbox;
  EXPECT_EQ(refusal("write_file", "ok"), "write_file isn't available in Sandbox mode.");
  // Sandbox allows list_dir but refuses write_file.
  EXPECT_EQ(refusal("list_dir", "ok"), "passes");
  // The turn judges the input before the mode (a worker the other way round).
  EXPECT_EQ(refusal("write_file", "bad"), "The input wasn't valid JSON, so nothing ran. You sent: [1,2]");
  gate.mode = Mode::Chat;
  EXPECT_EQ(refusal("read_file", "ok"), "read_file isn't available in Chat mode.");
  // When the response stopped at max_tokens, a bad input gets the cut-off text instead of the JSON
  // text.
  gate.stop_reason = "max_tokens";
  EXPECT_EQ(refusal("read_file", "bad"),
            "Your output was cut off before this call's input was complete. Try again with smaller pieces.");
  // The stop flag is checked before anything else, so it wins even over a bad input.
  stop = true;
  EXPECT_EQ(refusal("read_file", "bad"), "Stopped by the person before this ran.");
}

// With CREW_GATE, the tool check comes first: screenshot is refused even with a cut-off, bad
// input. The cut-off check follows, then the JSON check. The mode is ignored, so write_file passes
// in Chat mode. The wording differs too: "in smaller pieces", and a colon before the echo, which
// is cut to 300 characters.
TEST(Gate, CrewWorkersRefusalsInTheirOwnWordsAndOrder) {
  std::atomic<bool> stop{true};  // a worker's gate does not look at the stop flag
  agent::GateContext gate{nullptr, "max_tokens", {{"bad", "[1,2]"}, {"long", std::string(500, 'q')}}, Mode::Chat,
                          &agent::CREW_GATE};
  const std::string cut_off =
      "Your output was cut off before this call's input was complete. Try again in smaller pieces.";
  struct Case {
    std::string_view stop_reason, name, id, refusal;
  };
  const std::string long_refusal = "The input wasn't valid JSON, so nothing ran: " + std::string(300, 'q');
  const Case cases[] = {
      {"max_tokens", "screenshot", "bad", "screenshot isn't available to crew workers."},
      {"max_tokens", "read_file", "bad", cut_off},
      {"tool_use", "read_file", "bad", "The input wasn't valid JSON, so nothing ran: [1,2]"},
      {"tool_use", "read_file", "long", long_refusal},
      {"tool_use", "web_search", "ok", "web_search isn't available to crew workers."},
      {"tool_use", "write_file", "ok", "passes"},  // the mode does not bind workers
      {"tool_use", "http_request", "ok", "passes"},
  };
  for (const Case& c : cases) {
    gate.stop_reason = c.stop_reason;
    auto r = agent::check_tool_call(gate, c.name, c.id);
    EXPECT_EQ(r ? r->first_text() : std::string("passes"), c.refusal) << c.name << " " << c.id;
  }
  gate.stop = &stop;  // given a flag, the same gate refuses once it is set
  EXPECT_EQ(agent::check_tool_call(gate, "read_file", "ok")->first_text(), "Stopped by the person before this ran.");
}

// One text fills the content block, the summary and the detail. The result is an error, is not
// captured, and adds no cost.
TEST(Gate, FailedCallResultCarriesTheTextEverywhere) {
  ToolResult r = agent::make_failed_call_result("nope");
  EXPECT_EQ(r.content, std::vector<Value>{Value::parse(R"({"type":"text","text":"nope"})")});
  EXPECT_EQ(r.summary, "nope");
  EXPECT_EQ(r.detail, "nope");
  EXPECT_TRUE(r.is_error);
  EXPECT_FALSE(r.capture);
  EXPECT_EQ(r.extra_usd, 0.0);
}

// ---- spend ----

TEST(Spend, MeterWarningsAtTheBudgetFractions) {
  // The tail depends on spend against the $0.50 budget. 0.34 (68%) adds nothing. 0.35 (70%) warns
  // that most of the budget is gone. From 0.5 on (100% and 150%), it says the budget is used up.
  const std::string head = "[Spend meter: this request has cost $";
  struct Case {
    double spend;
    std::string tail;
  } cases[] = {
      {0.34, ".]"},
      {0.35, ". Most of the budget is gone: start wrapping up.]"},
      {0.5, ". The budget is used up: stop exploring and polishing now, make only the fixes that matter, and report back.]"},
      {0.75, ". The budget is used up: stop exploring and polishing now, make only the fixes that matter, and report back.]"},
  };
  for (const Case& c : cases) {
    // The arguments are this request's spend, its budget, the thread's spend, the thread's size in
    // tokens and the model; 1000 tokens print as "1k".
    std::string meter = agent::spend_meter(c.spend, 0.5, 1.25, 1000, "claude-haiku-5-5");
    EXPECT_EQ(meter, fmt::format("{}{:.2f} of its $0.50 budget ($1.25 for the whole thread). Every further round "
                                 "re-reads the thread, now about 1k tokens, for about $0.02{}",
                                 head, c.spend, c.tail));
  }
  // The estimated cost of one more round grows with the thread's size and with the model. At 100k
  // tokens it is $0.02 on haiku, $0.03 on sonnet and $0.04 on opus; 120k tokens on haiku give
  // $0.03.
  EXPECT_NE(agent::spend_meter(0, 0.5, 0, 120'000, "claude-haiku-5-5").find("about 120k tokens, for about $0.03."),
            std::string::npos);
  EXPECT_NE(agent::spend_meter(0, 0.5, 0, 100'000, "claude-haiku-5-5").find("for about $0.02."), std::string::npos);
  EXPECT_NE(agent::spend_meter(0, 0.5, 0, 100'000, "claude-sonnet-5").find("for about $0.03."), std::string::npos);
  EXPECT_NE(agent::spend_meter(0, 0.5, 0, 100'000, "claude-opus-5").find("for about $0.04."), std::string::npos);
  // Amounts are shown to the cent, so 0.756 prints as 0.76.
  EXPECT_EQ(agent::pause_notice(0.756, 0.5), "Paused at $0.76, past this request's $0.50 budget. Reply to let it carry on.");
}

TEST(Spend, ThreadSpendEstimatesOlderThreadsAndLimitsHaveFloors) {
  // Without turns_usd, the spend is estimated from token counts: 1,000,000 input tokens give 4.00
  // and 100,000 output tokens give 2.00, plus extra_usd.
  Usage u;
  u.input = 1'000'000;
  u.output = 100'000;
  u.extra_usd = 0.5;
  EXPECT_DOUBLE_EQ(agent::thread_spend(u), 4.0 + 2.0 + 0.5);
  // Once turns_usd is set, it replaces the estimate: 1.0 plus the 0.5 extra.
  u.turns_usd = 1.0;
  EXPECT_DOUBLE_EQ(agent::thread_spend(u), 1.5);
  Usage none;
  // 500 input tokens on their own give exactly zero.
  none.input = 500;
  EXPECT_EQ(agent::thread_spend(none), 0.0);

  Settings s;
  s.budget_usd = 0.2;
  s.compact_at = 5000;
  // The turn budget has a floor of $0.50, and the condense limit has a floor of 20000 tokens.
  EXPECT_EQ(agent::turn_budget(s), 0.5);
  EXPECT_EQ(agent::condense_limit(s), 20000u);
  // NaN also falls back to 0.5.
  s.budget_usd = std::nan("");
  EXPECT_EQ(agent::turn_budget(s), 0.5);
  s.budget_usd = 3.0;
  s.compact_at = 90000;
  EXPECT_EQ(agent::turn_budget(s), 3.0);
  EXPECT_EQ(agent::condense_limit(s), 90000u);
}

// ---- the request body ----

Thread sample_thread() {
  // A fixed id, folder, date and memo keep the request and the system text the same on every run.
  Thread t;
  t.id = "1700000000000";
  t.workdir = "/work/site";
  t.today = "2026-12-01";
  t.memo = "What you remember: nothing yet. This is the start.";
  t.messages = {Value::parse(R"({"role":"user","content":[{"type":"text","text":"hi"}]})")};
  return t;
}

agent::HostFacts windows_host() {
  agent::HostFacts host;
  host.screen = {2560, 1440};
  host.home = "C:\\Users\\ana";
  host.texts = &os::WINDOWS_TEXTS;
  return host;
}

// Returns keys in the object's stored order, so the field order can be checked.
std::vector<std::string> keys_of(const Value& v) {
  std::vector<std::string> keys;
  for (auto& [k, _] : v.items()) keys.push_back(k);
  return keys;
}

// The body's fields come in a fixed order. Full control sends every table tool plus the server
// tools, the last of which matches server_tools for the model.
TEST(Request, BodyOfEachMode) {
  Thread t = sample_thread();
  Settings s;
  s.model = "claude-sonnet-5";
  s.effort = "high";
  Value full = agent::build_turn_request(t, s, windows_host());
  EXPECT_EQ(keys_of(full), (std::vector<std::string>{"model", "max_tokens", "stream", "system", "messages", "thinking",
                                                     "output_config", "cache_control", "fallbacks", "tools"}));
  EXPECT_EQ(full["max_tokens"], 64000);
  EXPECT_EQ(full["stream"], true);
  EXPECT_EQ(full["messages"], Value(t.messages));
  EXPECT_EQ(json::write_compact(full["thinking"]).value(),
            R"({"type":"adaptive","display":"summarized","block_binding":{"prefix_mismatch_behavior":"drop_block"}})");
  EXPECT_EQ(json::write_compact(full["output_config"]).value(), R"({"effort":"high"})");
  EXPECT_EQ(json::write_compact(full["cache_control"]).value(), R"({"type":"ephemeral"})");
  EXPECT_EQ(full["fallbacks"], "default");
  // Two more than the table: the server tools.
  EXPECT_EQ(full["tools"].size(), tools::TOOLS.size() + 2);
  EXPECT_EQ(full["tools"].back(), tools::server_tools(s.model).back());
  EXPECT_EQ(keys_of(full["system"][0]), (std::vector<std::string>{"type", "text"}));

  s.model = "claude-haiku-5-5";
  s.mode = Mode::Sandbox;
  Value sandbox = agent::build_turn_request(t, s, windows_host());
  // With haiku in Sandbox mode, the body has no fallbacks field.
  EXPECT_FALSE(sandbox.contains("fallbacks"));
  std::vector<std::string> names;
  for (const Value& tool : sandbox["tools"]) names.push_back(tool["name"]);
  std::vector<std::string> expected;
  // Sandbox keeps only the read-only table tools, in table order, then adds web_search and
  // web_fetch: 15 plus 2 makes 17.
  for (const ToolDef& row : tools::TOOLS)
    if (row.read_only) expected.push_back(std::string(row.name));
  expected.push_back("web_search");
  expected.push_back("web_fetch");
  EXPECT_EQ(names, expected);
  EXPECT_EQ(names.size(), 17u);
  // Each tool object is built by tool_object using the host's platform texts.
  EXPECT_EQ(sandbox["tools"][0], tools::tool_object(*tools::find_tool(names[0]), os::WINDOWS_TEXTS));

  s.mode = Mode::Chat;
  Value chat = agent::build_turn_request(t, s, windows_host());
  // Chat mode sends no tools, so cache_control is the last field.
  EXPECT_FALSE(chat.contains("tools"));
  EXPECT_EQ(keys_of(chat).back(), "cache_control");
}

// The system text is the instructions, then a block of facts about this computer, then the memo,
// then the webhooks line. With auto_hooks off, that line also asks for a one-line offer instead of
// a setup.
TEST(Request, SystemTextWithTheWindowsTexts) {
  Thread t = sample_thread();
  Settings s;
  s.auto_hooks = false;
  std::string text = agent::make_system_text(t, s, windows_host());
  std::string instructions = agent::instructions_text(os::WINDOWS_TEXTS);
  EXPECT_EQ(text, instructions +
                      "\n\nThis computer:\n- Windows, primary screen 2560\u00d71440.\n- Home folder: C:\\Users\\ana\n"
                      "- Working folder for this thread: /work/site\n- Today: 2026-12-01\n"
                      "- Mode: Full control. Every tool is available.\n\n"
                      "What you remember: nothing yet. This is the start.\n\n"
                      "Webhooks on your own: off. When you see something worth watching, offer it in one line "
                      "instead of setting it up.");

  s.auto_hooks = true;
  // An empty memo prints as "What you remember: nothing yet." without the sentence about the
  // start.
  t.memo.clear();
  text = agent::make_system_text(t, s, windows_host());
  std::string_view on_tail = "\n\nWebhooks on your own: on.";
  std::size_t memo_at = text.find("\n\nWhat you remember: nothing yet." + std::string(on_tail));
  ASSERT_NE(memo_at, std::string::npos);
  // With auto_hooks on, the webhooks section after the memo runs 519 bytes to the end.
  EXPECT_EQ(text.size() - memo_at - std::string_view("\n\nWhat you remember: nothing yet.").size(), 519u);

  // In Sandbox and Chat, the text ends at the memo and has no webhooks section at all.
  s.mode = Mode::Sandbox;
  EXPECT_TRUE(agent::make_system_text(t, s, windows_host())
                  .ends_with("- Mode: Sandbox. You can read files, list folders, list windows and take screenshots, "
                             "but nothing that changes anything. If the task needs more, say what you would do and "
                             "that it needs Full control.\n\nWhat you remember: nothing yet."));
  s.mode = Mode::Chat;
  EXPECT_TRUE(agent::make_system_text(t, s, windows_host())
                  .ends_with("- Mode: Chat. No tools; answer from what you know and what's in this conversation.\n\n"
                             "What you remember: nothing yet."));
}

// Each marker is searched for from where the previous one was found, so they must appear in this
// order.
TEST(Request, InstructionsCarryTheRulesInOrder) {
  std::string w = agent::instructions_text(os::WINDOWS_TEXTS);
  // Markers of the rules, in the order they must come.
  const char* markers[] = {
      "QELT", "dated memories", "\"Show QELT how\"", "Windows PC (\"QELT Desktop\")", "without searching",
      "native app on the person's Windows computer", "run PowerShell", "headless browser",
      "How you work:", "keep going until", "`open`", "`look`", "`act`", "`screenshot`", "`click`",
      "at the same time: ask for them together", "`delegate`", "up to four", "one fact per call", "never secrets",
      "`save_skill`", "`use_skill`", "read before", "`search_code`", "`find_files`", "`edit_file`", "`start_process`",
      "never `run_shell`", "`process_output`", "`capture_page`", "undo any file", "Fit the explanation",
      "ask once for all of it", "is their yes", "paying, buying, deleting, posting publicly", "`schedule_wakeup`",
      "`create_webhook`", "`notify_person`", "`email_person`", "Windows notifications", "Noticing what's worth",
      "Stripe, Shopify, Square", "One well-chosen webhook beats five", "never raise them twice",
      "Hooking services in end to end", "gh, stripe, vercel, netlify", "`link_webhook`", "`list_wakeups`",
      "Never show the person URLs or tokens", "Spending the person's money", "about 1,000 tokens each",
      "spend meter", "Markdown", "Designing interface:", "art director", "counts as failure",
      "dental practice and a skate shop", "Dark is not a default", "Colour:", "Type:", "Imagery", "`web_search`",
      "never copy a look", "DESIGN.md", "scale contrast", "prefers-reduced-motion", "GSAP", "`critique_design`",
      "Cut and Redo", "8 or more", "at least two reviews", "purple-blue gradient", "lorem ipsum", "(01, 02, \u00a7, N\u00b0)",
      "menu of options", "outranks"};
  std::size_t at = 0;
  for (const char* m : markers) {
    std::size_t found = w.find(m, at);
    ASSERT_NE(found, std::string::npos) << "missing or out of order: " << m;
    at = found;
  }
  EXPECT_GT(w.size(), 10'000u);

  // The other platform's instructions mention neither Windows nor PowerShell.
  std::string host = agent::instructions_text(os::LINUX_TEXTS);
  EXPECT_EQ(host.find("Windows"), std::string::npos);
  EXPECT_EQ(host.find("PowerShell"), std::string::npos);
}

// Home is USERPROFILE when that is set, and the platform's root folder when neither USERPROFILE
// nor HOME is set. The screen size comes from an installed reader, and otherwise is
// FALLBACK_SCREEN.
TEST(Request, HostFactsUseTheProfileElseTheRootFolder) {
  test::unset_env("DISPLAY");
  test::set_env("USERPROFILE", "/home/ana");
  EXPECT_EQ(agent::read_host_facts().home, "/home/ana");
  EXPECT_EQ(agent::read_host_facts().screen, os::FALLBACK_SCREEN);
  test::unset_env("USERPROFILE");
  test::unset_env("HOME");
  EXPECT_EQ(agent::read_host_facts().home, os::platform_texts().root_folder);
  os::install_screen_reader([] { return std::optional<os::ScreenSize>({800, 600}); });
  EXPECT_EQ(agent::read_host_facts().screen, (os::ScreenSize{800, 600}));
  // Clears the installed screen reader.
  os::install_screen_reader(nullptr);
}

// ---- condensing's pure pieces ----

TEST(Condensing, CutKeepsToolResultsWithTheirCalls) {
  auto msg = [](const char* j) { return Value::parse(j); };
  // These five messages end with a tool result. The cut is 3, the assistant call, so that result
  // stays with its call instead of being split from it.
  Messages m{msg(R"({"role":"user","content":[{"type":"text","text":"a"}]})"),
                       msg(R"({"role":"assistant","content":[{"type":"tool_use","id":"1","name":"x","input":{}}]})"),
                       msg(R"({"role":"user","content":[{"type":"tool_result","tool_use_id":"1","content":"r"}]})"),
                       msg(R"({"role":"assistant","content":[{"type":"tool_use","id":"2","name":"x","input":{}}]})"),
                       msg(R"({"role":"user","content":[{"type":"tool_result","tool_use_id":"2","content":"r"}]})")};
  EXPECT_EQ(agent::condense_cut(m), 3u);
  m.push_back(msg(R"({"role":"assistant","content":[{"type":"text","text":"ok"}]})"));
  m.push_back(msg(R"({"role":"user","content":[{"type":"text","text":"next"}]})"));
  // After an assistant reply and a new person message are added, the cut moves to 6, the new
  // message.
  EXPECT_EQ(agent::condense_cut(m), 6u);
  EXPECT_EQ(agent::condense_cut({}), 0u);
}

TEST(Condensing, TranscriptPieces) {
  // Four messages: plain user text; an assistant message mixing thinking, text, a server call, a
  // search result, a nameless tool call, a number and a block with a numeric type; a user message
  // of tool results, an image and a text; and content that is a number.
  Messages m{
      Value::parse(R"({"role":"user","content":"plain text"})"),
      Value::parse(R"({"role":"assistant","content":[{"type":"thinking","thinking":"t"},{"type":"text","text":"Sure."},)"
                   R"({"type":"server_tool_use","id":"s","name":"web_search","input":{"query":"q"}},)"
                   R"({"type":"web_search_tool_result","content":[]},{"type":"tool_use","id":"u","input":{}},7,{"type":5}]})"),
      Value::parse(R"({"role":"user","content":[)"
                   R"({"type":"tool_result","content":[{"type":"image"},{"type":"text","text":"one"},{"type":"image"},{"type":"text","text":"two"}],"is_error":true},)"
                   R"({"type":"tool_result","content":[{"type":"image"}]},)"
                   R"({"type":"tool_result","content":"plain"},{"type":"image"},{"type":"text","text":"[Spend meter: 1]"}]})"),
      Value::parse(R"({"role":"user","content":42})"),
  };
  // Thinking, the bare number and the numeric-type block leave nothing. A nameless call shows "?",
  // and search results show as "[web results]". A tool result lists its image count, then its
  // texts joined by line breaks, with "(error)" when is_error is set. A loose image shows as
  // "[image]", the text block follows "Context:", and numeric content adds nothing.
  EXPECT_EQ(agent::make_transcript(m, 4),
            "Person: plain text\n\nQELT: Sure.\n\nQELT used web_search with {\"query\":\"q\"}\n[web results]\n\n"
            "QELT used ? with {}\nResult (error): [2 images] one\ntwo\n\nResult: [1 image] \n\nResult: plain\n\n"
            "[image]\n\nContext: [Spend meter: 1]\n\n");
  // The count limits how many messages are rendered.
  EXPECT_EQ(agent::make_transcript(m, 1), "Person: plain text\n\n");
}

TEST(Condensing, CutMarksLongTexts) {
  std::string six(6000, 'a');
  // cut_chars counts characters: 6000 fit, and one more is cut off and counted. With a limit of 2,
  // one é is cut even though each é is two bytes.
  EXPECT_EQ(agent::cut_chars(six, 6000), six);
  EXPECT_EQ(agent::cut_chars(six + "b", 6000), six + " \u2026 [1 more characters]");
  EXPECT_EQ(agent::cut_chars("\u00e9\u00e9\u00e9", 2), "\u00e9\u00e9 \u2026 [1 more characters]");
}

TEST(Condensing, SystemTextNamesThePlatform) {
  std::string w = agent::condense_system_text(os::WINDOWS_TEXTS);
  // The Windows version names the platform and is 929 bytes long; the other platform's version
  // never mentions Windows.
  EXPECT_NE(w.find("an AI agent working on their Windows computer"), std::string::npos);
  EXPECT_EQ(w.size(), 929u);
  EXPECT_EQ(agent::condense_system_text(os::LINUX_TEXTS).find("Windows"), std::string::npos);
  EXPECT_TRUE(w.ends_with("No filler. Add nothing that is not in the transcript."));
}

}  // namespace
