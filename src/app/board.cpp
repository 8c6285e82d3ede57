#include "app/board.h"

#include "app/app.h"

namespace qelt::app {

void App::board_view(BoardContext&, ui::Ui&) {}

}  // namespace qelt::app
