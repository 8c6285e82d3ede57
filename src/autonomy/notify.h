// The desktop notifications the program has recorded (`notifications.db` in the data folder),
// read only: nothing here creates or writes the database.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace qelt::notify {

// `notifications.db` in the data folder.
std::filesystem::path database_path();

// The largest Id of the Notification table; none when the database cannot be opened or read,
// or the table is empty.
std::optional<std::int64_t> max_id();

}  // namespace qelt::notify
