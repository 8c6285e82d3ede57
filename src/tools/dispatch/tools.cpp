/*
 * Helpers for the tool arms. run_tool packs its arguments into a Call for the program's registry,
 * and run_call_thread hands that result back through a caller's slot. The arg_ helpers read one
 * member of a call's JSON input and return either its value or a ToolResult error that names the
 * member. The opt_ helpers return nothing when the member is absent or has the wrong type.
 * count_or and parse_region clamp numbers taken from the input.
 */
#include "tools/dispatch/tools.h"

#include <cmath>
#include <limits>
#include <vector>

#include <fmt/format.h>

#include "os/paths.h"
#include "tools/dispatch/arms.h"
#include "tools/dispatch/tool_table.h"

namespace qelt::tools {
namespace {

// NaN becomes 0, and values at or past either int32 bound clamp to that bound. For example, 3e10
// gives 2147483647 and -7.9 gives -7.
std::int32_t saturate_i32(double d) {
  if (std::isnan(d)) return 0;
  if (d <= static_cast<double>(std::numeric_limits<std::int32_t>::min())) return std::numeric_limits<std::int32_t>::min();
  if (d >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(d);  // truncates toward zero
}

}  // namespace

ToolResult run_tool(std::string_view name, const json::Value& input, const std::filesystem::path& workdir,
                    const std::atomic<bool>& stop, std::optional<std::string> thread) {
  // A name without a row comes back as the registry's "There's no tool called" error rather than
  // failing.
  return registry().run(Call{name, input, workdir, stop, std::move(thread)});
}

void run_call_thread(std::string name, json::Value input, std::filesystem::path workdir,
                     const std::atomic<bool>& stop, std::optional<std::string> thread,
                     std::optional<ToolResult>& slot) {
  // The result only comes back through slot, so slot must outlive this call.
  slot = run_tool(name, input, workdir, stop, std::move(thread));
}

bool is_parallel_safe(std::string_view name) { return registry().is_parallel_safe(name); }

std::filesystem::path resolve_path(const std::filesystem::path& workdir, std::string_view text) {
  return os::resolve_user_path(workdir, text);
}

std::expected<std::string_view, ToolResult> arg_string(const json::Value& input, std::string_view name) {
  const json::Value* v = json::member(input, name);
  // The view points into input, so it is only valid while input and that member stay unchanged.
  if (v && v->is_string()) return std::string_view(v->get_ref<const std::string&>());
  return std::unexpected(ToolResult::error(fmt::format("Missing or invalid `{}` (a string is required).", name)));
}

std::expected<float, ToolResult> arg_number(const json::Value& input, std::string_view name) {
  const json::Value* v = json::member(input, name);
  if (v && v->is_number()) return v->get<float>();
  return std::unexpected(ToolResult::error(fmt::format("Missing or invalid `{}` (a number is required).", name)));
}

std::expected<std::pair<float, float>, ToolResult> arg_point(const json::Value& input, std::string_view name) {
  const json::Value* v = json::member(input, name);
  if (v && v->is_array()) {
    std::vector<double> nums;
    // Non-numeric elements are skipped rather than rejected, so [1, "a", 2] reads as (1, 2), while
    // [1, 2, 3] fails.
    for (const auto& e : *v)
      if (e.is_number()) nums.push_back(e.get<double>());
    if (nums.size() == 2) return std::pair{static_cast<float>(nums[0]), static_cast<float>(nums[1])};
  }
  return std::unexpected(ToolResult::error(fmt::format("`{}` must be [x, y].", name)));
}

std::optional<std::string_view> opt_string(const json::Value& input, std::string_view name) {
  const json::Value* v = json::member(input, name);
  if (v && v->is_string()) return std::string_view(v->get_ref<const std::string&>());
  return std::nullopt;
}

std::optional<std::uint64_t> opt_count(const json::Value& input, std::string_view name) {
  return json::count_member(input, name);
}

std::optional<bool> opt_flag(const json::Value& input, std::string_view name) {
  const json::Value* v = json::member(input, name);
  if (v && v->is_boolean()) return v->get<bool>();
  return std::nullopt;
}

std::uint64_t count_or(const json::Value& input, std::string_view name, std::uint64_t dflt, std::uint64_t max,
                       bool zero_to_one) {
  std::optional<std::uint64_t> c = opt_count(input, name);
  // A missing count returns dflt without clamping it to max.
  if (!c) return dflt;
  std::uint64_t n = *c;
  // With zero_to_one, a count of 0 becomes 1. A count of 500 with max 100 gives 100.
  if (zero_to_one && n == 0) n = 1;
  return n > max ? max : n;
}

std::optional<std::array<std::int32_t, 4>> parse_region(const json::Value* list) {
  if (!list || !list->is_array()) return std::nullopt;
  std::vector<std::int32_t> nums;
  // Non-numbers are skipped here too, so [10.7, -3, "x", 4, 5] gives {10, -3, 4, 5}.
  for (const auto& e : *list)
    if (e.is_number()) nums.push_back(saturate_i32(e.get<double>()));
  if (nums.size() != 4) return std::nullopt;
  return std::array<std::int32_t, 4>{nums[0], nums[1], nums[2], nums[3]};
}

ToolResult result_from_computer(const std::expected<std::string, std::string>& outcome) {
  if (outcome) return ToolResult::ok_static("", *outcome);
  // The failure message becomes the tool's error text unchanged.
  return ToolResult::error(outcome.error());
}

ToolResult not_available(std::string_view name) {
  return ToolResult::error(fmt::format("{} isn't available on this computer yet.", name));
}

}  // namespace qelt::tools
