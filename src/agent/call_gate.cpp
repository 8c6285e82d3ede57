/*
 * Holds the two rule sets and the single check each tool call passes. check_tool_call follows the
 * context's rules pointer and returns a failed ToolResult at the first test that refuses, or
 * nothing when all pass. Whether permit runs first or last is set by permit_first. The turn's
 * permit asks the tool registry whether the current mode allows the tool. The crew's permit
 * accepts only a tool that the registry finds and marks as crew.
 */
#include "agent/call_gate.h"

#include <fmt/format.h>

#include "base/text.h"
#include "tools/dispatch/tool_table.h"

namespace qelt::agent {
namespace {

std::optional<std::string> permit_in_mode(const GateContext& gate, std::string_view name) {
  if (tools::registry().allows(gate.mode, name)) return std::nullopt;
  return fmt::format("{} isn't available in {} mode.", name, mode_name(gate.mode));
}

std::optional<std::string> permit_crew_tool(const GateContext&, std::string_view name) {
  const ToolDef* row = tools::registry().find(name);
  if (row != nullptr && row->crew) return std::nullopt;
  return fmt::format("{} isn't available to crew workers.", name);
}

}  // namespace

const GateRules TURN_GATE{
    permit_in_mode,
    false,
    "Your output was cut off before this call's input was complete. Try again with smaller pieces.",
    "The input wasn't valid JSON, so nothing ran. You sent: {}",
    400,
};

const GateRules CREW_GATE{
    permit_crew_tool,
    true,
    "Your output was cut off before this call's input was complete. Try again in smaller pieces.",
    "The input wasn't valid JSON, so nothing ran: {}",
    300,
};

ToolResult make_failed_call_result(std::string_view text) { return ToolResult::error(std::string(text)); }

std::string_view mode_name(Mode mode) {
  switch (mode) {
    case Mode::Full:
      return "Full control";
    case Mode::Sandbox:
      return "Sandbox";
    case Mode::Chat:
      return "Chat";
  }
  return "Chat";
}

std::optional<ToolResult> check_tool_call(const GateContext& gate, std::string_view name, std::string_view id) {
  const GateRules& rules = *gate.rules;
  // A null stop pointer, as crew workers pass, skips this test.
  if (gate.stop && gate.stop->load()) return make_failed_call_result("Stopped by the person before this ran.");
  if (rules.permit_first)
    if (auto refusal = rules.permit(gate, name)) return make_failed_call_result(*refusal);
  if (gate.stop_reason == "max_tokens") return make_failed_call_result(rules.cut_off);
  // The unparsed text is quoted up to unparsed_chars characters: 400 for the turn and 300 for the
  // crew.
  for (const claude::UnparsedInput& u : gate.unparsed_inputs)
    if (u.id == id)
      return make_failed_call_result(
          fmt::format(fmt::runtime(rules.unparsed), text::take_chars(u.text, rules.unparsed_chars)));
  if (!rules.permit_first)
    if (auto refusal = rules.permit(gate, name)) return make_failed_call_result(*refusal);
  return std::nullopt;
}

}  // namespace qelt::agent
