/*
 * Defines the two fixed sets of platform-dependent texts and the two notification database
 * locations, then picks the host's set and location at compile time by whether _WIN32 is defined.
 * Each set is a constant aggregate of string views over string literals, so the references handed
 * out stay valid for the whole program. Both sets are defined on every build, which lets tests
 * compare them even though only one is ever returned.
 */
#include "os/platform_text.h"

namespace qelt::os {

// Designated initializers must follow the member order of PlatformTexts or the file does not
// compile, and a member left out would be an empty view. Texts that contain {} take their
// arguments in the order the header lists for that member.
const PlatformTexts WINDOWS_TEXTS = {
    .os_name = "Windows",
    .shell_name = "PowerShell",
    .fresh_shell = "a fresh PowerShell",
    .shell_command = "A PowerShell command",
    .start_process = "Start-Process",
    .select_string = "Select-String",
    .text_searchers = "grep or Select-String",
    .root_folder = "C:\\",
    .example_folder = "D:\\code",
    .folder_mark = "\\",
    .notification = "Windows notification",
    .notifications = "Windows notifications",
    .random_failed = "Windows' random generator failed",
    .protect_failed = "Windows couldn't protect the sign-in token",
    .shell_prelude =
        "[Console]::OutputEncoding=[Text.Encoding]::UTF8;$OutputEncoding=[Text.Encoding]::UTF8;"
        "$ProgressPreference='SilentlyContinue';$ErrorView='ConciseView';"
        "$PSDefaultParameterValues['*:Encoding']='utf8';",
    .start_prelude =
        "[Console]::OutputEncoding=[Text.Encoding]::UTF8;$env:FORCE_COLOR='0';$env:BROWSER='none';"
        "$PSDefaultParameterValues['*:Encoding']='utf8';",
    .env_file = "%LOCALAPPDATA%\\QELT\\Desktop\\.env",
    .sans_font = "Segoe UI Variable Text",
    .mono_font = "Cascadia Mono",
    .serif_font = "Georgia",
    .no_browser = "There's no Edge or Chrome on this computer to look at pages with.",
    .screen_refused = "Windows wouldn't hand over the screen.",
    .input_blocked = "Windows blocked the input (an elevated window may be in front).",
    .open_failed = "Windows couldn't open {} (code {}).",
    .own_image = "qelt.exe",
    .tray_add = "tray add: {} icon HICON({}) hwnd HWND({})",
    .no_tray_notice = "It keeps its wakeups, webhooks and notifications going. Open it from the tray, or quit from the "
                      "tray menu.",
    .folder_placeholder = "C:\\Users\\…",
    .setup_image = "setup.exe",
    .setup_temp_copy = "qelt-setup-{}.exe",
    .shortcut_file = "QELT.lnk",
    .step_menu = "Adding it to Start",
    .no_menu_folder = "Couldn't find the Start menu folder",
    .menu_failed = "Couldn't create the Start entry: {}",
    .step_listing = "Listing it in Settings \u203a Apps",
    .step_unlisting = "Removing it from Settings \u203a Apps",
    .step_startup_on = "Starting it with Windows",
    .step_startup_off = "Not starting it with Windows",
    .no_accessibility = "UI Automation isn't available: {}",
    .setup_ready = "Ready. You'll find it in Start.",
    .setup_startup = "Start it with Windows",
    .setup_adds = "An entry in Start",
    .setup_removes = "The app, its Start entry, its startup entry and its line in Settings \u203a Apps",
};

// Same members as the Windows set. env_file is deliberately empty, which the header defines as the
// data folder's real .env path, written out when the notice is made. The temporary setup copy name
// ends in a dash with no extension, unlike the Windows name.
const PlatformTexts LINUX_TEXTS = {
    .os_name = "Linux",
    .shell_name = "bash",
    .fresh_shell = "a fresh bash",
    .shell_command = "A bash command",
    .start_process = "nohup",
    .select_string = "grep",
    .text_searchers = "grep or rg",
    .root_folder = "/",
    .example_folder = "~/code",
    .folder_mark = "/",
    .notification = "desktop notification",
    .notifications = "desktop notifications",
    .random_failed = "the system's random generator failed",
    .protect_failed = "The system couldn't protect the sign-in token",
    .shell_prelude = "export LC_ALL=C.UTF-8 NO_COLOR=1 TERM=dumb PAGER=cat GIT_PAGER=cat;",
    .start_prelude = "export LC_ALL=C.UTF-8 FORCE_COLOR=0 NO_COLOR=1 BROWSER=none;",
    .env_file = "",
    .sans_font = "DejaVu Sans",
    .mono_font = "DejaVu Sans Mono",
    .serif_font = "DejaVu Serif",
    .no_browser = "There's no Chromium, Chrome or Edge on this computer to look at pages with.",
    .screen_refused = "The X server wouldn't hand over the screen.",
    .input_blocked = "The X server blocked the input.",
    .open_failed = "Couldn't open {} (code {}).",
    .own_image = "qelt",
    .tray_add = "tray add: {} icon {} window {}",
    .no_tray_notice = "It keeps its wakeups, webhooks and notifications going. Open it or quit it with the buttons of "
                      "this notice.",
    .folder_placeholder = "/home/…",
    // The random part after the process id makes the name unguessable.
    .setup_image = "qelt-setup",
    .setup_temp_copy = "qelt-setup-{}-",
    .shortcut_file = "QELT.desktop",
    .step_menu = "Adding it to the app menu",
    .no_menu_folder = "Couldn't find the app menu folder",
    .menu_failed = "Couldn't create the menu entry: {}",
    .step_listing = "Recording it as installed",
    .step_unlisting = "Removing its install record",
    .step_startup_on = "Starting it when you sign in",
    .step_startup_off = "Not starting it when you sign in",
    .no_accessibility = "The accessibility bus isn't available: {}",
    .setup_ready = "Ready. You'll find it in the app menu.",
    .setup_startup = "Start it when I sign in",
    .setup_adds = "An entry in the app menu",
    .setup_removes = "The app, its menu entry, its startup entry and its install record",
};

// The choice is fixed when compiling, so a Windows build never sees the Linux texts and the
// reverse.
const PlatformTexts& platform_texts() {
#ifdef _WIN32
  // Windows builds only.
  return WINDOWS_TEXTS;
#else
  // Every build without _WIN32, not just Linux, takes this set.
  return LINUX_TEXTS;
#endif
}

// in_data_folder false means relative is joined below LOCALAPPDATA, which on Windows is an error
// when unset.
const NotificationDatabase WINDOWS_NOTIFICATION_DATABASE = {
    .in_data_folder = false,
    .relative = "Microsoft\\Windows\\Notifications\\wpndatabase.db",
};

// Here the file is joined to the program's own data folder, where the session-bus monitor writes
// it.
const NotificationDatabase LINUX_NOTIFICATION_DATABASE = {
    .in_data_folder = true,
    .relative = "notifications.db",
};

// Chosen by the same _WIN32 test as platform_texts, so the texts and the database location always
// come from the same platform.
const NotificationDatabase& notification_database() {
#ifdef _WIN32
  return WINDOWS_NOTIFICATION_DATABASE;
#else
  return LINUX_NOTIFICATION_DATABASE;
#endif
}

}  // namespace qelt::os
