// The notification reader: the notifications the person was shown, read from the notification
// database strictly read-only (one connection per call, one bound value), and the reading of
// their app names and texts. The watch and the recent_notifications tool use it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "os/platform_text.h"

struct sqlite3;

namespace qelt::notify {

// One notification as read from the database.
struct Toast {
  std::int64_t id = 0;
  std::string app;           // short app name (app_name of the handler's PrimaryId)
  std::string text;          // the visible text (toast_text of the payload)
  std::int64_t arrived = 0;  // Unix ms; 0 when missing or not after 1970
  bool operator==(const Toast&) const = default;
};

struct CloseDatabase {
  void operator()(sqlite3* db) const;
};
// An open read-only connection, closed when dropped.
using Connection = std::unique_ptr<sqlite3, CloseDatabase>;

// The watch's tail: the next 50 toasts above the watermark, lowest Id first.
inline constexpr std::string_view WATCH_TAIL = "where n.Id > ?1 and n.Type = 'toast' order by n.Id asc limit 50";
// The tool's tail: the newest toasts, as many as the value says.
inline constexpr std::string_view RECENT_TAIL = "where n.Type = 'toast' order by n.Id desc limit ?1";

// The database's path for a place; "No LOCALAPPDATA." when the place lies below an unset
// LOCALAPPDATA.
std::expected<std::filesystem::path, std::string> database_path(const os::NotificationDatabase& where);

// Opens the host's database read-only (never creating or writing it).
std::expected<Connection, std::string> open_database();

// The toasts of "select ... from Notification n join NotificationHandler h ... <tail>" with ?1
// bound to `parameter`, in the query's order. Rows of the wrong column types are left out; a
// failing step ends the list there. When `highest_read` is given, it receives the highest Id of
// every row stepped over, left out or not (unchanged when no row had an integer Id), so a reader
// can move past rows it could not use.
std::expected<std::vector<Toast>, std::string> query_toasts(std::string_view tail, std::int64_t parameter,
                                                            std::int64_t* highest_read = nullptr);

// The highest Id of the Notification table; none when the database cannot be opened or read,
// or the table is empty.
std::optional<std::int64_t> max_id();

// The short app name of a handler's PrimaryId (an app id or an executable's path).
std::string app_name(std::string_view primary_id);

// The visible text of a notification payload: the non-empty contents of its text elements,
// entities decoded, joined by line feeds. A plain scan, no XML parser.
std::string toast_text(std::string_view payload);

// A toast's text on one line: every line feed shown as " / ".
std::string one_line(std::string_view text);

// From `pos`, the next toast worth triaging (text not blank, not the program's own, its app not
// muted in any letter case); advances `pos` past it. Null at the end.
const Toast* next_watched(std::span<const Toast> toasts, std::size_t& pos, std::span<const std::string> muted_apps);

}  // namespace qelt::notify
