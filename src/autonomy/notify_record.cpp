#include <sqlite3.h>

#include <memory>

#include <fmt/format.h>

#include "autonomy/notify_monitor.h"
#include "autonomy/notify_schema.h"

namespace qelt::notify {
namespace {

// FILETIME ticks at 1970-01-01 and per millisecond.
constexpr std::uint64_t TICKS_AT_1970 = 116'444'736'000'000'000ULL;
constexpr std::uint64_t TICKS_PER_MS = 10'000;

std::string xml_escape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out += c;
    }
  }
  return out;
}

struct Close {
  void operator()(sqlite3* db) const { sqlite3_close(db); }
};

}  // namespace

std::string toast_payload(std::string_view summary, std::string_view body) {
  return fmt::format("<toast><visual><binding><text>{}</text><text>{}</text></binding></visual></toast>",
                     xml_escape(summary), xml_escape(body));
}

std::string primary_id_for(std::string_view app_name, std::string_view desktop_entry) {
  std::string id(app_name.empty() ? desktop_entry : app_name);
  for (char& c : id)
    if (c == '!' || c == '.' || c == '\\') c = '_';
  return id;
}

std::expected<void, std::string> record_notification(const std::filesystem::path& path, std::string_view app_name,
                                                     std::string_view desktop_entry, std::string_view summary,
                                                     std::string_view body, std::uint64_t now_ms) {
  auto opened = schema::open_for_writing(path);
  if (!opened) return std::unexpected(opened.error());
  std::unique_ptr<sqlite3, Close> db(*opened);
  // SQLite's text of the failure, taken before the rollback replaces it.
  auto fail = [&] {
    std::string error = sqlite3_errmsg(db.get());
    sqlite3_exec(db.get(), "rollback", nullptr, nullptr, nullptr);
    return std::unexpected(std::move(error));
  };

  if (sqlite3_exec(db.get(), "begin immediate", nullptr, nullptr, nullptr) != SQLITE_OK) return fail();
  const sqlite3_int64 handler = schema::handler_id(db.get(), primary_id_for(app_name, desktop_entry));
  if (handler == 0) {
    sqlite3_exec(db.get(), "rollback", nullptr, nullptr, nullptr);
    return std::unexpected(std::string("couldn't record the app"));
  }
  sqlite3_stmt* s = nullptr;
  if (sqlite3_prepare_v2(db.get(),
                         "insert into Notification (HandlerId, Payload, ArrivalTime, Type) values (?1, ?2, ?3, 'toast')",
                         -1, &s, nullptr) != SQLITE_OK) {
    sqlite3_finalize(s);
    return fail();
  }
  const std::string payload = toast_payload(summary, body);
  sqlite3_bind_int64(s, 1, handler);
  sqlite3_bind_blob(s, 2, payload.data(), static_cast<int>(payload.size()), SQLITE_TRANSIENT);
  sqlite3_bind_int64(s, 3, static_cast<sqlite3_int64>(now_ms * TICKS_PER_MS + TICKS_AT_1970));
  const int rc = sqlite3_step(s);
  sqlite3_finalize(s);
  if (rc != SQLITE_DONE) return fail();
  const std::string trim = fmt::format(
      "delete from Notification where Id not in (select Id from Notification order by Id desc limit {});"
      "delete from NotificationHandler where RecordId not in "
      "(select HandlerId from Notification where HandlerId is not null);"
      "commit;",
      KEPT_ROWS);
  if (sqlite3_exec(db.get(), trim.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) return fail();
  return {};
}

}  // namespace qelt::notify
