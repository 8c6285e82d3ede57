// The inspector: the 320-DIP column at the right of the workspace with its tab bar ("Now", "On
// its own", "Memory") and, in a scroll area of its own per tab, what QELT runs now, what it will
// do on its own and what it remembers.
#pragma once

#include <cstdint>

#include "state/memory.h"
#include "toolkit/id/id.h"

namespace qelt::app {

class App;

// What the inspector's content is built from in one frame.
struct InspectorContext {
  App& app;
  const bool& has_activity;  // something runs or was seen (see has_activity)
  const Memory& memory;      // the memory file as loaded this frame
  const ui::Id& scroll;      // the current tab's scroll area
};

// Whether "Now" has anything to show: a turn runs, a started process runs, a crew member
// works, a screenshot was taken in this run, or the current thread has page captures. Tested in
// that order; each store is locked on its own and only briefly.
bool has_activity(App& app);

// The scroll area of one inspector tab inside the column whose node is `column`, so every tab
// keeps its own scroll position.
ui::Id inspector_scroll_id(ui::Id column, std::uint8_t tab);

// Whether the inspector fits beside the centre pane at this viewport width (DIPs): the side
// column (from 860 DIPs), the panel and its hairline leave at least 560 DIPs.
bool inspector_fits(float width);

}  // namespace qelt::app
