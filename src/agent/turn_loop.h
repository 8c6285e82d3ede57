// The turn loop: the rounds of one turn on the agent thread, each a request streamed into the
// display, and the end of the turn.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/run_state.h"
#include "model/wake.h"
#include "base/json.h"
#include "state/settings.h"

namespace qelt::agent {

// The most rounds one turn makes.
inline constexpr std::uint32_t MAX_ROUNDS = 200;

// What the agent thread receives.
struct TurnStart {
  SharedStateRef shared;
  WindowHandle window = 0;
  std::string thread_id;
  std::string credential;
  Settings settings;
};

// The body of the agent thread: runs the turn, then frees the running slot, clears the activity
// line, stamps and saves the thread and posts the wake message.
void run_turn_thread(TurnStart start);

// The rounds of one turn; everything it does shows in the shared run state and the thread file.
void run_turn(SharedState& shared, WindowHandle window, std::string_view thread_id, std::string_view credential,
              const Settings& settings);

// Sets the stop flag under the state's lock, whether or not a turn runs.
void request_stop(SharedState& shared);

// The turn's budget in US dollars: budget_usd, at least 0.5 (and 0.5 when not a number).
double turn_budget(const Settings& settings);
// The condense limit: compact_at, at least 20000.
std::uint64_t condense_limit(const Settings& settings);

// The first line of a text cut to 140 characters.
std::string cut_first_line(std::string_view text);

// The one-line description of a tool call shown in its row, from its name and final input.
std::string describe_call(std::string_view name, const json::Value& input);

}  // namespace qelt::agent
