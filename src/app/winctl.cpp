#include "app/winctl.h"

namespace qelt::winctl {

void tray_thread(agent::WindowHandle) {}

}  // namespace qelt::winctl
