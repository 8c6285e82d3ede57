// The tray thread: the window's forms, the tray icon and its menu, the notices and the global
// hot key. It starts first at a normal start, publishes itself, and lives until the process ends.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/tray_link.h"
#include "model/wake.h"

namespace qelt::winctl {

// The notice of the first close to the tray.
inline constexpr std::string_view STILL_RUNNING_TITLE = "QELT is still running";
inline constexpr std::string_view STILL_RUNNING_BODY =
    "It keeps its wakeups, webhooks and notifications going. Open it from the tray, or quit from the tray menu.";

// The tray menu's items, by command id.
inline constexpr std::string_view MENU_OPEN = "Open QELT";   // 1
inline constexpr std::string_view MENU_QUIT = "Quit QELT";   // 2

// The icon the tray thread made, first that works.
enum class IconKind : std::uint8_t { Absent, StatusNotifierItem, XEmbed };
std::string_view icon_kind_name(IconKind kind);

// Thread body, started detached by the App outside review mode with the main window.
void tray_thread(agent::WindowHandle main_window);

// The hot key's text once registered ("Alt Space", "Ctrl Alt Space", or empty when neither could
// be had); none before.
std::optional<std::string> hotkey_text();

// Whether the tray thread made an icon.
bool has_tray_icon();
// Removes the tray icon (quitting); waits briefly for the tray thread. Nothing without an icon.
void remove_tray_icon();
// Ends the tray thread's loop before the process's globals go at exit; waits briefly. Requests
// made after it are skipped.
void stop_tray_thread();
// The compact guard's hooks: the main window withdrawn, and mapped again without the focus, on
// the tray thread's connection. Each waits briefly for the tray thread; nothing without it.
void hide_main_window();
void show_main_window_quietly();
// Whether the main window is shown (not hidden, not minimised).
bool main_window_shown();

// Appends "{unix ms} {text}\n" to tray.log in the data folder; failures are ignored.
void append_tray_log(std::string text);
// The tray log's line for the icon.
std::string tray_add_line(bool added, IconKind kind, std::uint64_t window);

// The title, body and actions a notice is shown with; the close notice without an icon tells of
// its own buttons instead of the tray.
struct ShownNotice {
  std::string title;
  std::string body;
  bool open_and_quit = false;  // carries the actions "Open QELT" and "Quit QELT"
};
ShownNotice shown_notice(const Notice& notice, bool has_icon);

// The logo as a square picture of `side` pixels, straight-alpha RGBA rows; the #93A7FF square in
// the middle of a clear field when the logo cannot be read.
std::vector<std::uint8_t> tray_picture(std::uint32_t side);
// The same from given PNG bytes (tests give broken ones).
std::vector<std::uint8_t> tray_picture_from(std::string_view png, std::uint32_t side);

}  // namespace qelt::winctl
