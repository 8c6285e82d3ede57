// The tool dispatcher: runs one tool call by its name and turns every outcome into one
// ToolResult. It keeps no state between calls and never fails in any other way.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/json.h"
#include "tools/dispatch/tool_result.h"

namespace qelt::tools {

// Runs the call `name` with its parsed input in the thread's working folder, through the
// tool's row of the table. The stop flag is handed to the tools that watch it; `thread` is the
// id of the calling thread (none outside a thread), under which the tools file what they
// change or schedule. Callable from many threads at once.
ToolResult run_tool(std::string_view name, const json::Value& input, const std::filesystem::path& workdir,
                    const std::atomic<bool>& stop, std::optional<std::string> thread);

// The body of one thread of a parallel batch: runs the call and moves its result into the slot.
void run_call_thread(std::string name, json::Value input, std::filesystem::path workdir,
                     const std::atomic<bool>& stop, std::optional<std::string> thread,
                     std::optional<ToolResult>& slot);

// True for the tools that may run side by side within a round (their rows say so).
bool is_parallel_safe(std::string_view name);

// Where a path argument points (see os::resolve_user_path): "~" is the profile folder, an
// absolute path stays, anything else is below the working folder.
std::filesystem::path resolve_path(const std::filesystem::path& workdir, std::string_view text);

// ---- argument readers ----
// A member that is not of the kind a reader expects counts as absent; so does every member
// when the input is not an object.

// A required text, used unchanged; else "Missing or invalid `{}` (a string is required).".
std::expected<std::string_view, ToolResult> arg_string(const json::Value& input, std::string_view name);
// A required number ("x" or "y") as a 32-bit float; else "Missing or invalid `{}` (a number is required).".
std::expected<float, ToolResult> arg_number(const json::Value& input, std::string_view name);
// A required point: a list with exactly two numbers among its elements; else "`{}` must be [x, y].".
std::expected<std::pair<float, float>, ToolResult> arg_point(const json::Value& input, std::string_view name);

// An optional text.
std::optional<std::string_view> opt_string(const json::Value& input, std::string_view name);
// An optional count: an integer written without fraction or exponent, 0 or more, within 64 bits.
std::optional<std::uint64_t> opt_count(const json::Value& input, std::string_view name);
// An optional flag: true or false only.
std::optional<bool> opt_flag(const json::Value& input, std::string_view name);

// A count with the common clamps: absent gives `dflt`, 0 becomes 1 when `zero_to_one`, and
// anything above `max` becomes `max`.
std::uint64_t count_or(const json::Value& input, std::string_view name, std::uint64_t dflt, std::uint64_t max,
                       bool zero_to_one);

// The screenshot region: exactly four numbers among the list's elements, each truncated to a
// signed 32-bit value with saturation (NaN gives 0); anything else gives no region.
std::optional<std::array<std::int32_t, 4>> parse_region(const json::Value* list);

// A computer-use outcome: a result text is a success with an empty summary, an error text a
// failure.
ToolResult result_from_computer(const std::expected<std::string, std::string>& outcome);

// The score of a design review: the number just before the first "/10" (after " out of " is
// read as "/"), from 0 to 10; none when there is no such number.
std::optional<float> review_score(std::string_view text);
// The score of a whole review: from its verdict line (the first line that begins with
// "verdict" in any case), else from anywhere in it.
std::optional<float> score_of_review(std::string_view reply);

// The failure of a tool whose work this computer cannot do yet.
ToolResult not_available(std::string_view name);

}  // namespace qelt::tools
