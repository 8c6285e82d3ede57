// Where the data folder lies.
#pragma once

#include <filesystem>

namespace qelt::datadir {

// QELT_DATA_DIR when set and not empty (used unchanged), else QELT/Desktop under the
// local-app-data folder. Never fails and never creates anything; every store asks afresh.
std::filesystem::path find_data_folder();

}  // namespace qelt::datadir
