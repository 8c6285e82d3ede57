// delegate: hands one to four parts of a task to the crew and returns their reports.
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>

#include "agent/crew.h"
#include "state/settings.h"
#include "tools/dispatch/arms.h"
#include "tools/arms/crew_lines.h"
#include "tools/dispatch/tools.h"

namespace qelt::tools::arms {

// Checks and parses the tasks, runs them through the crew with a share of the budget, and sums
// spend and finished count from the returned reports.
ToolResult delegate(const Call& call) {
  const json::Value* tasks_v = json::member(call.input, "tasks");
  if (!tasks_v || !tasks_v->is_array()) return ToolResult::error_static("`tasks` must be a list of {title, brief}.");
  auto tasks = parse_delegate_tasks(*tasks_v);
  // The count is checked after parsing. Five elements where two lack a brief pass as three tasks,
  // while an array with no usable element yields zero and is refused.
  if (tasks.empty() || tasks.size() > 4)
    return ToolResult::error_static("Give one to four tasks, each with a title and a brief.");
  // The configured budget is floored at 0.5 before taking a quarter: a setting of 0.2 gives 0.125,
  // and a setting of 8 gives 2.
  const double budget = std::max(Settings::load().budget_usd, 0.5) * 0.25;
  std::string background(opt_string(call.input, "context").value_or(""));

  auto reports = crew::delegate_tasks(tasks, background, call.workdir, budget, call.stop, call.thread);
  double total = 0.0;
  std::size_t done = 0;
  for (const auto& r : reports) {
    total += r.spend;
    // `done` is a bool, so each finished report adds exactly 1.
    done += r.done;
  }
  std::string lines = fmt::format("{}", fmt::join(format_crew_report(reports), "\n\n"));
  ToolResult result = ToolResult::ok(
      fmt::format("{} of {} done · ${:.3f}", done, reports.size(), total),
      fmt::format("Reports from your crew. The person sees only your reply, not these, so your reply must carry "
                  "everything they asked for (combine and tighten; don't point back here):\n\n{}",
                  lines));
  result.detail = lines;
  // The crew's spend rides on the result so the caller can charge it on top of this call.
  result.extra_usd = total;
  return result;
}

}  // namespace qelt::tools::arms
