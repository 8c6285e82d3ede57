// Finding the install folder, stopping running agents and their windows, replacing files and
// removing what was installed.
#include <algorithm>
#include <system_error>

#include <fmt/format.h>

#include "base/text.h"
#include "os/client_windows.h"
#include "os/files.h"
#include "os/folders.h"
#include "os/platform_text.h"
#include "os/process_watch.h"
#include "os/replace_file.h"
#include "os/shell_open.h"
#include "setup/ops.h"

namespace qelt::ops {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// The name's stem for a moved-aside file: up to its last dot, unless it has none, starts with
// it, or is "..".
std::string stem_of(const std::string& name) {
  // For "notes.txt" this gives "notes"; for "a.tar.gz" only the last part goes, giving "a.tar".
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0 || name == "..") return name;
  return name.substr(0, dot);
}

// Time left before a shared deadline, never below zero, so waits that run one after another stay
// within one budget.
std::chrono::milliseconds left_until(std::chrono::steady_clock::time_point deadline) {
  return std::max(0ms, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()));
}

}  // namespace

fs::path install_dir() { return os::local_app_data() / "Programs" / "QELT"; }

fs::path agent_path(const fs::path& install) { return install / std::string(os::platform_texts().own_image); }

fs::path setup_copy_path(const fs::path& install) { return install / std::string(os::platform_texts().setup_image); }

// Replaces the profile folder, or the temporary folder when there is no profile, with "~". For
// profile "/home/alice/" the trailing slash is trimmed and "/home/alice/.local/x" shows as
// "~/.local/x". Other paths come back unchanged, and with base "/" the whole path follows the "~".
std::string display_path(const fs::path& path) {
  const std::string text = path.string();
  const auto profile = os::profile_folder();
  std::string base = (profile ? *profile : os::temp_folder()).string();
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  if (base.empty() || !text.starts_with(base)) return text;
  const std::string rest = base == "/" ? text : text.substr(base.size());
  // Only at a component boundary: /home/al does not shorten /home/alice.
  if (!rest.empty() && rest[0] != '/') return text;
  return "~" + rest;
}

// Compares the resolved paths when both resolve. Otherwise, as for a path that doesn't exist, the
// texts as given go through text::ascii_iequal.
bool same_file(const fs::path& a, const fs::path& b) {
  std::error_code ea, eb;
  const auto ca = fs::canonical(a, ea);
  const auto cb = fs::canonical(b, eb);
  if (!ea && !eb) return ca == cb;
  return text::ascii_iequal(a.string(), b.string());
}

// A process counts when its image has the agent's file name and a folder that same_file matches
// with the agent's folder. Unreadable images and images without a folder are skipped.
std::vector<int> find_running_agents(const fs::path& agent) {
  std::vector<int> out;
  const std::string wanted = agent.filename().string();
  const fs::path folder = agent.parent_path();
  for (int pid : os::all_processes()) {
    auto image = os::process_image(pid);
    if (!image || !text::ascii_iequal(image->filename().string(), wanted) || !image->has_parent_path()) continue;
    if (same_file(image->parent_path(), folder)) out.push_back(pid);
  }
  return out;
}

void quit_running_agent(const fs::path& agent, std::uint16_t port, std::chrono::milliseconds deadline_after) {
  const auto pids = find_running_agents(agent);
  if (pids.empty()) return;
  (void)control::send_command(control::QUIT, port);
  // The quit request's result is not checked, since a process still running at the deadline is
  // killed below. There is one deadline for all the processes, so the waits together take at most
  // deadline_after, plus two seconds after each kill.
  const auto deadline = std::chrono::steady_clock::now() + deadline_after;
  for (int pid : pids) {
    os::ProcessWatch watch(pid);
    if (!watch.valid()) continue;
    if (watch.wait_end(left_until(deadline))) continue;
    watch.kill();
    watch.wait_end(2000ms);
  }
}

std::vector<AgentWindow> find_agent_windows(const fs::path& agent) {
  std::vector<AgentWindow> out;
  const auto pids = find_running_agents(agent);
  if (pids.empty()) return out;
  for (const auto& w : os::client_windows())
    if (std::find(pids.begin(), pids.end(), static_cast<int>(w.pid)) != pids.end()) out.push_back({w.pid, w.handle});
  return out;
}

void close_agent_windows(const std::vector<AgentWindow>& windows) {
  if (windows.empty()) return;
  // All windows are asked to close before any waiting. Each one's process then gets what is left
  // of one four-second deadline, and none is killed here.
  for (const auto& w : windows) os::close_client_window(w.handle);
  const auto deadline = std::chrono::steady_clock::now() + 4s;
  for (const auto& w : windows) {
    os::ProcessWatch watch(static_cast<int>(w.pid));
    if (watch.valid()) watch.wait_end(left_until(deadline));
  }
}

// Writes the bytes to a uniquely named file beside the target, named from ".name-", then renames
// it over the target; an unreadable or different current file counts as changed. If that rename
// fails, the current file is moved to "stem-pid.old" and the rename is tried again: in process
// 4120, "qelt.exe" becomes "qelt-4120.old".
std::expected<void, std::string> write_if_changed(const fs::path& path, std::string_view bytes, unsigned mode) {
  if (auto current = os::read_whole_file(path); current && *current == bytes) return {};
  const std::string name = path.filename().string();
  const fs::path folder = path.parent_path();
  auto fresh = os::write_unique_file(folder, "." + name + "-", bytes, mode);
  if (!fresh) return std::unexpected(fmt::format("Couldn't write {}: {}", path.string(), os::os_error_text(fresh.error())));
  auto placed = os::rename_file(*fresh, path);
  if (!placed) {
    const fs::path aside = folder / fmt::format("{}-{}.old", stem_of(name), os::current_process_id());
    auto moved = os::rename_file(path, aside);
    std::error_code ignored;
    if (!moved) {
      // The target is untouched here, and the fresh file is removed so no stray copy stays.
      fs::remove(*fresh, ignored);
      return std::unexpected(
          fmt::format("{} is in use and couldn't be replaced ({})", path.string(), os::os_error_text(moved.error())));
    }
    placed = os::rename_file(*fresh, path);
    if (!placed) {
      fs::remove(*fresh, ignored);
      return std::unexpected(fmt::format("Couldn't write {}: {}", path.string(), os::os_error_text(placed.error())));
    }
  }
  return {};
}

// Deletes "*.old" files in the install folder and "qelt-*.old" files in the temporary folder.
// Names are gathered before any deletion, so the folder isn't changed while it is listed; a
// relative folder or a listing error ends that sweep quietly.
void remove_leftovers(const fs::path& install) {
  const auto sweep = [](const fs::path& folder, std::string_view prefix) {
    if (!folder.is_absolute()) return;
    std::error_code ec;
    std::vector<std::string> names;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
      const std::string name = it->path().filename().string();
      if (name.starts_with(prefix) && name.ends_with(".old")) names.push_back(name);
    }
    for (const auto& name : names) os::remove_own_regular_file(folder, name);
  };
  sweep(install, "");
  sweep(os::temp_folder(), "qelt-");
}

// Returns true when something stays. A top-level file that can't be deleted is moved into the
// temporary folder as "qelt-pid-name.old", after its ".old" endings are stripped: in process 77,
// "agent.old.old" becomes "qelt-77-agent.old". Only a file that can be neither deleted nor moved
// counts as in use.
bool remove_app_files(const fs::path& install) {
  // Never below the working folder: a relative install folder is left alone.
  if (!install.is_absolute()) return os::path_exists(install);
  int in_use = 0;
  std::error_code ec;
  std::vector<fs::path> entries;
  // An install folder that is a link is removed as the link: the files it points at stay.
  if (!fs::is_symlink(fs::symlink_status(install, ec)))
    for (fs::directory_iterator it(install, ec), end; !ec && it != end; it.increment(ec)) entries.push_back(it->path());
  for (const auto& entry : entries) {
    std::error_code err;
    const auto status = fs::symlink_status(entry, err);
    if (!err && fs::is_directory(status)) continue;  // removed with the folder below
    if (fs::remove(entry, err) && !err) continue;
    std::string name = entry.filename().string();
    while (name.ends_with(".old")) name.resize(name.size() - 4);
    const fs::path aside = os::temp_folder() / fmt::format("qelt-{}-{}.old", os::current_process_id(), name);
    if (!os::rename_file(entry, aside)) ++in_use;
  }
  // Errors are ignored here: the result asks only whether the folder is still there.
  fs::remove_all(install, ec);
  return in_use > 0 || os::path_exists(install);
}

// Errors are ignored throughout, so this step always ends Done and returns ok.
JobResult remove_settings(Reporter& reporter) {
  reporter.begin_step("Removing your settings");
  for (const fs::path& base : {os::roaming_app_data(), os::local_app_data()}) {
    // Never below the working folder.
    if (!base.is_absolute()) continue;
    std::error_code ec;
    const fs::path product = base / "QELT";
    // Never through a link: a linked QELT folder holds data kept elsewhere, which stays.
    if (!fs::is_directory(fs::symlink_status(product, ec))) continue;
    fs::remove_all(product / "Desktop", ec);
    // The QELT folder itself goes only when nothing is left in it after Desktop is removed.
    if (fs::is_empty(product, ec) && !ec) fs::remove(product, ec);
  }
  reporter.end_step(setup::StepStatus::Done, "");
  return {};
}

// Starts a shell that waits two seconds and then deletes this program's file, so this process can
// exit first. Whether the shell started is not checked.
void delete_self_later(bool flag) {
  if (!flag) return;
  const fs::path self = os::program_file();
  if (self.empty()) return;
  // The path goes in as an argument of the script, never into its text.
  (void)os::start_program("/bin/sh", {"-c", "sleep 2; rm -f -- \"$1\"", "sh", self.string()});
}

}  // namespace qelt::ops
