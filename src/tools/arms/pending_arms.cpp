// Arms of tools whose work this computer cannot do yet. Each reads its arguments as the
// dispatcher's table says (so a bad call is told what is wrong first) and then answers that
// the tool is not available; none reports success for work it did not do. The module that
// does the work replaces the last line of its arm.
#include "tools/dispatch/arms.h"
#include "tools/dispatch/tools.h"

namespace qelt::tools {
namespace {

// The tool's required arguments, read in order; the first one that fails ends the call.
std::optional<ToolResult> require_strings(const Call& call, std::initializer_list<std::string_view> names) {
  for (std::string_view n : names)
    if (auto v = arg_string(call.input, n); !v) return v.error();
  return std::nullopt;
}

}  // namespace

namespace arms {

ToolResult look(const Call& call) { return not_available(call.name); }

ToolResult act(const Call& call) {
  const json::Value* element = json::member(call.input, "element");
  if (!element || !(element->is_number() || element->is_string()))
    return ToolResult::error_static("Missing `element`: its number from look, or its exact name.");
  if (auto failed = require_strings(call, {"action"})) return *failed;
  return not_available(call.name);
}

}  // namespace arms
}  // namespace qelt::tools
