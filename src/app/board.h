// The board: the pages the agent studied ("References") and its checks of its own work
// ("Checks of QELT's own work") as cards with screenshots to step through, the address, the
// palette as swatches and the fonts.
#pragma once

#include <string>
#include <vector>

#include "state/thread.h"

namespace qelt::app {

class App;

// What the centre pane hands the board each frame.
struct BoardContext {
  App& app;
  std::vector<Capture> captures;  // the current thread's, a copy; empty without a thread
  bool two_columns = false;       // cards may stand two to a row
  std::string thread_id;          // empty without a current thread
  float card_width = 0;           // every card's width, DIPs
};

// The widest a screenshot is decoded, in pixels.
inline constexpr std::uint32_t BOARD_IMAGE_WIDTH = 1200;

}  // namespace qelt::app
