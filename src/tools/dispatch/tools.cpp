#include "tools/dispatch/tools.h"

#include <cmath>
#include <limits>
#include <vector>

#include <fmt/format.h>

#include "os/paths.h"
#include "tools/dispatch/arms.h"

namespace qelt::tools {
namespace {

using Arm = ToolResult (*)(const Call&);

struct Route {
  std::string_view name;
  Arm arm;
};

// Every tool name of the table and the group that carries it out, in table order.
constexpr Route ROUTES[] = {
    {"run_shell", run_shell_search_tool},
    {"read_file", run_file_tool},
    {"write_file", run_file_tool},
    {"edit_file", run_file_tool},
    {"list_dir", run_shell_search_tool},
    {"search_code", run_shell_search_tool},
    {"find_files", run_shell_search_tool},
    {"start_process", run_process_tool},
    {"process_output", run_process_tool},
    {"list_processes", run_process_tool},
    {"stop_process", run_process_tool},
    {"screenshot", run_computer_tool},
    {"look", run_computer_tool},
    {"act", run_computer_tool},
    {"click", run_computer_tool},
    {"move_mouse", run_computer_tool},
    {"drag", run_computer_tool},
    {"scroll", run_computer_tool},
    {"type_text", run_computer_tool},
    {"press_keys", run_computer_tool},
    {"list_windows", run_computer_tool},
    {"focus_window", run_computer_tool},
    {"open", run_computer_tool},
    {"capture_page", run_page_tool},
    {"critique_design", run_page_tool},
    {"delegate", run_crew_tool},
    {"remember", run_memory_tool},
    {"forget", run_memory_tool},
    {"recall", run_memory_tool},
    {"save_skill", run_memory_tool},
    {"use_skill", run_memory_tool},
    {"publish_skill", run_publishing_tool},
    {"draft_social_post", run_publishing_tool},
    {"schedule_wakeup", run_autonomy_tool},
    {"list_wakeups", run_autonomy_tool},
    {"cancel_wakeup", run_autonomy_tool},
    {"create_webhook", run_autonomy_tool},
    {"link_webhook", run_autonomy_tool},
    {"http_request", run_http_tool},
    {"notify_person", run_notify_tool},
    {"email_person", run_autonomy_tool},
    {"recent_notifications", run_autonomy_tool},
};

constexpr std::string_view PARALLEL_SAFE[] = {
    "recall",      "list_dir",     "read_file",      "use_skill",      "find_files",           "search_code",
    "list_wakeups", "capture_page", "process_output", "list_processes", "recent_notifications",
};

const json::Value* member(const json::Value& input, std::string_view name) {
  if (!input.is_object()) return nullptr;
  auto it = input.find(name);
  return it == input.end() ? nullptr : &*it;
}

std::int32_t saturate_i32(double d) {
  if (std::isnan(d)) return 0;
  if (d <= static_cast<double>(std::numeric_limits<std::int32_t>::min())) return std::numeric_limits<std::int32_t>::min();
  if (d >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(d);  // truncates toward zero
}

}  // namespace

ToolResult run_tool(std::string_view name, const json::Value& input, const std::filesystem::path& workdir,
                    const std::atomic<bool>& stop) {
  for (const Route& r : ROUTES)
    if (r.name == name) return r.arm(Call{name, input, workdir, stop});
  return ToolResult::error(fmt::format("There's no tool called {}.", name));
}

void run_call_thread(std::string name, json::Value input, std::filesystem::path workdir,
                     const std::atomic<bool>& stop, std::optional<ToolResult>& slot) {
  slot = run_tool(name, input, workdir, stop);
}

bool is_parallel_safe(std::string_view name) {
  for (std::string_view n : PARALLEL_SAFE)
    if (n == name) return true;
  return false;
}

std::filesystem::path resolve_path(const std::filesystem::path& workdir, std::string_view text) {
  return os::resolve_user_path(workdir, text);
}

std::expected<std::string_view, ToolResult> arg_string(const json::Value& input, std::string_view name) {
  const json::Value* v = member(input, name);
  if (v && v->is_string()) return std::string_view(v->get_ref<const std::string&>());
  return std::unexpected(ToolResult::error(fmt::format("Missing or invalid `{}` (a string is required).", name)));
}

std::expected<float, ToolResult> arg_number(const json::Value& input, std::string_view name) {
  const json::Value* v = member(input, name);
  if (v && v->is_number()) return v->get<float>();
  return std::unexpected(ToolResult::error(fmt::format("Missing or invalid `{}` (a number is required).", name)));
}

std::expected<std::pair<float, float>, ToolResult> arg_point(const json::Value& input, std::string_view name) {
  const json::Value* v = member(input, name);
  if (v && v->is_array()) {
    std::vector<double> nums;
    for (const auto& e : *v)
      if (e.is_number()) nums.push_back(e.get<double>());
    if (nums.size() == 2) return std::pair{static_cast<float>(nums[0]), static_cast<float>(nums[1])};
  }
  return std::unexpected(ToolResult::error(fmt::format("`{}` must be [x, y].", name)));
}

std::optional<std::string_view> opt_string(const json::Value& input, std::string_view name) {
  const json::Value* v = member(input, name);
  if (v && v->is_string()) return std::string_view(v->get_ref<const std::string&>());
  return std::nullopt;
}

std::optional<std::uint64_t> opt_count(const json::Value& input, std::string_view name) {
  const json::Value* v = member(input, name);
  if (!v) return std::nullopt;
  if (v->is_number_unsigned()) return v->get<std::uint64_t>();
  if (v->is_number_integer() && v->get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(v->get<std::int64_t>());
  return std::nullopt;
}

std::optional<bool> opt_flag(const json::Value& input, std::string_view name) {
  const json::Value* v = member(input, name);
  if (v && v->is_boolean()) return v->get<bool>();
  return std::nullopt;
}

std::uint64_t count_or(const json::Value& input, std::string_view name, std::uint64_t dflt, std::uint64_t max,
                       bool zero_to_one) {
  std::optional<std::uint64_t> c = opt_count(input, name);
  if (!c) return dflt;
  std::uint64_t n = *c;
  if (zero_to_one && n == 0) n = 1;
  return n > max ? max : n;
}

std::optional<std::array<std::int32_t, 4>> parse_region(const json::Value* list) {
  if (!list || !list->is_array()) return std::nullopt;
  std::vector<std::int32_t> nums;
  for (const auto& e : *list)
    if (e.is_number()) nums.push_back(saturate_i32(e.get<double>()));
  if (nums.size() != 4) return std::nullopt;
  return std::array<std::int32_t, 4>{nums[0], nums[1], nums[2], nums[3]};
}

ToolResult result_from_computer(const std::expected<std::string, std::string>& outcome) {
  if (outcome) return ToolResult::ok_static("", *outcome);
  return ToolResult::error(outcome.error());
}

ToolResult not_available(std::string_view name) {
  return ToolResult::error(fmt::format("{} isn't available on this computer yet.", name));
}

}  // namespace qelt::tools
