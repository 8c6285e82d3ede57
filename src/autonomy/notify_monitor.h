// The source of the notification database on this platform: a monitor on the session bus that
// records every desktop notification sent there as one row, in the schema the reader expects.
// The recording is portable; the bus side lives in the platform folder.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace qelt::notify {

// Rows kept: the newest ones; older rows are dropped at each recording.
inline constexpr int KEPT_ROWS = 1000;

// The stored payload of a notification: one binding with the summary and the body as two text
// elements, both XML-escaped (toast_text gives them back).
std::string toast_payload(std::string_view summary, std::string_view body);

// The handler's PrimaryId for a sender: its app name (else the desktop-entry hint) with "!", "."
// and "\" replaced, so that app_name gives that name back unchanged.
std::string primary_id_for(std::string_view app_name, std::string_view desktop_entry);

// Records one notification as a 'toast' row arriving at `now_ms` (Unix ms) in the database at
// `path`, creating it when missing; keeps the newest KEPT_ROWS rows.
std::expected<void, std::string> record_notification(const std::filesystem::path& path, std::string_view app_name,
                                                     std::string_view desktop_entry, std::string_view summary,
                                                     std::string_view body, std::uint64_t now_ms);

// Starts the session-bus monitor once per process, on a connection of its own; it records into
// the data folder's database until the process ends. False when there is no session bus or it
// refused to make the connection a monitor; nothing is recorded then.
bool start_monitor();

}  // namespace qelt::notify
