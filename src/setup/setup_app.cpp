/*
 * Keeps the setup window's logic apart from its drawing: the version comparison, the header and
 * button texts and the meter fraction derived from Setup's fields, and Setup itself. Each frame,
 * Setup takes out any job result left in the shared Progress, counts the ended steps for the
 * meter, builds the view and reads Enter and Escape. start_job clears Progress, copies the
 * person's choices into a request and hands ops::run_job to start_worker, which by default is a
 * detached thread. The window and that job share Progress, under its mutex, and the wake callback.
 */
#include "setup/setup_app.h"

#include <algorithm>
#include <charconv>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "os/files.h"
#include "os/folders.h"
#include "os/shell_open.h"
#include "setup/view.h"
#include "toolkit/ui/ui.h"

namespace qelt::setup {
namespace {

// " +12 " gives 12, while "1a", "" and "-1" give 0. The digit check runs before from_chars, and a
// number past 64 bits, such as twenty 9s, fails as out of range and also gives 0.
std::uint64_t version_part(std::string_view part) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  while (!part.empty() && blank(part.front())) part.remove_prefix(1);
  while (!part.empty() && blank(part.back())) part.remove_suffix(1);
  if (!part.empty() && part.front() == '+') part.remove_prefix(1);
  if (part.empty() || !std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; })) return 0;
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
  if (ec != std::errc() || end != part.data() + part.size()) return 0;
  return value;
}

// Splits at every dot and keeps empty parts: "1..2" gives {1, 0, 2}, "1." gives {1, 0} and ""
// gives {0}.
std::vector<std::uint64_t> version_parts(std::string_view text) {
  std::vector<std::uint64_t> parts;
  for (;;) {
    const auto dot = text.find('.');
    parts.push_back(version_part(text.substr(0, dot)));
    if (dot == std::string_view::npos) return parts;
    text.remove_prefix(dot + 1);
  }
}

}  // namespace

int compare_versions(std::string_view a, std::string_view b) {
  const auto pa = version_parts(a), pb = version_parts(b);
  // Part by part: "0.10.0" against "0.9.3" is 1 because 10 > 9, and "1" against "1.0" is -1
  // because the shorter list is a prefix of the longer.
  const auto order = std::lexicographical_compare_three_way(pa.begin(), pa.end(), pb.begin(), pb.end());
  return order < 0 ? -1 : order > 0 ? 1 : 0;
}

std::string header_title(const ops::InstalledVersion& installed, bool uninstall) {
  if (uninstall) return "Remove";
  if (installed.installed && installed.version) {
    // Equal only when the two texts match exactly; compare_versions is not used here.
    if (*installed.version == VERSION) return fmt::format("Installed \u00b7 {}", *installed.version);
    return fmt::format("Update \u00b7 {} \u2192 {}", *installed.version, VERSION);
  }
  return fmt::format("Setup \u00b7 {}", VERSION);
}

std::string primary_label(SetupPage page, bool uninstall, const ops::InstalledVersion& installed) {
  switch (page) {
    case SetupPage::Running:
      return uninstall ? "Removing\u2026" : "Installing\u2026";
    case SetupPage::Finished:
      return uninstall ? std::string("Close") : fmt::format("Open {}", ops::PRODUCT);
    case SetupPage::Failed:
      return "Try again";
    case SetupPage::Choose:
      break;
  }
  if (uninstall) return "Remove";
  if (!installed.installed || !installed.version) return "Install";
  // An installed version newer than this build offers going back, and an older one offers an
  // update.
  const int order = compare_versions(*installed.version, VERSION);
  if (order == 0) return "Reinstall";
  return order > 0 ? fmt::format("Go back to {}", VERSION) : fmt::format("Update to {}", VERSION);
}

std::size_t expected_steps(bool uninstall, bool remove_settings, bool desktop_shortcut,
                           const ops::InstalledVersion& installed) {
  // Uninstalling with settings removal expects 6 steps; installing with the desktop shortcut over
  // an existing install also expects 6.
  if (uninstall) return 5 + (remove_settings ? 1 : 0);
  return 4 + (desktop_shortcut ? 1 : 0) + (installed.installed ? 1 : 0);
}

float progress_fraction(SetupPage page, std::size_t done, std::size_t expected) {
  if (page == SetupPage::Choose) return 0;
  if (page == SetupPage::Finished) return 1;
  // The denominator is at least done + 1, so a job that reports more steps than expected never
  // reaches 1: done 7 with expected 6 gives 7/8. Done 3 of 6 gives 0.5, and the 0.94 cap keeps the
  // full bar for Finished.
  const double share = static_cast<double>(done) / static_cast<double>(std::max(expected, done + 1));
  return static_cast<float>(std::min(share, 0.94));
}

void queue_close(ui::Ui& ui) { ui.requests.emplace_back(std::in_place_type<ui::request::Close>); }

std::expected<void, std::string> start_detached_thread(std::function<void()> work) {
  try {
    std::thread(std::move(work)).detach();
    return {};
  } catch (const std::system_error& e) {
    return std::unexpected(fmt::format("Couldn't start the work: {}", e.code().message()));
  }
}

SetupStart read_setup_start(bool uninstall, std::string_view agent) {
  SetupStart start;
  start.installed = ops::installed_version();
  start.uninstall = uninstall;
  const auto desktop = ops::desktop_shortcut_path();
  start.desktop_shortcut = desktop && os::path_exists(*desktop);
  start.start_with_windows = !start.installed.installed || ops::startup_entry_exists();
  start.agent = agent;
  return start;
}

Setup::Setup(SetupStart start)
    : installed(std::move(start.installed)),
      wake(std::move(start.wake)),
      uninstall(start.uninstall),
      started_for_removal(start.uninstall),
      desktop_shortcut(start.desktop_shortcut),
      start_with_windows(start.start_with_windows),
      agent(start.agent) {}

void Setup::frame(ui::Ui& ui) {
  // 1. The worker's outcome, once it has ended.
  if (page == SetupPage::Running) {
    std::optional<JobResult> result;
    {
      std::lock_guard lock(progress->mutex);
      // Taking the result out with exchange means it is handled only once; later frames see none.
      result = std::exchange(progress->result, std::nullopt);
    }
    if (result) {
      if (*result) {
        page = SetupPage::Finished;
      } else {
        page = SetupPage::Failed;
        error = result->error();
      }
      // After an install, whether it finished or failed, the installed version is read again so
      // the header and button labels show what is now on disk.
      if (!uninstall) installed = ops::installed_version();
    }
  }
  const bool running_now = page == SetupPage::Running;
  std::size_t done = 0;
  {
    std::lock_guard lock(progress->mutex);
    // Counts the steps that have ended, whatever their status, for the meter.
    done = static_cast<std::size_t>(std::count_if(progress->steps.begin(), progress->steps.end(),
                                                  [](const Step& s) { return s.status != StepStatus::Running; }));
  }
  const float fraction =
      progress_fraction(page, done, expected_steps(uninstall, remove_settings, desktop_shortcut, installed));

  ui::NodeStyle root;
  root.width = ui::SizeMode::fill();
  root.height = ui::SizeMode::fill();
  ui.node(root, [&](ui::Ui& u) { view::build(*this, running_now, fraction, u); });

  // Enter triggers the page's primary action; start_job itself ignores it while a job runs.
  if (ui.take_key(ui::KeyKind::Enter, 0, {})) start_job(ui);
  if (ui.take_key(ui::KeyKind::Escape, 0, {}) && page != SetupPage::Running) queue_close(ui);
}

bool Setup::close_requested() { return page != SetupPage::Running; }

void Setup::start_job(ui::Ui& ui) {
  switch (page) {
    case SetupPage::Running:
      return;
    case SetupPage::Finished:
      if (!uninstall) {
        // The agent starts on its own, in the profile folder; whether it started is not looked at.
        const auto folder = os::profile_folder();
        (void)os::start_program(ops::agent_path(ops::install_dir()), {}, folder ? *folder : os::temp_folder());
      }
      queue_close(ui);
      return;
    case SetupPage::Choose:
    case SetupPage::Failed:
      break;
  }
  {
    // The old steps and result are cleared before the page becomes Running, so the next frame
    // cannot mistake a previous job's result for this one's.
    std::lock_guard lock(progress->mutex);
    progress->steps.clear();
    progress->result.reset();
  }
  page = SetupPage::Running;
  error.clear();
  // The choices are copied into the request now, so toggles changed later don't reach the running
  // job.
  ops::JobRequest request;
  request.wake = wake;
  request.progress = progress;
  request.uninstall = uninstall;
  request.desktop_shortcut = desktop_shortcut;
  request.start_with_windows = start_with_windows;
  request.remove_settings = remove_settings;
  request.agent = agent;
  auto started = start_worker([request = std::move(request)]() mutable { ops::run_job(std::move(request)); });
  // No worker started: the Failed page shows why, and its button tries again.
  if (!started) {
    page = SetupPage::Failed;
    error = started.error();
  }
}

}  // namespace qelt::setup
