// The tool round: each call through the gate (agent/call_gate.h), the batches of calls (side by
// side where allowed), the results message with its spend meter, and whether the turn goes on.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <filesystem>

#include "agent/call_gate.h"
#include "agent/run_state.h"
#include "model/wake.h"
#include "model/claude.h"
#include "state/settings.h"
#include "state/thread.h"
#include "tools/dispatch/tool_result.h"

namespace qelt::agent {

// A thread's spend: turns_usd (or the estimate from its token counts for older threads) plus
// extra_usd.
double thread_spend(const Usage& usage);

// The spend meter that ends every tool-results message.
std::string spend_meter(double request_spend, double budget, double thread_spend, std::uint64_t context,
                        std::string_view model);

// The notice of the budget pause.
std::string pause_notice(double request_spend, double budget);

// How a tool round ended.
enum class RoundEnd : std::uint8_t { Continue, EndTurn };

// Everything one tool round needs besides the shared state.
struct ToolRound {
  std::string_view thread_id;
  WindowHandle window = 0;
  std::vector<claude::ToolCall> calls;
  GateContext gate;
  std::filesystem::path workdir;
  double spend_at_start = 0.0;
  double budget = 0.5;
  std::string_view model;
};

// Gates and runs the calls (parallel-safe neighbours together, one thread each), updates the
// tool items, captures and extra spend, appends the results message with the spend meter and
// saves the thread; ends the turn on a stop, at the budget pause or when the thread is gone.
RoundEnd run_tool_round(SharedState& shared, const ToolRound& round);

}  // namespace qelt::agent
