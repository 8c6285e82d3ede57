// The headless browser of a page capture: found where it is installed, started with a fresh
// private profile and a DevTools server on a port of its choosing, attached to over the
// DevTools protocol, and torn down (its processes ended, its profile removed) when dropped.
#pragma once

#include "base/json.h"
#include "design/browser_candidates.h"
#include "design/devtools.h"
#include "design/waits.h"

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qelt::os {
class Child;
}

namespace qelt::design {

// The browser's window size, which matches the desktop emulation a capture sets first.
inline constexpr std::uint32_t BROWSER_WIDTH = 1440;
inline constexpr std::uint32_t BROWSER_HEIGHT = 900;

// A started browser. Dropping it ends the browser with every process it started (also those
// that left its process tree) and removes its profile folder; nothing is reported.
class BrowserProcess {
 public:
  BrowserProcess(std::unique_ptr<os::Child> child, std::filesystem::path profile, const Waits& waits);
  BrowserProcess(const BrowserProcess&) = delete;
  BrowserProcess& operator=(const BrowserProcess&) = delete;
  ~BrowserProcess();

  int pid() const;
  const std::filesystem::path& profile() const { return profile_; }

 private:
  std::unique_ptr<os::Child> child_;  // the browser's main process
  std::filesystem::path profile_;     // the private profile folder given to it
  Waits waits_;
};

// What start_browser uses; tests replace the candidates and add arguments.
struct BrowserSetup {
  // The executables tried in order; the first that exists is started.
  std::vector<std::filesystem::path> candidates = browser_candidates();
  // Arguments after the browser's own.
  std::vector<std::string> extra_args;
  Waits waits;
};

// A running browser with the session attached to its page. The session is declared last so
// that it is dropped first, before the browser is torn down.
struct Browser {
  std::unique_ptr<BrowserProcess> process;
  std::unique_ptr<DevToolsSession> session;
};

// Finds, starts and attaches to the browser. Every failure after the start tears the browser
// down before the error is returned.
std::expected<Browser, std::string> start_browser(const std::atomic<bool>& stop, const BrowserSetup& setup = {});

// The first element of a target list that is an object whose "type" is the text "page".
const json::Value* find_page_target(const json::Value& targets);

// The port of a DevToolsActivePort file: its first line, trimmed, as an unsigned 16-bit
// decimal number (a leading "+" accepted); nothing while the file is not ready.
std::optional<std::uint16_t> parse_port_file(std::string_view text);

// The browser's arguments after the executable: the fixed ones with the profile folder, then
// "--no-sandbox" when running as the super-user, then `extra`.
std::vector<std::string> browser_arguments(const std::filesystem::path& profile, bool as_admin,
                                           const std::vector<std::string>& extra);

}  // namespace qelt::design
