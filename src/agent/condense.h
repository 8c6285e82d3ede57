// Condensing: a long thread's older messages become working notes written by the model.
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
#include "state/thread.h"

namespace qelt::agent {

// Condenses the thread's older messages into working notes written by the model; nothing on
// success (or when there is nothing to condense), else the reason it did not.
std::optional<std::string> condense_thread(SharedState& shared, WindowHandle window, std::string_view credential,
                                           std::string_view thread_id, std::string_view model,
                                           const std::atomic<bool>& stop);

// Where condensing cuts: the messages before it are condensed. n − 1, or n − 2 when the last
// message holds tool results.
std::size_t condense_cut(const Messages& messages);

// The plain-text transcript of the first `count` messages.
std::string make_transcript(const Messages& messages, std::size_t count);

// The text cut to `n` characters with the mark "{} … [{} more characters]".
std::string cut_chars(std::string_view text, std::size_t n);

// The system text of the condensing request.
std::string condense_system_text(const os::PlatformTexts& texts = os::platform_texts());

}  // namespace qelt::agent
