// The side column and the thread rail: New thread, the threads by day and the account row.
#include "app/app.h"
#include "toolkit/ui/ui.h"

namespace qelt::app {

void App::side_column(ui::Ui& ui) { rail_view(app::is_run_active(*shared), ui); }

void App::rail_view(bool, ui::Ui&) {}

}  // namespace qelt::app
