#include <cstdio>

#include "os/fault.h"
#include "state/crash.h"

int main(int, char**) {
  qelt::fault::set_handler(qelt::store::write_crash_report);
  qelt::fault::install_process_hooks();
  std::printf("%s %s: the window is not built yet; the state, storage and core layers are.\n",
              qelt::store::PRODUCT_LABEL, qelt::store::PRODUCT_VERSION);
  return 0;
}
