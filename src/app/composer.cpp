// The composer: the request field, the send / stop button and the toolbar under them.
#include "app/app.h"
#include "toolkit/ui/ui.h"

namespace qelt::app {

void App::composer_dock(ui::Ui& ui, bool compact) { composer_view(ui, compact); }

void App::composer_view(ui::Ui&, bool) {}

void send_controls(App&, ui::Ui&, bool&) {}

}  // namespace qelt::app
