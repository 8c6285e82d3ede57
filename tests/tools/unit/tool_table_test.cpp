/*
 * Checks the JSON tool list that the dispatch layer builds for each mode, crew allow-list, model
 * and platform text set. A golden file of compact JSON lines, one per tool object, holds the
 * expected Full mode output for Windows texts. Full mode is compared against it in order and byte
 * for byte. Sandbox and crew output is checked against it only by set membership. Further tests
 * pin shared schema builders, case-sensitive model and name matching, raw UTF-8 in descriptions,
 * and the Linux wording.
 */
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "os/platform_text.h"
#include "tools/dispatch/tool_table.h"

namespace qelt::tools {
namespace {

// The included file must expand to a string expression alone, because the semicolon that ends this
// definition sits after the include.
const std::string GOLDEN_FULL =
#include "tools/unit/golden_full_windows.inc"
    ;

// Splits on newlines and drops empty lines, so a trailing newline or blank separator lines never
// count as extra objects.
std::vector<std::string> golden_lines() {
  std::vector<std::string> out;
  std::istringstream in(GOLDEN_FULL);
  std::string line;
  while (std::getline(in, line))
    if (!line.empty()) out.push_back(line);
  return out;
}

// Single-line serialization makes every comparison below a plain string equality, so key order and
// escaping are tested too.
std::string compact(const json::Value& v) { return json::write_compact(v).value(); }

// Keeps the table order, so the tests compare sequence as well as membership.
std::vector<std::string> names(const json::Value& tools) {
  std::vector<std::string> out;
  for (const auto& t : tools) out.push_back(t["name"].get<std::string>());
  return out;
}

TEST(ToolTable, FullModeMatchesTheGoldenObjectsByteForByte) {
  json::Value tools = tool_definitions(Mode::Full, server_tools("claude-sonnet-5"), os::WINDOWS_TEXTS);
  std::vector<std::string> want = golden_lines();
  // Both size checks are fatal, so the loop below never indexes past either list.
  ASSERT_EQ(tools.size(), 44u);
  ASSERT_EQ(want.size(), 44u);
  for (std::size_t i = 0; i < want.size(); ++i) EXPECT_EQ(compact(tools[i]), want[i]) << "object " << i;
}

// The 17 names are the 15 read-only rows plus the two server tools. The server tools for this
// model match Full mode's, so the golden-set check covers them as well.
TEST(ToolTable, SandboxOffersTheReadOnlyRowsInTableOrder) {
  json::Value tools = tool_definitions(Mode::Sandbox, server_tools("claude-sonnet-5"), os::WINDOWS_TEXTS);
  const std::vector<std::string> want = {
      "read_file",   "list_dir",        "search_code", "find_files", "process_output", "list_processes",
      "screenshot",  "look",            "list_windows", "capture_page", "critique_design", "recall",
      "use_skill",   "list_wakeups",    "recent_notifications", "web_search", "web_fetch"};
  EXPECT_EQ(names(tools), want);
  // Each object is the same as in Full mode.
  const std::vector<std::string> lines = golden_lines();
  std::set<std::string> golden(lines.begin(), lines.end());
  for (const auto& t : tools) EXPECT_TRUE(golden.count(compact(t))) << t["name"];
  // Any mode value other than 0 and 2 offers the read-only rows too.
  EXPECT_EQ(tool_definitions(static_cast<Mode>(7), json::Value::array(), os::WINDOWS_TEXTS).size(), 15u);
}

// Chat gets an empty list even when server tools would be passed in.
TEST(ToolTable, ChatOffersNothing) {
  EXPECT_TRUE(tool_definitions(Mode::Chat, json::Value::array(), os::WINDOWS_TEXTS).empty());
}

// Haiku's server tools use older type versions than the golden file. So only the first 14 objects,
// the table rows, are looked up in the golden set, and the last two are compared literally.
TEST(ToolTable, CrewListFollowsTheTableOrderNotTheAllowList) {
  json::Value tools = crew_tool_definitions(crew_tools(), server_tools("claude-haiku-5-5"), os::WINDOWS_TEXTS);
  const std::vector<std::string> want = {"run_shell",     "read_file",      "write_file",     "edit_file",
                                         "list_dir",      "search_code",    "find_files",     "start_process",
                                         "process_output", "list_processes", "stop_process",   "capture_page",
                                         "recall",        "http_request",   "web_search",     "web_fetch"};
  EXPECT_EQ(names(tools), want);
  const std::vector<std::string> lines = golden_lines();
  std::set<std::string> golden(lines.begin(), lines.end());
  for (std::size_t i = 0; i < 14; ++i) EXPECT_TRUE(golden.count(compact(tools[i]))) << tools[i]["name"];
  EXPECT_EQ(compact(tools[14]), R"({"type":"web_search_20250305","name":"web_search"})");
  EXPECT_EQ(compact(tools[15]), R"({"type":"web_fetch_20250910","name":"web_fetch"})");
  // A name must match whole: a prefix or another case selects nothing.
  const std::string_view odd[] = {"read_fil", "READ_FILE", "read_file "};
  // Called without a text set here; only the count matters, and it must be zero.
  EXPECT_EQ(crew_tool_definitions(odd, json::Value::array()).size(), 0u);
}

// Haiku gets the 20250305 search and 20250910 fetch types, while Opus gets 20260209 for both.
// "Claude-HAIKU" falls through to the newer types because matching is case-sensitive.
TEST(ToolTable, ServerToolsDependOnTheModel) {
  EXPECT_EQ(compact(server_tools("claude-haiku-5-5")),
            R"([{"type":"web_search_20250305","name":"web_search"},{"type":"web_fetch_20250910","name":"web_fetch"}])");
  EXPECT_EQ(compact(server_tools("claude-opus-5")),
            R"([{"type":"web_search_20260209","name":"web_search"},{"type":"web_fetch_20260209","name":"web_fetch"}])");
  // Case-sensitive.
  EXPECT_EQ(server_tools("Claude-HAIKU")[0]["type"], "web_search_20260209");
}

TEST(ToolTable, RowsAndSharedBuilders) {
  int read_only = 0;
  std::set<std::string_view> seen;
  // Each row must have a unique name and a schema that builds the same way twice. Its tool object
  // must also keep exactly these four keys in this insertion order.
  for (const ToolDef& row : TOOLS) {
    read_only += row.read_only;
    EXPECT_TRUE(seen.insert(row.name).second) << row.name;
    // Every build gives an equal, fresh schema.
    EXPECT_EQ(row.schema(os::WINDOWS_TEXTS), row.schema(os::WINDOWS_TEXTS));
    json::Value obj = tool_object(row, os::WINDOWS_TEXTS);
    std::vector<std::string> keys;
    for (auto it = obj.begin(); it != obj.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"name", "description", "input_schema", "eager_input_streaming"}));
  }
  // The same count of 15 appears for an unknown mode value in the sandbox test.
  EXPECT_EQ(read_only, 15);
  // find_tool returns a row pointer, or nullptr for an unknown name, as the last check shows.
  auto schema = [](std::string_view n) { return compact(find_tool(n)->schema(os::WINDOWS_TEXTS)); };
  // The three no-argument tools share one empty-properties schema, and focus_window and recall
  // share the single required "query" schema.
  EXPECT_EQ(schema("list_processes"), R"({"type":"object","properties":{}})");
  EXPECT_EQ(schema("list_windows"), schema("list_processes"));
  EXPECT_EQ(schema("list_wakeups"), schema("list_processes"));
  EXPECT_EQ(schema("focus_window"), R"({"type":"object","properties":{"query":{"type":"string"}},"required":["query"]})");
  EXPECT_EQ(schema("recall"), schema("focus_window"));
  EXPECT_EQ(find_tool("nope"), nullptr);
}

TEST(ToolTable, RawUtf8StaysUnescaped) {
  auto desc = [](std::string_view n) { return compact(json::Value(find_tool(n)->description(os::WINDOWS_TEXTS))); };
  EXPECT_NE(desc("capture_page").find("at 1440\xC3\x97" "900 going down"), std::string::npos);
  EXPECT_NE(desc("draft_social_post").find("for review \xE2\x80\x94 never auto-posts"), std::string::npos);
  // The quotes and the path backslash in the remember text must appear in their JSON-escaped form.
  EXPECT_NE(desc("remember").find(R"(\"Keeps code projects in D:\\code.\")"), std::string::npos);
  EXPECT_EQ(compact(find_tool("http_request")->schema(os::WINDOWS_TEXTS)),
            R"({"type":"object","properties":{"url":{"type":"string"},"method":{"type":"string","description":"GET by default."},)"
            R"("headers":{"type":"object","additionalProperties":{"type":"string"}},"body":{"type":"string","description":)"
            R"("Sent as is; set content-type in headers (JSON bodies get application/json by default)."}},"required":["url"]})");
  EXPECT_EQ(compact(find_tool("screenshot")->schema(os::WINDOWS_TEXTS)),
            R"({"type":"object","properties":{"region":{"type":"array","items":{"type":"integer"},)"
            R"("description":"[x, y, width, height] in screen pixels, optional."}}})");
}

// The search literal for the path is the JSON-escaped form, since the check runs on serialized
// objects.
TEST(ToolTable, LinuxTextsSpeakOfThisComputer) {
  json::Value tools = tool_definitions(Mode::Full, json::Value::array(), os::LINUX_TEXTS);
  for (const auto& t : tools) {
    std::string s = compact(t);
    for (const char* w : {"PowerShell", "Windows", "Select-String", "Start-Process", "D:\\\\code"})
      EXPECT_EQ(s.find(w), std::string::npos) << t["name"] << " says " << w;
  }
  EXPECT_EQ(find_tool("run_shell")->description(os::LINUX_TEXTS),
            "Run a bash command on this Linux computer and get its output (stdout and stderr together). Use it for "
            "git, builds, package managers, tests, searching code (rg), and anything else a terminal does. Each call "
            "is a fresh bash; pass `cwd` instead of using cd. Long-running servers should be started with nohup so "
            "the call returns.");
  EXPECT_EQ(find_tool("run_shell")->schema(os::LINUX_TEXTS)["properties"]["command"]["description"],
            "The bash command.");
  EXPECT_EQ(find_tool("recent_notifications")->description(os::LINUX_TEXTS),
            "Read the latest desktop notifications on this computer (app, text, time), newest first.");
}

}  // namespace
}  // namespace qelt::tools
