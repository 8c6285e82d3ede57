// Known folders. On this platform the rules differ from the Windows ones on purpose: an unset
// or empty LOCALAPPDATA means the XDG data folder (the temporary folder is wiped at reboot),
// and an unset or empty USERPROFILE means HOME. Every folder variable counts only when it holds
// an absolute path; a relative one is treated as unset.
#pragma once

#include <filesystem>
#include <optional>

namespace qelt::os {

// The system's temporary folder: TMPDIR when set and not empty, else /tmp.
std::filesystem::path temp_folder();

// The local-app-data folder: LOCALAPPDATA when set and not empty, else XDG_DATA_HOME when set
// and not empty, else ~/.local/share, else (no home) the temporary folder.
std::filesystem::path local_app_data();

// The roaming-app-data folder: APPDATA when set and not empty, else XDG_CONFIG_HOME, else
// ~/.config, else the temporary folder.
std::filesystem::path roaming_app_data();

// The person's profile folder: USERPROFILE when set and not empty, else HOME; nothing when
// neither is set.
std::optional<std::filesystem::path> profile_folder();

// The folder that holds the running program's executable.
std::filesystem::path program_folder();

// The running program's executable file; empty when it cannot be had.
std::filesystem::path program_file();

// XDG_DATA_HOME, else ~/.local/share; nothing without a home folder.
std::optional<std::filesystem::path> xdg_data_home();

// XDG_CONFIG_HOME, else ~/.config; nothing without a home folder.
std::optional<std::filesystem::path> xdg_config_home();

// The person's desktop folder: XDG_DESKTOP_DIR of user-dirs.dirs, else ~/Desktop; nothing
// without a home folder.
std::optional<std::filesystem::path> desktop_folder();

}  // namespace qelt::os
