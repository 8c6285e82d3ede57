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

std::optional<ToolResult> require_xy(const Call& call) {
  if (auto x = arg_number(call.input, "x"); !x) return x.error();
  if (auto y = arg_number(call.input, "y"); !y) return y.error();
  return std::nullopt;
}

}  // namespace

namespace arms {

ToolResult screenshot(const Call& call) { return not_available(call.name); }

ToolResult look(const Call& call) { return not_available(call.name); }

ToolResult act(const Call& call) {
  const json::Value* element = json::member(call.input, "element");
  if (!element || !(element->is_number() || element->is_string()))
    return ToolResult::error_static("Missing `element`: its number from look, or its exact name.");
  if (auto failed = require_strings(call, {"action"})) return *failed;
  return not_available(call.name);
}

ToolResult click(const Call& call) {
  if (auto failed = require_xy(call)) return *failed;
  return not_available(call.name);
}

ToolResult move_mouse(const Call& call) {
  if (auto failed = require_xy(call)) return *failed;
  return not_available(call.name);
}

ToolResult drag(const Call& call) {
  if (auto from = arg_point(call.input, "from"); !from) return from.error();
  if (auto to = arg_point(call.input, "to"); !to) return to.error();
  return not_available(call.name);
}

ToolResult scroll(const Call& call) {
  const json::Value* amount = json::member(call.input, "amount");
  if (!amount || !amount->is_number_integer()) return ToolResult::error_static("Missing `amount`.");
  if (auto failed = require_xy(call)) return *failed;
  return not_available(call.name);
}

ToolResult type_text(const Call& call) {
  if (auto failed = require_strings(call, {"text"})) return *failed;
  return not_available(call.name);
}

ToolResult press_keys(const Call& call) {
  if (auto failed = require_strings(call, {"keys"})) return *failed;
  return not_available(call.name);
}

ToolResult list_windows(const Call& call) { return not_available(call.name); }

ToolResult focus_window(const Call& call) {
  if (auto failed = require_strings(call, {"query"})) return *failed;
  return not_available(call.name);
}

ToolResult open(const Call& call) {
  if (auto failed = require_strings(call, {"target"})) return *failed;
  return not_available(call.name);
}

ToolResult capture_page(const Call& call) {
  if (auto failed = require_strings(call, {"target"})) return *failed;
  return not_available(call.name);
}

ToolResult critique_design(const Call& call) {
  if (auto failed = require_strings(call, {"target", "brief"})) return *failed;
  return not_available(call.name);
}

ToolResult notify_person(const Call& call) {
  if (auto failed = require_strings(call, {"title"})) return *failed;
  return not_available(call.name);
}

}  // namespace arms
}  // namespace qelt::tools
