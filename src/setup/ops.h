// The installer's operations: where the agent is installed, finding and stopping its running
// copies, replacing files that may be running, removing what was installed, the menu, desktop
// and start entries, the install record, and the install and uninstall jobs built from them.
// Every operation runs to its end on the calling thread and keeps no state between calls.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/control.h"
#include "setup/progress.h"

namespace qelt::ops {

using setup::JobResult;
using setup::Reporter;

inline constexpr std::string_view PRODUCT = "QELT";
inline constexpr std::string_view REGISTERED_VERSION = QELT_VERSION;
inline constexpr std::string_view SHORTCUT_DESCRIPTION = "Works on your computer with you";
inline constexpr std::string_view APP_ID = "QELT.Desktop";
// The logo the entries show, written beside the agent.
inline constexpr std::string_view LOGO_FILE = "qelt.png";
inline constexpr std::string_view UNINSTALL_KEY = "HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\QELT";

// ---- Files, processes and windows ----

// The install folder: the local-app-data folder joined with "Programs" and "QELT". Not created.
std::filesystem::path install_dir();

// The agent's and the setup copy's files in an install folder.
std::filesystem::path agent_path(const std::filesystem::path& install);
std::filesystem::path setup_copy_path(const std::filesystem::path& install);

// The path as shown to the person: "~" in place of the profile folder when the path lies under
// it (at a component boundary), else the whole path.
std::string display_path(const std::filesystem::path& path);

// Running processes whose program is the file at `agent`: its name compared without regard to
// ASCII case, its folder the same folder. A replaced program still running is found.
std::vector<int> find_running_agents(const std::filesystem::path& agent);

// Whether two paths name the same file: their canonical forms when both exist, else the texts
// compared without regard to ASCII case.
bool same_file(const std::filesystem::path& a, const std::filesystem::path& b);

// Asks the running agents to quit over the control port, waits for them until one shared
// deadline, and ends those still running. With none running nothing is sent.
void quit_running_agent(const std::filesystem::path& agent, std::uint16_t port = control::port(),
                        std::chrono::milliseconds deadline = std::chrono::seconds(6));

struct AgentWindow {
  std::uint32_t pid = 0;
  std::uint64_t handle = 0;
};

// The viewable windows of the running agents, in the window manager's order.
std::vector<AgentWindow> find_agent_windows(const std::filesystem::path& agent);

// Asks each window to close, then waits up to 4 s in all for their processes to end.
void close_agent_windows(const std::vector<AgentWindow>& windows);

// Writes the file unless it already holds exactly these bytes. The bytes go to a new sibling
// that is renamed over the name, so a running program is replaced without being touched; only
// when that rename fails is the old file moved aside as "<stem>-<pid>.old" first.
std::expected<void, std::string> write_if_changed(const std::filesystem::path& path, std::string_view bytes,
                                                  unsigned mode = 0644);

// Deletes the ".old" files in the install folder and the "qelt-*.old" files in the temporary
// folder: regular files of this user only, never through a link.
void remove_leftovers(const std::filesystem::path& install);

// Removes the install folder; true when something is left. A relative folder is never touched.
bool remove_app_files(const std::filesystem::path& install);

// Reports "Removing your settings" and removes QELT/Desktop (and QELT when then empty) under
// the roaming and the local app-data folders. Never fails.
JobResult remove_settings(Reporter& reporter);

// With the flag: starts a detached command that deletes this program's file about 2 s later.
void delete_self_later(bool flag);

// ---- Entries: menu, desktop and start entries, the install record ----

std::optional<std::filesystem::path> start_menu_shortcut_path();
std::optional<std::filesystem::path> desktop_shortcut_path();

// Writes a menu or desktop entry that starts `target`.
std::expected<void, std::string> create_shortcut(const std::filesystem::path& shortcut,
                                                 const std::filesystem::path& target);

// Deletes the menu and desktop entries whose program is `agent` (ASCII case ignored).
void remove_agent_shortcuts(const std::filesystem::path& agent);

// Writes the install record's eleven values. `agent_size` is the carried agent's size in bytes.
std::expected<void, std::string> write_uninstall_entry(const std::filesystem::path& install, std::uint64_t agent_size);

// Deletes the install record; the error says why it is still there.
std::expected<void, std::string> remove_uninstall_entry();

struct InstalledVersion {
  bool installed = false;
  std::optional<std::string> version;  // at most 255 characters
};
InstalledVersion installed_version();

// Whether the sign-in entry exists (only its presence is looked at).
bool startup_entry_exists();

// With a path: the agent starts at sign-in with --background. With none: it does not.
std::expected<void, std::string> set_startup_entry(const std::optional<std::filesystem::path>& agent);

// A program path as the first argument of an entry's Exec value, and back.
std::string exec_value(const std::filesystem::path& program, std::string_view more_args = {});
std::optional<std::string> exec_program(std::string_view value);

// ---- Jobs ----

struct JobRequest {
  std::function<void()> wake;  // wakes the setup window; may be empty
  std::shared_ptr<setup::Progress> progress;
  bool uninstall = false;
  bool desktop_shortcut = false;
  bool start_with_windows = true;
  bool remove_settings = false;
  std::string_view agent;  // the carried agent's bytes (install only)
};

JobResult install_job(Reporter& reporter, std::string_view agent, bool desktop_shortcut, bool start_with_windows);
// Never fails.
JobResult uninstall_job(Reporter& reporter, bool remove_settings);

// Runs one job with a ProgressReporter, stores its result in the Progress and wakes the window.
void run_job(JobRequest request);

// The install job on the console.
JobResult install_quiet(std::string_view agent, bool desktop_shortcut, bool start_with_windows);

}  // namespace qelt::ops
