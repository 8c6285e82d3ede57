/*
 * Builds notification databases for tests. write_notifications opens the file through the
 * monitor's schema code and inserts every NotificationRow between one begin and commit: a handler
 * row first, then the notification that points to it. run prepares one statement, binds the cells
 * in order through bind, steps it once and finalizes it. toast_row builds a row from texts and a
 * Unix time through payload_of and filetime_of.
 */
#include "support/notify_fixture.h"

#include <gtest/gtest.h>

namespace qelt::test {
namespace {

// The variant's alternative picks the SQLite binding: a std::string binds as text and a Blob as a
// blob. SQLITE_TRANSIENT makes SQLite copy the bytes, so the cell need not outlive the statement.
void bind(sqlite3_stmt* s, int index, const Cell& cell) {
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::nullptr_t>) sqlite3_bind_null(s, index);
        else if constexpr (std::is_same_v<T, std::int64_t>) sqlite3_bind_int64(s, index, v);
        else if constexpr (std::is_same_v<T, double>) sqlite3_bind_double(s, index, v);
        else if constexpr (std::is_same_v<T, std::string>)
          sqlite3_bind_text(s, index, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
        else sqlite3_bind_blob(s, index, v.bytes.data(), static_cast<int>(v.bytes.size()), SQLITE_TRANSIENT);
      },
      cell);
}

void run(sqlite3* db, const char* sql, const std::vector<Cell>& cells) {
  sqlite3_stmt* s = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, sql, -1, &s, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  // SQLite numbers parameters from 1, so cells[0] fills ?1.
  for (std::size_t i = 0; i < cells.size(); ++i) bind(s, static_cast<int>(i + 1), cells[i]);
  // Every statement passed here is an insert, so one step has to end in SQLITE_DONE.
  EXPECT_EQ(sqlite3_step(s), SQLITE_DONE) << sqlite3_errmsg(db);
  sqlite3_finalize(s);
}

}  // namespace

// The offset is added in milliseconds, then the sum is multiplied by 10,000 to give FILETIME's 100
// ns ticks. For example, unix_ms 0 gives 11,644,473,600,000 × 10,000 = 116,444,736,000,000,000.
std::int64_t filetime_of(std::int64_t unix_ms) { return (unix_ms + 11'644'473'600'000) * 10'000; }

Blob payload_of(const std::vector<std::string>& texts) {
  std::string xml = "<toast><visual><binding template=\"ToastGeneric\">";
  for (const std::string& t : texts) xml += "<text>" + t + "</text>";
  return {xml + "</binding></visual></toast>"};
}

NotificationRow toast_row(std::int64_t id, std::string primary_id, const std::vector<std::string>& texts,
                          std::int64_t arrived_ms) {
  return {id, std::move(primary_id), payload_of(texts), filetime_of(arrived_ms), "toast"};
}

void write_notifications(const std::filesystem::path& path, const std::vector<NotificationRow>& rows,
                         notify::schema::Journal journal) {
  auto db = notify::schema::open_for_writing(path, journal);
  ASSERT_TRUE(db) << db.error();
  sqlite3_exec(*db, "begin", nullptr, nullptr, nullptr);
  for (const NotificationRow& r : rows) {
    // A text PrimaryId shares its handler row as the monitor's would; any other type gets its own.
    std::int64_t handler = 0;
    if (const auto* text = std::get_if<std::string>(&r.primary_id)) {
      handler = notify::schema::handler_id(*db, *text);
    } else {
      run(*db, "insert into NotificationHandler (PrimaryId) values (?1)", {r.primary_id});
      // This is the rowid of the handler just inserted, and it becomes the notification's
      // HandlerId.
      handler = sqlite3_last_insert_rowid(*db);
    }
    run(*db, "insert into Notification (Id, HandlerId, Payload, ArrivalTime, Type) values (?1, ?2, ?3, ?4, ?5)",
        {Cell(r.id), Cell(handler), r.payload, r.arrival, Cell(r.type)});
  }
  sqlite3_exec(*db, "commit", nullptr, nullptr, nullptr);
  sqlite3_close(*db);
}

}  // namespace qelt::test
