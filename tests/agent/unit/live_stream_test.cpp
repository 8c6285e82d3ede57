// The live display: streamed events becoming display items and activity lines.
#include "agent/live_stream.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace {

using namespace qelt;
using claude::BlockStart;
using json::Value;

// Every event goes to thread "42" with window handle 9. The wake hook checks that handle and
// counts its calls, and activities records shared.activity after each block start.
class Live : public ::testing::Test {
 protected:
  void SetUp() override {
    Thread t;
    t.id = "42";
    shared.threads.push_back(t);
    agent::install_wake([this](agent::WindowHandle w) {
      EXPECT_EQ(w, 9u);
      ++wakes;
    });
  }
  // The wake hook is global and captures this fixture, so it is cleared before the fixture is
  // destroyed.
  void TearDown() override { agent::install_wake(nullptr); }

  // Builds a BlockStart from the block's JSON. The type defaults to empty, and name and id are set
  // only when the JSON has them.
  void start(std::uint64_t index, const std::string& block_json) {
    Value block = Value::parse(block_json);
    BlockStart s;
    s.index = index;
    s.type = block.value("type", "");
    if (block.contains("name")) s.name = block["name"].get<std::string>();
    if (block.contains("id")) s.id = block["id"].get<std::string>();
    // This points at the local block, which stays valid only during the send call below.
    s.block = &block;
    send(s);
    activities.push_back(shared.activity);
  }
  void send(const claude::StreamEvent& e) { agent::apply_stream_event(shared, "42", blocks, 9, e); }
  Items& items() { return shared.threads[0].items; }
  // std::get throws if item i is not a Tool row, and at throws if there is no item i.
  const item::Tool& tool(std::size_t i) { return std::get<item::Tool>(*items().at(i)); }

  agent::SharedState shared;
  // Maps a stream block index to the display item it feeds; block starts fill it.
  agent::BlockMap blocks;
  int wakes = 0;
  std::vector<std::string> activities;
};

// Eleven events are sent: three starts and eight deltas or stops. Each one wakes the window once
// and raises the version by one. That includes the deltas whose type does not match their block,
// and the final stop.
TEST_F(Live, ThinkingTextAndToolRowsGrowAsTheyStream) {
  start(0, R"({"type":"thinking","thinking":""})");
  send(claude::ThinkingDelta{0, "Let me "});
  send(claude::ThinkingDelta{0, "see."});
  start(1, R"({"type":"text","text":""})");
  send(claude::TextDelta{1, "Checking."});
  start(2, R"({"type":"tool_use","id":"t1","name":"run_shell","input":{}})");
  send(claude::InputDelta{2, "{\"command\":"});
  send(claude::InputDelta{2, "\"ls\"}"});
  // A text delta aimed at a tool row and an input delta aimed at a text item change nothing.
  send(claude::TextDelta{2, "not for a tool row"});
  send(claude::InputDelta{1, "not for a text"});
  send(claude::BlockStop{});

  ASSERT_EQ(items().size(), 3u);
  EXPECT_EQ(items()[0], Item(item::Thinking{"Let me see."}));
  EXPECT_EQ(items()[1], Item(item::Text{"Checking."}));
  // Input deltas are joined into the row's raw input text, and the row stays Running.
  EXPECT_EQ(tool(2), (item::Tool{"t1", "run_shell", "", ToolStatus::Running, "", "", "{\"command\":\"ls\"}"}));
  // The activity line comes from the block type: thinking gives "Thinking", text gives "Writing",
  // and a tool gives "Preparing" followed by its name with underscores shown as spaces.
  EXPECT_EQ(activities, (std::vector<std::string>{"Thinking", "Writing", "Preparing run shell"}));
  EXPECT_EQ(shared.activity, "Preparing run shell");  // deltas leave the line alone
  EXPECT_EQ(wakes, 11);
  EXPECT_EQ(shared.version, 11u);
}

// A tool block without a name gets "Preparing a tool". An unknown block type sets "Writing" but
// adds no item.
TEST_F(Live, UnnamedToolAndUnknownBlocks) {
  start(0, R"({"type":"tool_use","id":"t1"})");
  start(1, R"({"type":"redacted_thinking","data":"x"})");
  EXPECT_EQ(activities, (std::vector<std::string>{"Preparing a tool", "Writing"}));
  ASSERT_EQ(items().size(), 1u);
  EXPECT_EQ(tool(0).name, "");
  // Deltas for blocks without items, and beyond the map, change nothing but still wake.
  send(claude::TextDelta{1, "x"});
  send(claude::TextDelta{3, "x"});
  EXPECT_EQ(items().size(), 1u);
  // Four wakes in all: two starts and two deltas.
  EXPECT_EQ(wakes, 4);
}

// A result block finds its row by tool_use_id and fills in status, summary and detail. A search
// lists each title with its URL indented below. A fetch shows its title cut to 60 characters, with
// the URL as detail, or "fetched" and no detail when the URL is not a string. An error shows its
// error_code with underscores as spaces, or "error" when there is none.
TEST_F(Live, ServerToolResultsFillTheirRows) {
  start(0, R"({"type":"server_tool_use","id":"s1","name":"web_search","input":{}})");
  std::string results;
  // Builds five result objects joined by commas; the doubled braces are literal braces in fmt.
  for (int i = 0; i < 5; ++i) results += fmt::format(R"({}{{"title":"T{}","url":"https://e/{}"}})", i ? "," : "", i, i);
  start(1, fmt::format(R"({{"type":"web_search_tool_result","tool_use_id":"s1","content":[{}]}})", results));
  EXPECT_EQ(activities, (std::vector<std::string>{"Searching the web", "Reading results"}));
  ASSERT_EQ(items().size(), 1u);
  EXPECT_EQ(tool(0).status, ToolStatus::Done);
  EXPECT_EQ(tool(0).summary, "5 results");
  EXPECT_EQ(tool(0).detail, "T0\n  https://e/0\nT1\n  https://e/1\nT2\n  https://e/2\nT3\n  https://e/3\nT4\n  https://e/4");

  std::string title(80, 't');
  start(2, R"({"type":"server_tool_use","id":"f1","name":"web_fetch"})");
  start(3, fmt::format(R"({{"type":"web_fetch_tool_result","tool_use_id":"f1","content":{{"url":"https://p","content":{{"title":"{}"}}}}}})", title));
  EXPECT_EQ(tool(1).summary, std::string(60, 't'));
  EXPECT_EQ(tool(1).detail, "https://p");

  start(4, R"({"type":"server_tool_use","id":"f2","name":"web_fetch"})");
  start(5, R"({"type":"web_fetch_tool_result","tool_use_id":"f2","content":{"url":7}})");
  EXPECT_EQ(tool(2).summary, "fetched");
  EXPECT_EQ(tool(2).detail, "");

  start(6, R"({"type":"server_tool_use","id":"e1","name":"web_search"})");
  start(7, R"({"type":"web_search_tool_result","tool_use_id":"e1","content":{"type":"web_search_tool_result_error","error_code":"max_uses_exceeded"}})");
  EXPECT_EQ(tool(3).status, ToolStatus::Failed);
  EXPECT_EQ(tool(3).summary, "max uses exceeded");
  EXPECT_EQ(tool(3).detail, "max uses exceeded");

  start(8, R"({"type":"server_tool_use","id":"e2","name":"code_execution"})");
  start(9, R"({"type":"code_execution_tool_result","tool_use_id":"e2","content":{"type":"some_error"}})");
  EXPECT_EQ(tool(4).summary, "error");
  // Starts are numbered from 0 and each adds one activity, so entry 8 belongs to the
  // code_execution start.
  EXPECT_EQ(activities[8], "Running code");

  // A second result for s1 whose content is not a list rewrites that row as "0 results" with no
  // detail.
  start(10, R"({"type":"web_search_tool_result","tool_use_id":"s1","content":{"type":"other"}})");
  EXPECT_EQ(tool(0).summary, "0 results");
  EXPECT_EQ(tool(0).detail, "");
}

// When the thread id is no longer in the list, the event is dropped before any change: no wake, no
// version bump and no activity.
TEST_F(Live, EventsForADeletedThreadAreDropped) {
  shared.threads.clear();
  start(0, R"({"type":"text","text":""})");
  send(claude::TextDelta{0, "x"});
  EXPECT_EQ(wakes, 0);
  EXPECT_EQ(shared.version, 0u);
  EXPECT_EQ(shared.activity, "");
}

// Only names in the table get their own label. Anything else gets "Working", including an empty
// name and one that differs only in case.
TEST(LabelActivity, ExactNamesOnly) {
  struct Case {
    const char* name;
    const char* label;
  } cases[] = {{"run_shell", "Running a command"},   {"edit_file", "Writing a file"},
               {"find_files", "Searching the code"}, {"list_processes", "Reading output"},
               {"scroll", "Using the mouse"},        {"press_keys", "Typing"},
               {"list_windows", "Switching windows"}, {"use_skill", "Recalling"},
               {"list_wakeups", "Setting a wakeup"},  {"email_person", "Emailing you"},
               {"web_fetch", "Reading a page"},       {"delegate", "Crew at work"},
               {"publish_skill", "Working"},          {"Run_shell", "Working"},
               {"", "Working"}};
  for (const Case& c : cases) EXPECT_EQ(agent::label_activity(c.name), c.label) << c.name;
}

}  // namespace
