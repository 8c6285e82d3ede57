// The memory tools over the memory store: remember, forget, recall, save_skill, use_skill.
// A save that failed is a failed result, never a success for a change that was not kept.
#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/text.h"
#include "state/memory.h"
#include "tools/dispatch/arms.h"
#include "tools/dispatch/tools.h"

namespace qelt::tools::arms {

// Refuses near-empty facts, stores the fact, and words the reply by whether the store replaced an
// existing entry.
ToolResult remember(const Call& call) {
  auto fact = arg_string(call.input, "fact");
  if (!fact) return fact.error();
  // Length is measured after trimming: "  ok  " trims to 2 characters and is refused.
  if (text::trim(*fact).size() <= 3) return ToolResult::error_static("That's too short to be worth remembering.");
  auto r = memory::remember_fact(*fact);
  if (!r) return ToolResult::error(r.error());
  // The id returned by the store is shown to the model, which could pass it to forget.
  return ToolResult::ok(r->replaced ? "updated" : "remembered",
                        fmt::format("{} [{}]. It's in every thread from now on.",
                                    r->replaced ? "Updated what you had on that" : "Remembered", r->id));
}

// Removes every remembered entry that matches `what` and lists what was removed.
ToolResult forget(const Call& call) {
  auto what = arg_string(call.input, "what");
  if (!what) return what.error();
  auto removed = memory::forget_matching(*what);
  if (!removed) return ToolResult::error(removed.error());
  // A store failure is reported at the line above. An empty list here means the search ran and
  // matched nothing.
  if (removed->empty()) return ToolResult::error_static("Nothing remembered matches that. recall finds things by words.");
  return ToolResult::ok(fmt::format("forgot {}", removed->size()),
                        fmt::format("Forgot:\n- {}", fmt::join(*removed, "\n- ")));
}

ToolResult recall(const Call& call) {
  auto query = arg_string(call.input, "query");
  if (!query) return query.error();
  // Recall always succeeds with an empty summary. Whatever the store returns, even for no match,
  // goes to the model as is.
  return ToolResult::ok("", memory::recall_matching(*query));
}

ToolResult save_skill(const Call& call) {
  auto name = arg_string(call.input, "name");
  if (!name) return name.error();
  auto when = arg_string(call.input, "when");
  if (!when) return when.error();
  auto steps = arg_string(call.input, "steps");
  if (!steps) return steps.error();
  // A failed save returns its error. Otherwise the bool picks "Rewrote" or "Saved".
  auto rewritten = memory::save_skill(*name, *when, *steps);
  if (!rewritten) return ToolResult::error(rewritten.error());
  return ToolResult::ok(*rewritten ? "rewrote" : "saved",
                        fmt::format("{} the skill {}. It's listed in every thread from now on.",
                                    *rewritten ? "Rewrote" : "Saved", *name));
}

ToolResult use_skill(const Call& call) {
  auto name = arg_string(call.input, "name");
  if (!name) return name.error();
  auto skill = memory::find_skill(*name);
  // Any lookup failure gets the same reply, pointing at the skill list in memory.
  if (!skill) return ToolResult::error_static("No skill by that name. Your memory lists them.");
  return ToolResult::ok(skill->name, fmt::format("Skill {} (for: {}), used {} times:\n\n{}", skill->name, skill->when,
                                                 skill->uses, skill->steps));
}

}  // namespace qelt::tools::arms
