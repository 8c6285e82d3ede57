// The live display of a turn's streamed reply: each streamed event becomes a change of the
// thread's display items and of the activity line, so the person watches the reply grow.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/claude.h"
#include "agent/run_state.h"
#include "model/wake.h"

namespace qelt::agent {

// One round's map from the stream's block index to the position of the display item the block
// made (empty for a block that made none). A fresh, empty map serves each request.
using BlockMap = std::vector<std::optional<std::size_t>>;

// Applies one event to the thread `thread_id` under the state's lock, raises the version and
// posts the wake message. An event for a thread that is no longer there is dropped silently.
// The caller holds no lock.
void apply_stream_event(SharedState& shared, std::string_view thread_id, BlockMap& blocks, WindowHandle window,
                        const claude::StreamEvent& event);

// What the activity line says while a tool of this exact name works; "Working" for any name
// the table does not know.
std::string label_activity(std::string_view name);

}  // namespace qelt::agent
