/*
 * Resolves the data folder: QELT_DATA_DIR when non-empty, else QELT/Desktop under local app data.
 */
#include "state/datadir.h"

#include "os/env.h"
#include "os/folders.h"

namespace qelt::datadir {

std::filesystem::path find_data_folder() {
  if (auto d = os::get_env_nonempty("QELT_DATA_DIR")) return *d;
  return os::local_app_data() / "QELT" / "Desktop";
}

}  // namespace qelt::datadir
