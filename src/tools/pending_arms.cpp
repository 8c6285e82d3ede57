// Arms of tools whose work this computer cannot do yet. Each group reads its arguments as the
// dispatcher's table says (so a bad call is told what is wrong first) and then answers that
// the tool is not available; none reports success for work it did not do. The module that
// does the work replaces the last line of its group.
#include "tools/arms.h"
#include "tools/tools.h"

namespace qelt::tools {
namespace {

// The working folder, or the path rule applied to an optional path member.
std::filesystem::path optional_path(const Call& call, std::string_view name) {
  if (auto p = opt_string(call.input, name)) return resolve_path(call.workdir, *p);
  return call.workdir;
}

}  // namespace

ToolResult run_shell_search_tool(const Call& call) {
  if (call.name == "run_shell") {
    auto command = arg_string(call.input, "command");
    if (!command) return command.error();
    [[maybe_unused]] std::filesystem::path cwd = optional_path(call, "cwd");
    [[maybe_unused]] std::uint64_t timeout_s = count_or(call.input, "timeout_s", 120, 1800, true);
  } else if (call.name == "list_dir") {
    auto path = arg_string(call.input, "path");
    if (!path) return path.error();
    [[maybe_unused]] std::uint64_t depth = count_or(call.input, "depth", 1, 3, true);
  } else if (call.name == "search_code") {
    [[maybe_unused]] std::filesystem::path root = optional_path(call, "path");
    [[maybe_unused]] std::uint64_t max = count_or(call.input, "max", 80, 500, true);
    auto pattern = arg_string(call.input, "pattern");
    if (!pattern) return pattern.error();
    [[maybe_unused]] auto glob = opt_string(call.input, "glob");
    [[maybe_unused]] std::uint64_t context = count_or(call.input, "context", 0, 10, false);
    [[maybe_unused]] bool ignore_case = opt_flag(call.input, "ignore_case").value_or(false);
  } else {  // find_files
    [[maybe_unused]] std::filesystem::path root = optional_path(call, "path");
    auto pattern = arg_string(call.input, "pattern");
    if (!pattern) return pattern.error();
  }
  return not_available(call.name);
}

ToolResult run_process_tool(const Call& call) { return not_available(call.name); }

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

ToolResult run_page_tool(const Call& call) { return not_available(call.name); }

ToolResult run_crew_tool(const Call& call) { return not_available(call.name); }

ToolResult run_publishing_tool(const Call& call) { return not_available(call.name); }

ToolResult run_autonomy_tool(const Call& call) { return not_available(call.name); }

ToolResult run_http_tool(const Call& call) { return not_available(call.name); }

ToolResult run_notify_tool(const Call& call) { return not_available(call.name); }

}  // namespace qelt::tools
