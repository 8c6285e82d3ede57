// The tool table is the one place a tool is described: filling a pending arm or adding a tool
// is one row, and the dispatcher, the mode gate, the parallel-safe set, the activity label and
// the crew's list and phrase all follow from it.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "support/sandbox.h"
#include "tools/dispatch/tool_table.h"
#include "tools/dispatch/tools.h"

namespace qelt::tools {
namespace {

ToolResult filled_screenshot(const Call& call) {
  return ToolResult::ok("filled", fmt::format("{} for {}", call.name, call.thread.value_or("no thread")));
}

ToolResult check_mail(const Call& call) {
  auto box = arg_string(call.input, "box");
  if (!box) return box.error();
  return ToolResult::ok("3 new", fmt::format("3 new in {}", *box));
}

json::Value check_mail_schema(const os::PlatformTexts&) {
  return json::Value{{"type", "object"}, {"properties", {{"box", {{"type", "string"}}}}}};
}

// The program's rows with `row` in place of the row of its name, or appended.
std::vector<ToolDef> rows_with(const ToolDef& row) {
  std::vector<ToolDef> rows(TOOLS.begin(), TOOLS.end());
  auto it = std::find_if(rows.begin(), rows.end(), [&](const ToolDef& r) { return r.name == row.name; });
  if (it != rows.end())
    *it = row;
  else
    rows.push_back(row);
  return rows;
}

std::vector<std::string> names(const json::Value& tools) {
  std::vector<std::string> out;
  for (const auto& t : tools) out.push_back(t["name"]);
  return out;
}

class Registries : public test::DataDirTest {
 protected:
  ToolResult run(const Registry& reg, std::string_view name, std::string_view input,
                 std::optional<std::string> thread = std::nullopt) {
    json::Value in = json::parse(input).value();
    return reg.run(Call{name, in, work, stop, std::move(thread)});
  }
  std::filesystem::path work = "/work";
  std::atomic<bool> stop{false};
};

TEST_F(Registries, FillingAPendingArmIsOneRow) {
  ToolDef row = *find_tool("screenshot");
  row.arm = filled_screenshot;
  const std::vector<ToolDef> rows = rows_with(row);
  const Registry reg(rows, SERVER_TOOLS);

  // The dispatcher runs the new arm, with the call's thread.
  ToolResult r = run(reg, "screenshot", "{}", "1764576000000");
  EXPECT_FALSE(r.is_error);
  EXPECT_EQ(r.summary, "filled");
  EXPECT_EQ(r.first_text(), "screenshot for 1764576000000");

  // Everything else the row says is unchanged: the gate, the set, the label, the crew, the
  // request's tools byte for byte.
  EXPECT_TRUE(reg.allows(Mode::Sandbox, "screenshot"));
  EXPECT_FALSE(reg.allows(Mode::Chat, "screenshot"));
  EXPECT_FALSE(reg.is_parallel_safe("screenshot"));
  EXPECT_EQ(reg.activity("screenshot"), "Looking at the screen");
  EXPECT_EQ(reg.crew_phrase("screenshot"), "Working");
  EXPECT_TRUE(std::ranges::equal(reg.crew_tools(), registry().crew_tools()));
  const json::Value server = server_tools("claude-opus-5");
  for (Mode mode : {Mode::Full, Mode::Sandbox, Mode::Chat})
    EXPECT_EQ(reg.definitions(mode, server, os::WINDOWS_TEXTS), registry().definitions(mode, server, os::WINDOWS_TEXTS));
}

TEST_F(Registries, ANewToolIsOneRow) {
  const ToolDef row{.name = "check_mail",
                    .description = [](const os::PlatformTexts&) { return std::string("Count new mail in a box."); },
                    .schema = check_mail_schema,
                    .read_only = true,
                    .arm = check_mail,
                    .parallel_safe = true,
                    .activity = "Reading mail",
                    .crew = true,
                    .crew_phrase = "Checking mail"};
  const std::vector<ToolDef> rows = rows_with(row);
  const Registry reg(rows, SERVER_TOOLS);

  // Dispatcher: the new registry runs it, reading its arguments; the program's does not know it.
  EXPECT_EQ(run(reg, "check_mail", R"({"box":"inbox"})").first_text(), "3 new in inbox");
  EXPECT_EQ(run(reg, "check_mail", "{}").first_text(), "Missing or invalid `box` (a string is required).");
  EXPECT_EQ(run(registry(), "check_mail", "{}").first_text(), "There's no tool called check_mail.");

  // Gate: a read-only row passes in Full and Sandbox, nothing passes in Chat.
  EXPECT_TRUE(reg.allows(Mode::Full, "check_mail"));
  EXPECT_TRUE(reg.allows(Mode::Sandbox, "check_mail"));
  EXPECT_FALSE(reg.allows(Mode::Chat, "check_mail"));
  EXPECT_FALSE(registry().allows(Mode::Full, "check_mail"));

  // The request's tools: last of the table, before the server tools, in Full and Sandbox.
  const json::Value server = server_tools("claude-opus-5");
  json::Value full = reg.definitions(Mode::Full, server, os::WINDOWS_TEXTS);
  ASSERT_EQ(full.size(), TOOLS.size() + 3);
  EXPECT_EQ(full[TOOLS.size()],
            (json::Value{{"name", "check_mail"},
                         {"description", "Count new mail in a box."},
                         {"input_schema", check_mail_schema(os::WINDOWS_TEXTS)},
                         {"eager_input_streaming", true}}));
  EXPECT_EQ(names(reg.definitions(Mode::Sandbox, server, os::WINDOWS_TEXTS)).at(15), "check_mail");
  EXPECT_TRUE(reg.definitions(Mode::Chat, json::Value::array(), os::WINDOWS_TEXTS).empty());

  // Parallel-safe set, activity label, crew list and phrase.
  EXPECT_TRUE(reg.is_parallel_safe("check_mail"));
  EXPECT_FALSE(registry().is_parallel_safe("check_mail"));
  EXPECT_EQ(reg.activity("check_mail"), "Reading mail");
  EXPECT_EQ(registry().activity("check_mail"), "Working");
  ASSERT_EQ(reg.crew_tools().size(), registry().crew_tools().size() + 1);
  EXPECT_EQ(reg.crew_tools().back(), "check_mail");
  EXPECT_EQ(names(reg.crew_definitions(reg.crew_tools(), json::Value::array(), os::WINDOWS_TEXTS)).back(), "check_mail");
  EXPECT_EQ(reg.crew_phrase("check_mail"), "Checking mail");
}

// The program's lists as the rows give them.
TEST(Registry, ProgramListsComeFromTheRows) {
  const Registry& reg = registry();
  std::vector<std::string_view> crew(reg.crew_tools().begin(), reg.crew_tools().end());
  EXPECT_EQ(crew, (std::vector<std::string_view>{"run_shell", "read_file", "write_file", "edit_file", "list_dir",
                                                 "search_code", "find_files", "start_process", "process_output",
                                                 "list_processes", "stop_process", "capture_page", "recall",
                                                 "http_request"}));
  // Server tools are named on the activity line and crew rows but never dispatched.
  EXPECT_EQ(reg.activity("web_search"), "Searching the web");
  EXPECT_EQ(reg.activity("code_execution"), "Running code");
  EXPECT_EQ(reg.crew_phrase("code_execution"), "Working");
  EXPECT_EQ(reg.find("web_search"), nullptr);
  EXPECT_FALSE(reg.allows(Mode::Full, "web_search"));
  for (const ToolDef& row : reg.rows()) {
    EXPECT_NE(row.arm, nullptr) << row.name;
    EXPECT_FALSE(row.activity.empty()) << row.name;
    EXPECT_TRUE(row.crew || row.crew_phrase == "Working") << row.name;
  }
}

}  // namespace
}  // namespace qelt::tools
