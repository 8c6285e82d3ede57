// Tooltips: a small bubble with a text next to a widget the pointer has rested on for 0.55 s.
#pragma once

#include <cstdint>
#include <string_view>

#include "toolkit/id/id.h"

namespace qelt::ui {

class Ui;

// How long the pointer rests on the anchor before the bubble shows, seconds.
inline constexpr double kTooltipDelay = 0.55;

// The hover timer, kept in widget memory under child_id(anchor, "tip").
struct TooltipTimer {
  std::uint64_t has = 0;  // the hover is being timed
  double since = 0;       // frame time the uninterrupted hover began
};

// Shows `text` by the widget `anchor` (built with a hit rectangle in earlier frames) once it has
// been hovered, unpressed, for the delay. Call it every frame while the anchor is shown. Before
// the delay it only asks for one frame when the bubble is due.
void tooltip(Ui& ui, Id anchor, std::string_view text);

}  // namespace qelt::ui
