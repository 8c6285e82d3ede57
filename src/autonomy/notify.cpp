#include "autonomy/notify.h"

#include <sqlite3.h>

#include <algorithm>

#include <fmt/format.h>

#include "base/text.h"
#include "os/env.h"
#include "os/files.h"
#include "state/datadir.h"

namespace qelt::notify {
namespace {

constexpr std::string_view SELECT =
    "select n.Id, h.PrimaryId, n.Payload, n.ArrivalTime from Notification n join NotificationHandler h on "
    "h.RecordId = n.HandlerId ";
// FILETIME ticks per millisecond, and the milliseconds from 1601 to 1970.
constexpr std::int64_t TICKS_PER_MS = 10'000;
constexpr std::int64_t MS_1601_TO_1970 = 11'644'473'600'000;

struct Finalize {
  void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using Statement = std::unique_ptr<sqlite3_stmt, Finalize>;

std::string column_bytes(sqlite3_stmt* s, int col) {
  const void* p = sqlite3_column_blob(s, col);
  const int n = sqlite3_column_bytes(s, col);
  return p ? std::string(static_cast<const char*>(p), static_cast<std::size_t>(n)) : std::string();
}

// A row as a Toast; none when a column has the wrong type.
std::optional<Toast> read_row(sqlite3_stmt* s) {
  if (sqlite3_column_type(s, 0) != SQLITE_INTEGER || sqlite3_column_type(s, 1) != SQLITE_TEXT) return std::nullopt;
  const int payload_type = sqlite3_column_type(s, 2);
  if (payload_type != SQLITE_BLOB && payload_type != SQLITE_NULL) return std::nullopt;
  const int time_type = sqlite3_column_type(s, 3);
  if (time_type != SQLITE_INTEGER && time_type != SQLITE_NULL) return std::nullopt;
  std::string primary = column_bytes(s, 1);
  if (!text::is_valid_utf8(primary)) return std::nullopt;
  Toast t;
  t.id = sqlite3_column_int64(s, 0);
  t.app = app_name(primary);
  t.text = toast_text(text::decode_lossy(payload_type == SQLITE_BLOB ? column_bytes(s, 2) : std::string()));
  if (time_type == SQLITE_INTEGER) {
    const std::int64_t ms = sqlite3_column_int64(s, 3) / TICKS_PER_MS;
    if (ms > MS_1601_TO_1970) t.arrived = ms - MS_1601_TO_1970;
  }
  return t;
}

void replace_all(std::string& s, std::string_view from, std::string_view to) {
  for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
}

}  // namespace

void CloseDatabase::operator()(sqlite3* db) const { sqlite3_close(db); }

std::expected<std::filesystem::path, std::string> database_path(const os::NotificationDatabase& where) {
  if (where.in_data_folder) return datadir::find_data_folder() / os::path_from_utf8(where.relative);
  auto base = os::get_env("LOCALAPPDATA");
  if (!base) return std::unexpected(std::string("No LOCALAPPDATA."));
  return os::path_from_utf8(*base) / os::path_from_utf8(where.relative);
}

std::expected<Connection, std::string> open_database() {
  auto path = database_path(os::notification_database());
  if (!path) return std::unexpected(path.error());
  auto utf8 = os::path_to_utf8(*path);
  if (!utf8) return std::unexpected(std::string("Couldn't open the notification database: the path is not valid Unicode"));
  sqlite3* raw = nullptr;
  // Read-only: never creates or writes the file. No busy handler: a locked file fails at once.
  const int rc = sqlite3_open_v2(utf8->c_str(), &raw, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
  Connection db(raw);
  if (rc != SQLITE_OK)
    return std::unexpected(fmt::format("Couldn't open the notification database: {}",
                                       raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc)));
  return db;
}

std::expected<std::vector<Toast>, std::string> query_toasts(std::string_view tail, std::int64_t parameter,
                                                            std::int64_t* highest_read) {
  auto db = open_database();
  if (!db) return std::unexpected(db.error());
  const std::string sql = std::string(SELECT) + std::string(tail);
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db->get(), sql.c_str(), static_cast<int>(sql.size()), &raw, nullptr) != SQLITE_OK)
    return std::unexpected(std::string(sqlite3_errmsg(db->get())));
  Statement stmt(raw);
  if (!stmt) return std::unexpected(std::string("The notification query is empty."));
  if (const int count = sqlite3_bind_parameter_count(stmt.get()); count != 1)
    return std::unexpected(fmt::format("The notification query has {} parameters instead of 1.", count));
  if (sqlite3_bind_int64(stmt.get(), 1, parameter) != SQLITE_OK)
    return std::unexpected(std::string(sqlite3_errmsg(db->get())));
  std::vector<Toast> out;
  while (sqlite3_step(stmt.get()) == SQLITE_ROW) {
    if (highest_read && sqlite3_column_type(stmt.get(), 0) == SQLITE_INTEGER)
      *highest_read = std::max<std::int64_t>(*highest_read, sqlite3_column_int64(stmt.get(), 0));
    if (auto t = read_row(stmt.get())) out.push_back(std::move(*t));
  }
  return out;
}

std::optional<std::int64_t> max_id() {
  auto db = open_database();
  if (!db) return std::nullopt;
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db->get(), "select max(Id) from Notification", -1, &raw, nullptr) != SQLITE_OK) return std::nullopt;
  Statement stmt(raw);
  if (sqlite3_step(stmt.get()) != SQLITE_ROW || sqlite3_column_type(stmt.get(), 0) != SQLITE_INTEGER) return std::nullopt;
  return sqlite3_column_int64(stmt.get(), 0);
}

std::string app_name(std::string_view primary_id) {
  std::string_view name = primary_id.substr(0, primary_id.find('!'));
  while (name.ends_with(".exe")) name.remove_suffix(4);
  if (const auto cut = name.find_last_of(".\\"); cut != std::string_view::npos) name.remove_prefix(cut + 1);
  return std::string(name.empty() ? primary_id : name);
}

std::string toast_text(std::string_view payload) {
  std::string out;
  bool any = false;
  std::size_t pos = 0;
  while (true) {
    const std::size_t open = payload.find("<text", pos);
    if (open == std::string_view::npos) break;
    const std::size_t close = payload.find('>', open);
    if (close == std::string_view::npos) break;
    if (payload[close - 1] == '/') {  // an empty element
      pos = close + 1;
      continue;
    }
    const std::size_t end = payload.find("</text>", close + 1);
    if (end == std::string_view::npos) break;
    std::string content(text::trim(payload.substr(close + 1, end - close - 1)));
    replace_all(content, "&lt;", "<");
    replace_all(content, "&gt;", ">");
    replace_all(content, "&quot;", "\"");
    replace_all(content, "&apos;", "'");
    replace_all(content, "&#39;", "'");
    replace_all(content, "&amp;", "&");
    if (!content.empty()) {
      if (any) out += '\n';
      out += content;
      any = true;
    }
    pos = end + 7;
  }
  return out;
}

std::string one_line(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += " / ";
    else out += c;
  }
  return out;
}

const Toast* next_watched(std::span<const Toast> toasts, std::size_t& pos, std::span<const std::string> muted_apps) {
  while (pos < toasts.size()) {
    const Toast& t = toasts[pos++];
    if (text::trim(t.text).empty()) continue;
    if (text::contains(text::to_lower(t.app), "qelt")) continue;
    bool muted = false;
    for (const std::string& m : muted_apps) muted = muted || text::ascii_iequal(m, t.app);
    if (!muted) return &t;
  }
  return nullptr;
}

}  // namespace qelt::notify
