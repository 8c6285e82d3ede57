// The install and uninstall jobs: fixed lists of steps, each reported as it begins and ends.
#include <system_error>

#include <fmt/format.h>

#include "base/logo.h"
#include "os/files.h"
#include "os/folders.h"
#include "os/platform_text.h"
#include "os/replace_file.h"
#include "setup/ops.h"

namespace qelt::ops {
namespace fs = std::filesystem;
using setup::StepStatus;

namespace {

// Asks running agents to quit; the step appears only when one runs.
void close_running(Reporter& reporter, const fs::path& agent) {
  // No step is reported when no agent is running, so the person sees only the work that was
  // actually done.
  if (find_running_agents(agent).empty()) return;
  reporter.begin_step("Closing QELT");
  quit_running_agent(agent);
  reporter.end_step(StepStatus::Done, "");
}

// Closes the agents' windows; the step appears only when there is one.
void close_windows(Reporter& reporter, const fs::path& agent) {
  if (auto windows = find_agent_windows(agent); !windows.empty()) {
    reporter.begin_step("Closing the open window");
    close_agent_windows(windows);
    reporter.end_step(StepStatus::Done, "");
  }
}

// Ends the step that is open as Failed and returns the same text as the job's error, so it must
// follow a begin_step.
JobResult fail(Reporter& reporter, std::string detail) {
  reporter.end_step(StepStatus::Failed, detail);
  return std::unexpected(std::move(detail));
}

// Puts the agent, its logo and this program's copy into the install folder.
JobResult put_in_place(Reporter& reporter, const fs::path& install, std::string_view agent) {
  reporter.begin_step("Putting the app in place");
  // If create_dirs with mode 0755 fails, create_directories is tried; only its error stops the
  // job.
  if (auto made = os::create_dirs(install, 0755); !made) {
    std::error_code ec;
    fs::create_directories(install, ec);
    if (ec) return fail(reporter, fmt::format("Couldn't create {}: {}", install.string(), os::os_error_text(ec)));
  }
  // Earlier ".old" files are cleared before new writes can move more of them aside.
  remove_leftovers(install);
  if (auto w = write_if_changed(agent_path(install), agent, 0755); !w) return fail(reporter, w.error());
  if (auto w = write_if_changed(install / std::string(LOGO_FILE), logo::png_bytes(), 0644); !w)
    return fail(reporter, w.error());
  const fs::path self = os::program_file();
  if (self.empty()) return fail(reporter, os::os_error_text(std::make_error_code(std::errc::no_such_file_or_directory)));
  // When the setup is already running from its installed copy, it is neither read nor rewritten.
  if (!same_file(self, setup_copy_path(install))) {
    auto bytes = os::read_whole_file(self);
    if (!bytes) return fail(reporter, os::os_error_text(bytes.error()));
    if (auto w = write_if_changed(setup_copy_path(install), *bytes, 0755); !w) return fail(reporter, w.error());
  }
  // The size shown counts only the agent's bytes; 5,242,880 bytes shows as "5.0 MB".
  const double mb = static_cast<double>(agent.size()) / 1048576.0;
  reporter.end_step(StepStatus::Done, fmt::format("{:.1f} MB \u00b7 {}", mb, display_path(install)));
  return {};
}

}  // namespace

// Agents and their windows are closed before any file is written, so the running agent is replaced
// without being touched. The app files, the menu entry and the install record stop the job when
// they fail; the desktop and startup entries report a failure and the job continues.
JobResult install_job(Reporter& reporter, std::string_view agent_bytes, bool desktop_shortcut, bool start_with_windows) {
  const auto& texts = os::platform_texts();
  const fs::path install = install_dir();
  const fs::path agent = agent_path(install);
  close_running(reporter, agent);
  close_windows(reporter, agent);
  if (auto placed = put_in_place(reporter, install, agent_bytes); !placed) return placed;

  reporter.begin_step(texts.step_menu);
  auto menu = start_menu_shortcut_path();
  // Without a menu folder the job fails, even though the app files are already in place.
  if (!menu) return fail(reporter, std::string(texts.no_menu_folder));
  if (auto made = create_shortcut(*menu, agent); !made)
    return fail(reporter, fmt::format(fmt::runtime(texts.menu_failed), made.error()));
  reporter.end_step(StepStatus::Done, "");

  if (desktop_shortcut) {
    reporter.begin_step("Adding a desktop shortcut");
    if (auto desktop = desktop_shortcut_path(); !desktop)
      reporter.end_step(StepStatus::Failed, "Couldn't find the desktop folder");
    else if (auto made = create_shortcut(*desktop, agent); !made)
      reporter.end_step(StepStatus::Failed, fmt::format("Couldn't create it: {}", made.error()));
    else
      reporter.end_step(StepStatus::Done, "");
  }

  reporter.begin_step(texts.step_listing);
  if (auto written = write_uninstall_entry(install, agent_bytes.size()); !written)
    return fail(reporter, fmt::format("Couldn't write the entry: {}", written.error()));
  reporter.end_step(StepStatus::Done, "");

  // With start_with_windows false this step removes any startup entry left by an earlier install.
  reporter.begin_step(start_with_windows ? texts.step_startup_on : texts.step_startup_off);
  if (auto set = set_startup_entry(start_with_windows ? std::optional<fs::path>(agent) : std::nullopt); !set)
    reporter.end_step(StepStatus::Failed, fmt::format("Couldn't change the startup entry: {}", set.error()));
  else
    reporter.end_step(StepStatus::Done, "");
  return {};
}

// Each step's failure is reported and the job goes on, so it always returns success. The startup
// entry is removed right after the agents quit, and before their windows and files are dealt with.
JobResult uninstall_job(Reporter& reporter, bool remove_settings_too) {
  const auto& texts = os::platform_texts();
  const fs::path install = install_dir();
  const fs::path agent = agent_path(install);
  close_running(reporter, agent);

  reporter.begin_step("Removing it from startup");
  if (auto cleared = set_startup_entry(std::nullopt); !cleared)
    reporter.end_step(StepStatus::Failed, cleared.error());
  else
    reporter.end_step(StepStatus::Done, "");

  close_windows(reporter, agent);

  reporter.begin_step("Removing shortcuts");
  remove_agent_shortcuts(agent);
  reporter.end_step(StepStatus::Done, "");

  reporter.begin_step("Removing the app");
  // True from remove_app_files means something was left, so the step ends as Partly with
  // instructions rather than Failed.
  if (remove_app_files(install))
    reporter.end_step(StepStatus::Partly,
                      fmt::format("Some files are still in use; {} and delete {} by hand.", "close whatever has it open",
                                  display_path(install)));
  else
    reporter.end_step(StepStatus::Done, "");

  reporter.begin_step(texts.step_unlisting);
  if (auto removed = remove_uninstall_entry(); !removed)
    reporter.end_step(StepStatus::Failed, removed.error());
  else
    reporter.end_step(StepStatus::Done, "");

  // The result is discarded because remove_settings never fails; it reports its own step.
  if (remove_settings_too) (void)remove_settings(reporter);
  return {};
}

void run_job(JobRequest request) {
  // The copy of the shared pointer keeps the Progress alive while the job runs and its result is
  // stored.
  auto progress = request.progress;
  setup::ProgressReporter reporter(progress, request.wake);
  JobResult result = request.uninstall
                         ? uninstall_job(reporter, request.remove_settings)
                         : install_job(reporter, request.agent, request.desktop_shortcut, request.start_with_windows);
  {
    // The result is stored under the Progress mutex, and wake is called only after the lock is
    // released.
    std::lock_guard lock(progress->mutex);
    progress->result = std::move(result);
  }
  if (request.wake) request.wake();
}

// Uses the console reporter, with no Progress or wake, for runs that show no window.
JobResult install_quiet(std::string_view agent, bool desktop_shortcut, bool start_with_windows) {
  setup::ConsoleReporter reporter;
  return install_job(reporter, agent, desktop_shortcut, start_with_windows);
}

}  // namespace qelt::ops
