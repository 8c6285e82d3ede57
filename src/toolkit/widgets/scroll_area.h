// Scroll areas: the wheel and the scroll bar of a node with `scroll` set. The layout measures the
// content, clamps the offsets and moves the children; these two calls feed it and draw the bar.
#pragma once

#include <cstdint>

#include "toolkit/id/id.h"

namespace qelt::ui {

class Ui;

// DIPs one wheel notch scrolls.
inline constexpr float kWheelNotch = 102;

// A thumb drag, kept in widget memory under child_id(area, "drag").
struct ScrollDrag {
  std::uint32_t active = 0;  // 1 while the thumb is dragged
  float start_y = 0;         // pointer y when the drag began
  float start_offset = 0;    // target offset when the drag began
};

// The frame's step of scroll area `id`, called before its node is added: when it is the innermost
// scroll area under the pointer it takes this frame's wheel movement (the Scroll events leave the
// queue) into its target offset; the shown offset eases towards the target. Asks for frames while
// it moves and until the bar has faded. Returns the shown offset.
float wheel_delta(Ui& ui, Id id);

// The scroll bar of area `id`, called after its node is closed: a thumb placed against the right
// and top edges of the current node, shown while the area scrolls or the pointer is within its
// rightmost 24 DIPs; dragging it scrolls. Nothing when the content fits.
void scrollbar(Ui& ui, Id id);

}  // namespace qelt::ui
