// The table of every tool the model can call: name, description, input schema and whether the
// tool is read-only (offered in Sandbox mode), and the tool lists of a request built from it.
#pragma once

#include "agent/account.h"

#include <array>
#include <span>
#include <string>
#include <string_view>

#include "base/json.h"
#include "os/platform_text.h"
#include "state/settings.h"

namespace qelt {

// One row of the tool table. The description and the schema are built from the platform
// texts, so tests can check the Windows wording while the program uses the host's.
struct ToolDef {
  std::string_view name;
  std::string (*description)(const os::PlatformTexts&);
  json::Value (*schema)(const os::PlatformTexts&);  // a fresh object on every call
  bool read_only;
};

namespace tools {

// The bare host of the account service's built-in address, named in two descriptions.
inline constexpr std::string_view SERVICE_HOST = account::DEFAULT_HOST;

// The 42 rows, in the order the model sees them; 15 are read-only.
extern const std::array<ToolDef, 42> TOOLS;

// The 14 tools a crew worker may use.
extern const std::array<std::string_view, 14> CREW_TOOLS;

// The row with exactly this name, or nullptr.
const ToolDef* find_tool(std::string_view name);

// The two server tools that end every tool list, for the model: web_search and web_fetch,
// each {"type", "name"}.
json::Value server_tools(std::string_view model);

// One tool object: {"name", "description", "input_schema", "eager_input_streaming": true}.
json::Value tool_object(const ToolDef& row, const os::PlatformTexts& texts);

// The tools array of a turn's request: the rows the mode offers (Full: all, Chat: none, any
// other: the read-only rows), in table order, then the server tools unchanged.
json::Value tool_definitions(Mode mode, const json::Value& server_tools,
                             const os::PlatformTexts& texts = os::platform_texts());

// The tools array of a crew worker's request: the rows whose name is in the allow-list, in
// table order, then the server tools unchanged.
json::Value crew_tool_definitions(std::span<const std::string_view> allowed, const json::Value& server_tools,
                                  const os::PlatformTexts& texts = os::platform_texts());

}  // namespace tools
}  // namespace qelt
