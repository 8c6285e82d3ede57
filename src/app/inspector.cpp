#include "app/inspector.h"

#include "app/app.h"

namespace qelt::app {

bool has_activity(App&) { return false; }

void App::inspector_column(ui::Ui&) {}

void App::inspector_view(InspectorContext&, ui::Ui&) {}

}  // namespace qelt::app
