// The notification database's tables, and opening it for writing: shared by the session-bus
// monitor that records notifications and by the tests' fixture builder, so the two cannot
// drift. Header-only, so the test support library needs only SQLite and the os layer.
#pragma once

#include <sqlite3.h>

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "os/files.h"

namespace qelt::notify::schema {

// Ids increase and are never reused (AUTOINCREMENT). Payload is the notification's XML as a
// blob; ArrivalTime is FILETIME ticks (100 ns since 1601-01-01 UTC).
inline constexpr std::string_view TABLES =
    "create table if not exists NotificationHandler ("
    "RecordId integer primary key autoincrement, PrimaryId text not null unique);"
    "create table if not exists Notification ("
    "Id integer primary key autoincrement, HandlerId integer, Payload blob, ArrivalTime integer, Type text);";

// The journal the database is written with: WAL, or the rollback journal (tests of locking).
enum class Journal { wal, rollback };

// Opens the database for writing, creating it (mode 0600, which its -wal and -shm files take
// over) and its tables when missing. In WAL mode commits are not synced one by one: a crash of
// the machine may lose the newest rows but never damages the file. The error is SQLite's or the system's text. `busy_ms` is how
// long a write waits for another writer.
inline std::expected<sqlite3*, std::string> open_for_writing(const std::filesystem::path& path,
                                                             Journal journal = Journal::wal, int busy_ms = 2000) {
  if (!os::path_exists(path)) {
    if (auto made = os::write_file(path, "", 0600); !made) return std::unexpected(made.error());
  }
  if (auto mode = os::set_mode(path, 0600); !mode) return std::unexpected(mode.error());
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
    std::string error = db ? sqlite3_errmsg(db) : "out of memory";
    sqlite3_close(db);
    return std::unexpected(error);
  }
  sqlite3_busy_timeout(db, busy_ms);
  const std::string setup = std::string(journal == Journal::wal ? "pragma journal_mode=wal;pragma synchronous=normal;" : "pragma journal_mode=delete;") +
                            std::string(TABLES);
  if (sqlite3_exec(db, setup.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
    std::string error = sqlite3_errmsg(db);
    sqlite3_close(db);
    return std::unexpected(error);
  }
  return db;
}

// The handler row of a PrimaryId, made when missing; 0 on failure.
inline sqlite3_int64 handler_id(sqlite3* db, std::string_view primary_id) {
  sqlite3_int64 id = 0;
  for (const char* sql : {"insert or ignore into NotificationHandler (PrimaryId) values (?1)",
                          "select RecordId from NotificationHandler where PrimaryId = ?1"}) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &s, nullptr) != SQLITE_OK) {
      sqlite3_finalize(s);
      return 0;
    }
    sqlite3_bind_text(s, 1, primary_id.data(), static_cast<int>(primary_id.size()), SQLITE_TRANSIENT);
    if (sqlite3_step(s) == SQLITE_ROW) id = sqlite3_column_int64(s, 0);
    sqlite3_finalize(s);
  }
  return id;
}

}  // namespace qelt::notify::schema
