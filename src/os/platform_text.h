// Texts that are only true on one platform: what the model is told about the computer and its
// shell, paths shown to the person, and the mark that ends a folder's name in listings. Each
// has a Windows form, byte for byte as written for Windows, and the form true on this build.
// The program uses the host's set; tests check both.
#pragma once

#include <string_view>

namespace qelt::os {

struct PlatformTexts {
  std::string_view os_name;          // "Windows"
  std::string_view shell_name;       // "PowerShell"
  std::string_view fresh_shell;      // "a fresh PowerShell"
  std::string_view shell_command;    // "A PowerShell command"
  std::string_view start_process;    // "Start-Process"
  std::string_view select_string;    // "Select-String"
  std::string_view text_searchers;   // "grep or Select-String", the shell's ways to search text
  std::string_view root_folder;      // "C:\", the working folder when there is no profile folder
  std::string_view example_folder;   // "D:\code"
  std::string_view folder_mark;      // "\", appended to folder names in listings
  std::string_view notification;     // "Windows notification"
  std::string_view notifications;    // "Windows notifications"
  std::string_view random_failed;    // fatal error when the random source fails
  std::string_view protect_failed;   // "Windows couldn't protect the sign-in token"
  std::string_view shell_prelude;    // put before every run_shell command: UTF-8, no colour, no pager
  std::string_view start_prelude;    // put before every started process: UTF-8, no colour, no browser
  // Where the sign-in notice tells developers to put their key: "%LOCALAPPDATA%\QELT\Desktop\.env".
  // Empty means the real path of the data folder's .env, written out when the notice is made.
  std::string_view env_file;
  // Font families the toolkit sets text in when its own fonts cannot be loaded.
  std::string_view sans_font;        // "Segoe UI Variable Text"
  std::string_view mono_font;        // "Cascadia Mono"
  std::string_view serif_font;       // "Georgia"
  // When no browser for page capture is installed: names the browsers looked for.
  std::string_view no_browser;
  // The computer-use tools.
  std::string_view screen_refused;   // "Windows wouldn't hand over the screen."
  std::string_view input_blocked;    // "Windows blocked the input (an elevated window may be in front)."
  std::string_view open_failed;      // "Windows couldn't open {} (code {}).": target, code
  std::string_view own_image;        // "qelt.exe", the agent's own program file name
  // The tray log's line for the icon: the result, the icon, the window that owns it.
  std::string_view tray_add;         // "tray add: {} icon HICON({}) hwnd HWND({})"
  // The close notice's body when there is no tray icon to open or quit from.
  std::string_view no_tray_notice;
  // The placeholder of the working-folder field: "C:\Users\…".
  std::string_view folder_placeholder;
  // The installer.
  std::string_view setup_image;      // "setup.exe", the installer's own copy in the install folder
  std::string_view setup_temp_copy;  // "qelt-setup-{}.exe", its copy in the temporary folder: process id
  std::string_view shortcut_file;    // "QELT.lnk"
  std::string_view step_menu;        // "Adding it to Start"
  std::string_view no_menu_folder;   // "Couldn't find the Start menu folder"
  std::string_view menu_failed;      // "Couldn't create the Start entry: {}": the error
  std::string_view step_listing;     // "Listing it in Settings › Apps"
  std::string_view step_unlisting;   // "Removing it from Settings › Apps"
  std::string_view step_startup_on;  // "Starting it with Windows"
  std::string_view step_startup_off; // "Not starting it with Windows"
  std::string_view no_accessibility; // "UI Automation isn't available: {}": the error
  // The setup window.
  std::string_view setup_ready;      // "Ready. You'll find it in Start."
  std::string_view setup_startup;    // "Start it with Windows", the sign-in toggle
  std::string_view setup_adds;       // "An entry in Start"
  std::string_view setup_removes;    // "The app, its Start entry, its startup entry and its line in Settings › Apps"
};

extern const PlatformTexts WINDOWS_TEXTS;
extern const PlatformTexts LINUX_TEXTS;

// The set of the host this program runs on.
const PlatformTexts& platform_texts();

// Where the notification database lies: on Windows the system's file below LOCALAPPDATA (unset
// is an error), here the file the session-bus monitor writes in the data folder.
struct NotificationDatabase {
  bool in_data_folder = false;  // else below LOCALAPPDATA
  std::string_view relative;    // joined to that base
};

extern const NotificationDatabase WINDOWS_NOTIFICATION_DATABASE;
extern const NotificationDatabase LINUX_NOTIFICATION_DATABASE;

// The place of the host this program runs on.
const NotificationDatabase& notification_database();

}  // namespace qelt::os
