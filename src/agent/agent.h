// The turn engine: a person's message (or the wake loop's) becomes a turn that runs on its own
// thread, round after round. Each round sends one request built from the thread, streams the
// reply into the display, and, when the model asks for tools, runs them (side by side where
// allowed), feeds the results back with a spend meter and decides whether to go on. Long
// threads are condensed before a round; the turn pauses at its budget and ends when the model
// is done, on an error, on the person's stop or after the last allowed round.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/claude.h"
#include "agent/run_state.h"
#include "agent/wake.h"
#include "base/json.h"
#include "os/platform_text.h"
#include "state/memory.h"
#include "state/settings.h"
#include "state/thread.h"
#include "tools/dispatch/tool_result.h"

namespace qelt::agent {

// The most rounds one turn makes.
inline constexpr std::uint32_t MAX_ROUNDS = 200;
// The content of the error result that answers a call the program never finished.
inline constexpr std::string_view INTERRUPTED_CALL_TEXT =
    "This call was interrupted before it finished (QELT was closed), so its outcome is unknown.";

// ---- turn start ----

// What start_turn did.
enum class StartOutcome : std::uint8_t {
  Started,       // the agent thread runs the turn; the running slot names the thread
  NeedsSignIn,   // no credential: the message and the sign-in notice were added, nothing runs
  Busy,          // a turn was already running: nothing changed
  NoThread,      // the thread is not in the shared run state: nothing changed
};

// Starts a turn in the thread `thread_id` (which must be in `shared`): under the state's lock it
// refuses while any turn runs, sets the title and the memory text when they are empty, appends
// the person's item and message (the project context on the thread's first message; an error
// result for each call the previous turn left unanswered), then either adds the sign-in notice
// or records the turn identifier, marks the thread running and starts the detached agent
// thread. `settings` is copied for the whole turn.
StartOutcome start_turn(const SharedStateRef& shared, WindowHandle window, std::string_view thread_id,
                        std::string display_text, std::string model_text, const Settings& settings);

// A thread title from a text: trimmed, and when longer than 60 characters cut (at its last
// blank when that lies at byte 31 or later of the first 60 characters), trailing blanks and
// , . : ; removed, and "…" appended.
std::string make_title(std::string_view text);

// The first line of a text (without its line feed and a carriage return just before it).
std::string_view first_line(std::string_view text);

// The thread's memory text, told to the model at the end of the system text.
std::string make_memory_text(const Memory& memory);

// The notice that asks the person to sign in; the path comes from the platform texts.
std::string sign_in_notice(const os::PlatformTexts& texts = os::platform_texts());

// One error tool_result block for each tool_use of the last message when that message is the
// assistant's (its calls have no results yet); empty otherwise.
json::Value answer_unanswered_calls(const std::vector<json::Value>& messages);

// ---- turn loop ----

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

// ---- tool round ----

// What the gate knows about a round.
struct GateContext {
  const std::atomic<bool>* stop = nullptr;
  std::string stop_reason;
  std::vector<claude::UnparsedInput> unparsed_inputs;
  Mode mode = Mode::Full;
};

// A failed result whose content, summary and detail are the text.
ToolResult make_failed_call_result(std::string_view text);

// Nothing when the call may run, else the refusal it gets.
std::optional<ToolResult> check_tool_call(const GateContext& gate, std::string_view name, std::string_view id);

// The mode as the gate names it: "Full control", "Sandbox", "Chat".
std::string_view mode_name(Mode mode);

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

// ---- condensing ----

// Condenses the thread's older messages into working notes written by the model; nothing on
// success (or when there is nothing to condense), else the reason it did not.
std::optional<std::string> condense_thread(SharedState& shared, std::string_view credential,
                                           std::string_view thread_id, std::string_view model,
                                           const std::atomic<bool>& stop);

// Where condensing cuts: the messages before it are condensed. n − 1, or n − 2 when the last
// message holds tool results.
std::size_t condense_cut(const std::vector<json::Value>& messages);

// The plain-text transcript of the first `count` messages.
std::string make_transcript(const std::vector<json::Value>& messages, std::size_t count);

// The text cut to `n` characters with the mark "{} … [{} more characters]".
std::string cut_chars(std::string_view text, std::size_t n);

// The system text of the condensing request.
std::string condense_system_text(const os::PlatformTexts& texts = os::platform_texts());

}  // namespace qelt::agent
