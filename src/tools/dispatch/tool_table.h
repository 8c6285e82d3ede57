// The table of every tool the model can call, one row per tool, and everything derived from it:
// the tool lists of a request, the mode gate, the dispatch by name, the parallel-safe set, the
// activity labels and the crew's tools and phrases.
#pragma once

#include "model/account.h"

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "os/platform_text.h"
#include "state/settings.h"
#include "tools/dispatch/arms.h"

namespace qelt {

// One row of the tool table: everything the program knows of one tool. The request's tool
// lists, the mode gate, the dispatcher, the parallel-safe set, the activity line and the crew's
// tools and phrases are all read from the rows, so a tool is added or its arm filled in one row.
// The description and the schema are built from the platform texts, so tests can check the
// Windows wording while the program uses the host's.
struct ToolDef {
  std::string_view name;
  std::string (*description)(const os::PlatformTexts&);
  json::Value (*schema)(const os::PlatformTexts&);  // a fresh object on every call
  bool read_only = false;                           // offered and allowed in Sandbox mode
  tools::Arm arm = nullptr;                         // carries the call out
  bool parallel_safe = false;                       // may run side by side with its neighbours
  std::string_view activity = "Working";            // the activity line while it runs
  bool crew = false;                                // offered to crew workers
  std::string_view crew_phrase = "Working";         // a crew row's activity while a worker calls it
};

// A tool the service runs itself (web search, web fetch, code execution): never dispatched,
// but its calls stream in and are named on the activity line and on crew rows.
struct ServerToolDef {
  std::string_view name;
  std::string_view activity;
  std::string_view crew_phrase;
};

namespace tools {

// The bare host of the account service's built-in address, named in two descriptions.
inline constexpr std::string_view SERVICE_HOST = account::DEFAULT_HOST;

// Every tool the model can call, in the order the model sees them.
extern const std::span<const ToolDef> TOOLS;

// The server tools whose calls the activity line and the crew rows name.
extern const std::span<const ServerToolDef> SERVER_TOOLS;

// A set of tool rows and every list derived from them. The rows must outlive the registry.
class Registry {
 public:
  Registry(std::span<const ToolDef> rows, std::span<const ServerToolDef> server_rows);

  std::span<const ToolDef> rows() const { return rows_; }

  // The row with exactly this name, or nullptr.
  const ToolDef* find(std::string_view name) const;

  // Runs the call through its row's arm; a name without a row gives "There's no tool called {}.".
  ToolResult run(const Call& call) const;

  // The mode gate: Full allows every row, Sandbox the read-only rows, Chat none.
  bool allows(Mode mode, std::string_view name) const;

  bool is_parallel_safe(std::string_view name) const;

  // The activity line while the tool runs, for rows and server tools; "Working" for any other name.
  std::string_view activity(std::string_view name) const;

  // A crew row's activity while its worker calls the tool; "Working" for any other name.
  std::string_view crew_phrase(std::string_view name) const;

  // The names of the rows offered to crew workers, in table order.
  std::span<const std::string_view> crew_tools() const { return crew_; }

  // The tools array of a turn's request: the rows the mode offers, then the server tools.
  json::Value definitions(Mode mode, const json::Value& server_tools, const os::PlatformTexts& texts) const;

  // The tools array of a crew worker's request: the rows whose name is in the allow-list, in
  // table order, then the server tools.
  json::Value crew_definitions(std::span<const std::string_view> allowed, const json::Value& server_tools,
                               const os::PlatformTexts& texts) const;

 private:
  std::span<const ToolDef> rows_;
  std::span<const ServerToolDef> server_rows_;
  std::vector<std::string_view> crew_;  // names of the rows marked crew
};

// The program's registry, over TOOLS and SERVER_TOOLS.
const Registry& registry();

// The row with exactly this name in the program's table, or nullptr.
const ToolDef* find_tool(std::string_view name);

// The names of the tools a crew worker may use, in table order.
std::span<const std::string_view> crew_tools();

// The two server tools that end every tool list, for the model: web_search and web_fetch,
// each {"type", "name"}.
json::Value server_tools(std::string_view model);

// One tool object: {"name", "description", "input_schema", "eager_input_streaming": true}.
json::Value tool_object(const ToolDef& row, const os::PlatformTexts& texts);

// The tools array of a turn's request: the rows the mode offers (Full: all, Sandbox: the
// read-only rows, Chat: none), in table order, then the server tools unchanged.
json::Value tool_definitions(Mode mode, const json::Value& server_tools,
                             const os::PlatformTexts& texts = os::platform_texts());

// The tools array of a crew worker's request: the rows whose name is in the allow-list, in
// table order, then the server tools unchanged.
json::Value crew_tool_definitions(std::span<const std::string_view> allowed, const json::Value& server_tools,
                                  const os::PlatformTexts& texts = os::platform_texts());

}  // namespace tools
}  // namespace qelt
