#include "autonomy/notify.h"

#include <sqlite3.h>

#include "state/datadir.h"

namespace qelt::notify {

std::filesystem::path database_path() { return datadir::find_data_folder() / "notifications.db"; }

std::optional<std::int64_t> max_id() {
  sqlite3* db = nullptr;
  const auto path = database_path();
  // Read-only: a missing file is an error, never a new database.
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return std::nullopt;
  }
  std::optional<std::int64_t> result;
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, "select max(Id) from Notification", -1, &stmt, nullptr) == SQLITE_OK &&
      sqlite3_step(stmt) == SQLITE_ROW && sqlite3_column_type(stmt, 0) == SQLITE_INTEGER)
    result = sqlite3_column_int64(stmt, 0);
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  return result;
}

}  // namespace qelt::notify
