// The scroll record of a scroll node, kept in the window state under the node's identifier.
#pragma once

namespace qelt::ui {

struct ScrollState {
  float offset = 0;    // the offset shown, DIPs from the top of the content
  float target = 0;    // the offset the area eases towards
  float content = 0;   // children's total height plus the node's top and bottom padding
  float viewport = 0;  // the node's own height
  float idle = 0;      // seconds since the offset last moved or was set
};

}  // namespace qelt::ui
