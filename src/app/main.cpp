#include <cstdio>

#include "os/fault.h"
#include "state/crash.h"

int main(int, char**) {
  qelt::fault::set_handler(qelt::store::write_crash_report);
  qelt::fault::install_process_hooks();
  std::puts("QELT Desktop 0.1.0: the window is not built yet; the state, storage and core layers are.");
  return 0;
}
