// The texts of the conversation: wake notices, tool verbs and run phrases, argument and detail
// texts, the run sentence, the strip, the crew panel's lines and the money form.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "app/conversation_text.h"
#include "tools/dispatch/tool_table.h"

namespace qelt::app {
namespace {

// Each case pairs a wake text with the source label and preview split_wake_text must give. The
// label ends at ". The person" when that appears; otherwise it takes the whole rest of the text.
// The preview joins the body lines after the blank line with single spaces.
TEST(WakeText, SourcePreviewAndTheirEdges) {
  // The usual wakeup form: a bracketed header, a blank line, then the body that becomes the
  // preview.
  const std::string ordinary =
      "[Woken by a wakeup at 2026-12-01 09:30. The person may not be at the computer. Do what's useful, then stop.]\n\n"
      "Check the build";
  struct Case {
    std::string text;
    std::string source, preview;
  };
  // The cases cover these edges: a header with no blank line after it gives an empty preview; a
  // repeated "[Woken by " prefix yields only the label after the later one; five body lines keep
  // the first three; CRLF line ends leave no carriage returns in the preview.
  const Case cases[] = {
      {ordinary, "a wakeup at 2026-12-01 09:30", "Check the build"},
      // The e-mail form has no ". The person": all of the rest is the label.
      {"[Woken by email from Pat at 10:00. They're writing from email.]\n\nHi", "email from Pat at 10:00. They're writing from email.]\n\nHi",
       "Hi"},
      {"[Woken by a hook at 1:00. The person is away.] no blank line", "a hook at 1:00", ""},
      {"[Woken by [Woken by x at 2. The person]\n\nA\nB\nC\nD\nE", "x at 2", "A B C"},
      {"[Woken by y at 3. The person]\n\nfirst\r\nsecond\r\n", "y at 3", "first second"},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(is_wake_text(c.text));
    const WakeText w = split_wake_text(c.text);
    EXPECT_EQ(w.source, c.source) << c.text;
    EXPECT_EQ(w.preview, c.preview) << c.text;
  }
  // Recognition is case-sensitive and must start at the first character, so a lowercase prefix or
  // a leading space is not a wake text.
  EXPECT_FALSE(is_wake_text("[woken by x"));
  EXPECT_FALSE(is_wake_text(" [Woken by x"));
}

// Every tool the model can call, and the service's own tools, has the row word and run phrase the
// tables give it; other names fall to "Used" and "did a step".
TEST(ToolWords, EveryRegistryAndServerToolHasItsVerbAndPhrase) {
  struct Words {
    std::string verb, phrase_one, phrase_two;
  };
  // Several tools share one run phrase so the run sentence can merge them; list_dir, search_code
  // and find_files all count as places. "Run_shell" shows that lookup is case-sensitive and falls
  // back like any unknown name.
  const std::map<std::string, Words> expected = {
      {"run_shell", {"Ran", "ran a command", "ran 2 commands"}},
      {"read_file", {"Read", "read a file", "read 2 files"}},
      {"write_file", {"Wrote", "wrote a file", "wrote 2 files"}},
      {"edit_file", {"Edited", "edited a file", "edited 2 files"}},
      {"list_dir", {"Listed", "searched a folder", "searched 2 places"}},
      {"search_code", {"Searched", "searched a folder", "searched 2 places"}},
      {"find_files", {"Found", "searched a folder", "searched 2 places"}},
      {"start_process", {"Started", "started a process", "started 2 processes"}},
      {"process_output", {"Read output of", "checked a process", "checked 2 processes"}},
      {"list_processes", {"Listed processes", "checked a process", "checked 2 processes"}},
      {"stop_process", {"Stopped", "stopped a process", "stopped 2 processes"}},
      {"screenshot", {"Looked at", "looked at a screen", "looked at 2 screens"}},
      {"look", {"Read", "read a window", "read 2 windows"}},
      {"act", {"Used", "used a control", "used 2 controls"}},
      {"click", {"Clicked", "used a control", "used 2 controls"}},
      {"move_mouse", {"Pointed at", "used a control", "used 2 controls"}},
      {"drag", {"Dragged", "used a control", "used 2 controls"}},
      {"scroll", {"Scrolled", "used a control", "used 2 controls"}},
      {"type_text", {"Typed", "used a control", "used 2 controls"}},
      {"press_keys", {"Pressed", "used a control", "used 2 controls"}},
      {"list_windows", {"Listed windows", "switched a window", "switched 2 windows"}},
      {"focus_window", {"Switched to", "switched a window", "switched 2 windows"}},
      {"open", {"Opened", "opened a app", "opened 2 things"}},
      {"capture_page", {"Studied", "studied a page", "studied 2 pages"}},
      {"critique_design", {"Reviewed", "got a design review", "got 2 design reviews"}},
      {"delegate", {"Crew", "sent out a crew", "sent out 2 crews"}},
      {"remember", {"Remembered", "remembered a thing", "remembered 2 things"}},
      {"forget", {"Forgot", "did a step", "did 2 steps"}},
      {"recall", {"Recalled", "did a step", "did 2 steps"}},
      {"save_skill", {"Learned", "learned a skill", "learned 2 skills"}},
      {"use_skill", {"Followed", "followed a skill", "followed 2 skills"}},
      {"publish_skill", {"Used", "did a step", "did 2 steps"}},
      {"draft_social_post", {"Used", "did a step", "did 2 steps"}},
      {"schedule_wakeup", {"Scheduled", "scheduled a wakeup", "scheduled 2 wakeups"}},
      {"list_wakeups", {"Checked wakeups", "did a step", "did 2 steps"}},
      {"cancel_wakeup", {"Cancelled", "did a step", "did 2 steps"}},
      {"create_webhook", {"Made a webhook", "connected a service", "connected 2 services"}},
      {"link_webhook", {"Linked", "connected a service", "connected 2 services"}},
      {"http_request", {"Requested", "called a service", "called 2 services"}},
      {"notify_person", {"Notified you", "notified you", "notified you"}},
      {"email_person", {"Emailed you", "emailed you", "emailed you"}},
      {"recent_notifications", {"Read notifications", "did a step", "did 2 steps"}},
      {"web_search", {"Searched", "searched the web", "searched the web"}},
      {"web_fetch", {"Read", "read a web page", "read 2 web pages"}},
      {"code_execution", {"Ran code", "did a step", "did 2 steps"}},
      {"bash_code_execution", {"Ran code", "did a step", "did 2 steps"}},
      {"Run_shell", {"Used", "did a step", "did 2 steps"}},
      {"made_up", {"Used", "did a step", "did 2 steps"}},
  };
  // The names are every row of tools::TOOLS, then the four service-side tools, then two names with
  // no words of their own that exercise the fallback.
  std::vector<std::string> names;
  for (const ToolDef& row : tools::TOOLS) names.emplace_back(row.name);
  for (const char* server : {"web_search", "web_fetch", "code_execution", "bash_code_execution"}) names.emplace_back(server);
  names.emplace_back("Run_shell");
  names.emplace_back("made_up");
  for (const std::string& name : names) {
    auto it = expected.find(name);
    // ASSERT stops the test when a tool is added to tools::TOOLS without a row here, so this map
    // must grow with the table.
    ASSERT_NE(it, expected.end()) << "no words chosen for the tool " << name;
    EXPECT_EQ(tool_verb(name), it->second.verb) << name;
    // A one-element and a two-element span of the same name check the singular and plural phrase.
    // For phrases that carry no number, such as "notified you", the two forms are equal.
    const std::string_view one[] = {name};
    const std::string_view two[] = {name, name};
    EXPECT_EQ(run_sentence(one), it->second.phrase_one) << name;
    EXPECT_EQ(run_sentence(two), it->second.phrase_two) << name;
  }
}

// While running with no `what`, input over 200 bytes shows its length and input at or below 200
// shows a bare ellipsis. A non-empty `what` is shown whatever the input size. Done and Failed rows
// with no `what` show nothing.
TEST(ToolText, ArgumentTextWhileTheInputStreamsAndAfter) {
  struct Case {
    std::string what;
    ToolStatus status;
    std::size_t input_bytes;
    std::string expected;
  };
  const Case cases[] = {
      {"", ToolStatus::Running, 0, "…"},
      {"", ToolStatus::Running, 200, "…"},
      {"", ToolStatus::Running, 201, "201 characters…"},
      {"ls -la", ToolStatus::Running, 5000, "ls -la"},
      {"", ToolStatus::Done, 5000, ""},
      {"", ToolStatus::Failed, 10, ""},
  };
  for (const Case& c : cases) {
    item::Tool t;
    t.what = c.what;
    t.status = c.status;
    // The input is input_bytes copies of 'x', so only its length matters; for example, 201 bytes
    // give "201 characters…".
    t.input = std::string(c.input_bytes, 'x');
    EXPECT_EQ(argument_text(t), c.expected) << c.input_bytes;
  }
}

std::string numbered_lines(int n, const char* eol = "\n") {
  std::string s;
  for (int i = 1; i <= n; ++i) s += "line " + std::to_string(i) + eol;
  return s;
}

TEST(ToolText, DetailCutAtSixtyLinesAndTheInputWhenThereIsNoDetail) {
  item::Tool t;
  t.detail = numbered_lines(60);
  EXPECT_EQ(detail_text(t), t.detail) << "sixty lines are shown whole";
  // For 61 CRLF lines, the expected text is the first 60 lines with LF endings and the final
  // newline dropped, then "\n… 1 more lines" (61 − 60). So CRLF endings are normalised before the
  // cut.
  t.detail = numbered_lines(61, "\r\n");
  std::string cut = numbered_lines(60);
  cut.pop_back();
  EXPECT_EQ(detail_text(t), cut + "\n… 1 more lines");
  t.detail = numbered_lines(200);
  EXPECT_TRUE(detail_text(t).ends_with("line 60\n… 140 more lines"));
  // With an empty detail, the raw input string is shown unchanged.
  t.detail.clear();
  t.input = R"({"path":"a.txt"})";
  EXPECT_EQ(detail_text(t), t.input);
}

// Names are grouped by run phrase and each group is counted. Groups are listed by count, highest
// first, with ties kept in order of first appearance; at most three are shown and a fourth adds ",
// and more". For example, read×3, run×1, edit×2 gives "read 3 files, edited 2 files, ran a
// command". An empty list reads "thought it through".
TEST(RunSentence, TheExamples) {
  struct Case {
    std::vector<std::string_view> names;
    std::string expected;
  };
  const Case cases[] = {
      {{"run_shell"}, "ran a command"},
      {{"read_file", "read_file", "read_file", "run_shell", "edit_file", "edit_file"}, "read 3 files, edited 2 files, ran a command"},
      {{"read_file", "run_shell", "write_file", "list_dir"}, "read a file, ran a command, wrote a file, and more"},
      {{"email_person", "web_search"}, "emailed you, searched the web"},
      {{"list_dir", "list_dir", "find_files"}, "searched 3 places"},
      {{"open"}, "opened a app"},
      {{"open", "open"}, "opened 2 things"},
      {{"read_file", "look"}, "read a file, read a window"},
      {{}, "thought it through"},
  };
  for (const Case& c : cases) EXPECT_EQ(run_sentence(c.names), c.expected);
  // The flag picks the prefix: true gives "Working: " for a live run, false gives "Worked: ".
  EXPECT_EQ(run_line(false, "ran a command"), "Worked: ran a command");
  EXPECT_EQ(run_line(true, "thought it through"), "Working: thought it through");
}

// Past forty steps, `first` and `more` both equal n − 40, so 45 gives 5 and 5. At forty or fewer,
// both are zero.
TEST(RunStrip, AtMostFortySquaresAndTheRestCounted) {
  EXPECT_EQ(strip_of(0).more, 0u);
  EXPECT_EQ(strip_of(40).first, 0u);
  EXPECT_EQ(strip_of(40).more, 0u);
  EXPECT_EQ(strip_of(45).first, 5u);
  EXPECT_EQ(strip_of(45).more, 5u);
}

TEST(CrewPanelText, RecentEntriesTimesAndMoney) {
  // Times are in milliseconds, so a 65400 offset reads as 1:05.
  const std::uint64_t now = 1'800'000'000'000;
  auto entry = [](std::string title, crew::CrewState state, std::uint64_t started, std::uint64_t finished) {
    crew::CrewEntry e;
    e.title = std::move(title);
    e.state = state;
    e.started = started;
    e.finished = finished;
    return e;
  };
  // recent_entries keeps running entries and those finished less than 120000 ms before now. "just
  // in", 119900 ms ago, stays; "gone", exactly 120000 ms ago, drops; a finish stamp later than now
  // also stays.
  const std::vector<crew::CrewEntry> rows = {
      entry("running", crew::CrewState::Running, now - 5000, 0),
      entry("just in", crew::CrewState::Done, now - 200000, now - 119900),
      entry("gone", crew::CrewState::Done, now - 200000, now - 120000),
      entry("stopped later", crew::CrewState::Stopped, now - 1000, now + 5000),
  };
  std::vector<std::string> titles;
  for (const auto& e : recent_entries(rows, now)) titles.push_back(e.title);
  EXPECT_EQ(titles, (std::vector<std::string>{"running", "just in", "stopped later"}));

  // A running entry measures to now: 65400 ms shows 1:05, with the partial second dropped. The
  // activity is lowercased and the call count reads as steps.
  crew::CrewEntry e = entry("w", crew::CrewState::Running, now - 65400, 0);
  e.activity = "Reading Files";
  e.calls = 7;
  e.spend = 0.004;
  EXPECT_EQ(crew_line(e, now), "reading files · 7 steps · 1:05 · $0.004");
  // A stopped entry reads "done" and its time is finished − started: 3000 ms shows 0:03, not the
  // time until now.
  e.state = crew::CrewState::Stopped;
  e.finished = now - 65400 + 3000;
  e.spend = 0.25;
  EXPECT_EQ(crew_line(e, now), "done · 7 steps · 0:03 · $0.25");
  e.finished = e.started - 10;  // a clock that went back counts as no time
  EXPECT_EQ(crew_line(e, now), "done · 7 steps · 0:00 · $0.25");
  // Amounts below a cent keep three decimals ($0.004, $0.000); a cent or more keeps two ($0.01,
  // $0.25, $12.50).
  EXPECT_EQ(money_text(0.0), "$0.000");
  EXPECT_EQ(money_text(0.01), "$0.01");
  EXPECT_EQ(money_text(12.5), "$12.50");
}

}  // namespace
}  // namespace qelt::app
