// Arms of tools whose work this computer cannot do yet. Each group reads its arguments as the
// dispatcher's table says (so a bad call is told what is wrong first) and then answers that
// the tool is not available; none reports success for work it did not do. The module that
// does the work replaces the last line of its group.
#include "tools/dispatch/arms.h"
#include "tools/dispatch/tools.h"

namespace qelt::tools {

ToolResult run_computer_tool(const Call& call) {
  const std::string_view n = call.name;
  if (n == "act") {
    const json::Value* element = call.input.is_object() && call.input.contains("element") ? &call.input["element"] : nullptr;
    if (!element || !(element->is_number() || element->is_string()))
      return ToolResult::error_static("Missing `element`: its number from look, or its exact name.");
    auto action = arg_string(call.input, "action");
    if (!action) return action.error();
  } else if (n == "click" || n == "move_mouse") {
    auto x = arg_number(call.input, "x");
    if (!x) return x.error();
    auto y = arg_number(call.input, "y");
    if (!y) return y.error();
  } else if (n == "drag") {
    auto from = arg_point(call.input, "from");
    if (!from) return from.error();
    auto to = arg_point(call.input, "to");
    if (!to) return to.error();
  } else if (n == "scroll") {
    const json::Value* amount = call.input.is_object() && call.input.contains("amount") ? &call.input["amount"] : nullptr;
    if (!amount || !amount->is_number_integer()) return ToolResult::error_static("Missing `amount`.");
    auto x = arg_number(call.input, "x");
    if (!x) return x.error();
    auto y = arg_number(call.input, "y");
    if (!y) return y.error();
  } else if (n == "type_text" || n == "press_keys" || n == "focus_window" || n == "open") {
    std::string_view member = n == "type_text" ? "text" : n == "press_keys" ? "keys" : n == "focus_window" ? "query" : "target";
    auto v = arg_string(call.input, member);
    if (!v) return v.error();
  }
  return not_available(call.name);
}

ToolResult run_page_tool(const Call& call) {
  auto target = arg_string(call.input, "target");
  if (!target) return target.error();
  if (call.name == "critique_design") {
    auto brief = arg_string(call.input, "brief");
    if (!brief) return brief.error();
  }
  return not_available(call.name);
}

ToolResult run_notify_tool(const Call& call) {
  auto title = arg_string(call.input, "title");
  if (!title) return title.error();
  return not_available(call.name);
}

}  // namespace qelt::tools
