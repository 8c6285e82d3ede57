// Notification databases for tests, in the schema the session-bus monitor writes (the tables and
// the opening are the monitor's own code), from a small table of rows.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <variant>
#include <vector>

#include "autonomy/notify_schema.h"

namespace qelt::test {

// A value stored as a blob (a text is stored as text).
struct Blob {
  std::string bytes;
};
// A cell of any SQLite type.
using Cell = std::variant<std::nullptr_t, std::int64_t, double, std::string, Blob>;

struct NotificationRow {
  std::int64_t id = 0;
  Cell primary_id = std::string("Vendor.Mail_1a2b3c!App");  // the handler's PrimaryId
  Cell payload = nullptr;                                   // the notification's XML
  Cell arrival = nullptr;                                   // FILETIME ticks
  std::string type = "toast";
};

// FILETIME ticks of a Unix ms.
std::int64_t filetime_of(std::int64_t unix_ms);

// A payload holding the texts as text elements, written as given (no escaping).
Blob payload_of(const std::vector<std::string>& texts);

// A toast row: its app id, its texts and its arrival (Unix ms).
NotificationRow toast_row(std::int64_t id, std::string primary_id, const std::vector<std::string>& texts,
                          std::int64_t arrived_ms = 1'800'000'000'000);

// Writes the rows into the database at `path` (made when missing), each with its own handler row.
// Fails the test on error.
void write_notifications(const std::filesystem::path& path, const std::vector<NotificationRow>& rows,
                         notify::schema::Journal journal = notify::schema::Journal::wal);

}  // namespace qelt::test
