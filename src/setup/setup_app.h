// The setup window's application object: what the person chose, the page shown, the job on its
// worker thread, and the texts of the header and the primary button.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "setup/ops.h"
#include "setup/progress.h"
#include "toolkit/ui/ui.h"
#include "toolkit/ui/window_state.h"

namespace qelt::setup {

// This build's version, as the window shows it.
inline constexpr std::string_view VERSION = QELT_VERSION;

enum class SetupPage : std::uint8_t { Choose = 0, Running = 1, Finished = 2, Failed = 3 };

// Two version texts compared as lists of numbers split at ".": each part trimmed of white
// space, an optional leading "+", then decimal digits; an empty part, any other character or a
// number beyond 64 bits counts 0. The first difference decides; a list that ends first is the
// smaller. Negative, 0 or positive.
int compare_versions(std::string_view a, std::string_view b);

// "Remove", "Installed · V", "Update · V → 0.1.0" or "Setup · 0.1.0".
std::string header_title(const ops::InstalledVersion& installed, bool uninstall);

// The primary button's label for the page and mode.
std::string primary_label(SetupPage page, bool uninstall, const ops::InstalledVersion& installed);

// The steps a job is expected to report, for the progress meter.
std::size_t expected_steps(bool uninstall, bool remove_settings, bool desktop_shortcut,
                           const ops::InstalledVersion& installed);

// The meter's fraction: 0 on Choose, 1 on Finished, else done / max(expected, done + 1) but at
// most 0.94.
float progress_fraction(SetupPage page, std::size_t done, std::size_t expected);

// Asks the window to close (the Setup then decides, as for a close from the system).
void queue_close(ui::Ui& ui);

// Starts the work on a thread of its own that nobody joins; the error says why it could not.
using WorkerStart = std::function<std::expected<void, std::string>(std::function<void()>)>;
std::expected<void, std::string> start_detached_thread(std::function<void()> work);

// What the window starts with.
struct SetupStart {
  ops::InstalledVersion installed;
  bool uninstall = false;           // started with --uninstall
  bool desktop_shortcut = false;
  bool start_with_windows = true;
  std::string_view agent;           // the carried agent's bytes; lives as long as the program
  std::function<void()> wake;       // wakes the window from any thread; may be empty
};

// The start values from the state of this computer: the installed version, whether the desktop
// shortcut exists, and start at sign-in on when not installed, else whether its entry exists.
SetupStart read_setup_start(bool uninstall, std::string_view agent);

class Setup final : public ui::AppHandler {
 public:
  explicit Setup(SetupStart start);

  void frame(ui::Ui& ui) override;
  // No while a job runs.
  bool close_requested() override;
  // The primary action of the page shown.
  void start_job(ui::Ui& ui);

  ops::InstalledVersion installed;
  SetupPage page = SetupPage::Choose;
  std::string error;                    // the Failed page's text
  std::shared_ptr<Progress> progress = std::make_shared<Progress>();
  std::function<void()> wake;
  bool uninstall = false;               // the mode
  bool started_for_removal = false;
  bool desktop_shortcut = false;
  bool start_with_windows = true;
  bool remove_settings = false;
  std::string_view agent;
  WorkerStart start_worker = start_detached_thread;
};

}  // namespace qelt::setup
