// The gate every tool call passes before it runs. The turn and the crew's workers share it;
// their rules say which calls each may make, where that check stands among the others, and the
// words of the refusals.
#pragma once

#include <atomic>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/claude.h"
#include "state/settings.h"
#include "tools/dispatch/tool_result.h"

namespace qelt::agent {

struct GateRules;

// The turn's rules: the calls its mode allows.
extern const GateRules TURN_GATE;

// A crew worker's rules: the crew's tools.
extern const GateRules CREW_GATE;

// What the gate knows about a round.
struct GateContext {
  const std::atomic<bool>* stop = nullptr;  // once set, every call is refused; none for a worker,
                                            // which checks it between rounds instead
  std::string stop_reason;
  std::vector<claude::UnparsedInput> unparsed_inputs;
  Mode mode = Mode::Full;
  const GateRules* rules = &TURN_GATE;
};

struct GateRules {
  // Nothing when the caller may make the call, else the text of its refusal.
  std::optional<std::string> (*permit)(const GateContext& gate, std::string_view name) = nullptr;
  bool permit_first = false;        // checked before the reply's own faults instead of after them
  std::string_view cut_off;         // for every call of a reply cut off at max_tokens
  std::string_view unparsed;        // for a call whose input was not a JSON object; "{}" takes the input
  std::size_t unparsed_chars = 0;   // how much of that input the refusal quotes
};

// A failed result whose content, summary and detail are the text.
ToolResult make_failed_call_result(std::string_view text);

// Nothing when the call may run, else the refusal it gets. The turn's order: stop, cut off,
// unparsed input, mode; a worker's: its tools, cut off, unparsed input.
std::optional<ToolResult> check_tool_call(const GateContext& gate, std::string_view name, std::string_view id);

// The mode as the gate names it: "Full control", "Sandbox", "Chat".
std::string_view mode_name(Mode mode);

}  // namespace qelt::agent
