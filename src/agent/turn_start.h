// The start of a turn: the person's message (or the wake loop's) joins the thread and the agent
// thread starts; and the texts the start makes.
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
#include "os/platform_text.h"
#include "state/memory.h"
#include "state/settings.h"
#include "state/thread.h"

namespace qelt::agent {

// The content of the error result that answers a call the program never finished.
inline constexpr std::string_view INTERRUPTED_CALL_TEXT =
    "This call was interrupted before it finished (QELT was closed), so its outcome is unknown.";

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
json::Value answer_unanswered_calls(const Messages& messages);

}  // namespace qelt::agent
