// The rows of the conversation: one tool call as a line that opens onto its detail (with the
// live crew panel under a running delegate call), and one run of the agent's work folded into a
// summary line that opens onto its thinking and tool rows. Both draw under the current node,
// leave the parent stack as they found it, and keep open rows in App::expanded_rows.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "app/app.h"
#include "state/thread.h"
#include "toolkit/ui/ui.h"

namespace qelt::app {

// Where the full conversation sits: its column inside the scroll area `area`, `top` DIPs below
// the start of the scrolled content, its children `gap` DIPs apart. The column's width must
// depend only on `width_key`. Items whose laid-out size is known and that lie well away from
// what the area can show this frame are built as empty nodes of that size.
struct ConversationWindow {
  ui::Id area = 0;
  float top = 0;
  float gap = 0;
  std::uint64_t width_key = 0;
};

// The key of a run in App::expanded_rows: its first item's index plus this offset.
inline constexpr std::uint64_t RUN_KEY_OFFSET = 1'000'000;

// Icon kinds the conversation draws.
namespace icons {
inline constexpr std::uint8_t CHEVRON_RIGHT = 25;
inline constexpr std::uint8_t CHEVRON_DOWN = 27;
inline constexpr std::uint8_t CHEVRON_UP = 28;
inline constexpr std::uint8_t COPY = 37;
}  // namespace icons

// The id of a conversation element: (key, thread id, item index), with no parent.
ui::Id item_id(std::string_view key, const std::string& thread, std::uint64_t index);

// Whether (thread, key) is in App::expanded_rows; a click adds it when absent and removes it when
// present, and the answer stays the one from before the click.
bool toggle(App& app, const std::string& thread, std::uint64_t key, bool clicked);

// One tool call (an item that is not a tool draws nothing).
void tool_row(App& app, ui::Ui& ui, const std::string& thread, std::uint64_t index, const Item& item);

// The first item an open run shows rows for: its last four items while live, else its start.
inline std::size_t run_first_shown(std::size_t start, std::size_t end, bool live) {
  return live ? std::max(start, end >= 4 ? end - 4 : 0) : start;
}

// The run [start, end) of `items` (count = the thread's item count); live while a turn runs and
// the run reaches the end of the thread.
void run_summary(App& app, ui::Ui& ui, const std::string& thread, std::size_t start, std::size_t end,
                 const Items& items, std::size_t count, bool live);

}  // namespace qelt::app
