// The centre pane: which page fills the middle of the window, the bottom-following of the
// conversation, and the home card.
#include "app/app.h"

namespace qelt::app {

void App::centre_view(bool has_thread, ui::Ui& ui) {
  (void)has_thread;
  (void)ui;
}

}  // namespace qelt::app
