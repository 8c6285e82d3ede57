/*
 * Starts a headless browser for a page capture and attaches a DevTools session to its page.
 * start_browser takes the first candidate that exists, makes a fresh profile folder holding
 * config, cache and temporary subfolders, and spawns the browser with its environment pointed
 * there. Right after the spawn it hands the child and profile to a BrowserProcess, so each later
 * early return drops that object and its destructor ends the processes and removes the profile.
 * The flow then waits for the port file in the profile, reads the target list, connects to the
 * first page's WebSocket address and enables the Page and Runtime domains.
 */
#include "design/browser.h"

#include "base/http.h"
#include "base/text.h"
#include "os/files.h"
#include "os/folders.h"
#include "os/platform_text.h"
#include "os/process.h"
#include "os/process_find.h"
#include "os/unique_folder.h"

#include <fmt/format.h>

#include <charconv>
#include <thread>

namespace qelt::design {

using json::Value;
using std::chrono::milliseconds;

namespace {

constexpr auto PORT_WAIT = std::chrono::seconds(15);
constexpr std::uint64_t PORT_POLL_MS = 100;
// With 22 attempts there are at most 21 pauses of 150 ms between them, about 3.2 s, on top of the
// requests, each bounded by LIST_TIMEOUT.
constexpr int LIST_ATTEMPTS = 22;
constexpr std::uint64_t LIST_RETRY_MS = 150;
constexpr auto LIST_TIMEOUT = milliseconds(5000);
constexpr unsigned ENABLE_TIMEOUT_S = 10;
constexpr int REMOVE_ATTEMPTS = 10;
constexpr auto REMOVE_PAUSE = milliseconds(100);
// Teardown bounds of our own: how long the browser may take to end after the polite signal,
// and how long its helpers may take to go after they were ended.
constexpr auto TERM_WAIT = milliseconds(3000);
constexpr auto HELPERS_WAIT = milliseconds(3000);
constexpr auto HELPERS_POLL = milliseconds(5);

// The first existing candidate.
std::optional<std::filesystem::path> find_browser(const std::vector<std::filesystem::path>& candidates) {
  for (const auto& c : candidates)
    if (os::path_exists(c)) return c;
  return std::nullopt;
}

// Waits for the browser to write its DevTools port.
std::expected<std::uint16_t, std::string> wait_for_port(const std::filesystem::path& profile,
                                                        const std::atomic<bool>& stop, const Waits& waits) {
  const auto start = waits.now();
  const auto file = profile / "DevToolsActivePort";
  for (;;) {
    // A file that is missing or only partly written parses to nothing, and the loop polls again.
    if (auto text = os::read_file(file))
      if (auto port = parse_port_file(*text)) return *port;
    // The deadline is checked after each read, so a port written just before it still counts; a
    // stop during the pause returns the pause's error.
    if (waits.now() - start > PORT_WAIT) return std::unexpected(std::string("The browser didn't start in time."));
    if (auto waited = wait_ms(PORT_POLL_MS, stop, waits); !waited) return std::unexpected(waited.error());
  }
}

// Reads the DevTools server's target list, retrying while the server is not ready.
std::expected<Value, std::string> read_target_list(std::uint16_t port, const std::atomic<bool>& stop,
                                                   const Waits& waits) {
  http::Request request;
  // The port is the one the browser chose for "--remote-debugging-port=0"; no_proxy keeps a
  // configured proxy out of this loopback request.
  request.url = fmt::format("http://127.0.0.1:{}/json/list", port);
  request.connect_timeout = LIST_TIMEOUT;
  request.total_timeout = LIST_TIMEOUT;
  request.no_proxy = true;
  // A stop is noticed during a request too, not only between attempts.
  request.should_stop = [&stop] { return stop.load(); };
  for (int attempt = 1;; ++attempt) {
    auto response = http::perform(request);
    std::string failure;
    // A stop ends the loop at once and is never counted as a failed attempt.
    if (!response && response.error().kind == http::Error::Kind::Stopped) {
      return std::unexpected(std::string(STOPPED));
    } else if (!response) {
      failure = response.error().text;
    } else if (response->status >= 400) {
      failure = fmt::format("The requested URL returned error: {}", response->status);
    } else {
      auto list = json::parse(response->body);
      // A body that is not JSON fails at once, without a retry.
      if (!list) return std::unexpected(list.error());
      return std::move(*list);
    }
    // Only the last attempt's failure text is reported.
    if (attempt == LIST_ATTEMPTS) return std::unexpected(fmt::format("Couldn't reach the browser: {}", failure));
    if (auto waited = wait_ms(LIST_RETRY_MS, stop, waits); !waited) return std::unexpected(waited.error());
  }
}

}  // namespace

std::optional<std::uint16_t> parse_port_file(std::string_view text) {
  // Only the first line counts: "9222\r\n/devtools/…" gives "9222". "70000" overflows 16 bits and
  // "12ab" leaves bytes unread, so both give nothing; empty text gives an empty line and nothing.
  std::string_view line = text.substr(0, text.find('\n'));
  if (line.ends_with('\r')) line.remove_suffix(1);
  line = text::trim(line);
  if (line.starts_with('+')) line.remove_prefix(1);
  if (line.empty()) return std::nullopt;
  std::uint16_t port = 0;
  auto [end, ec] = std::from_chars(line.data(), line.data() + line.size(), port);
  if (ec != std::errc() || end != line.data() + line.size()) return std::nullopt;
  return port;
}

const Value* find_page_target(const Value& targets) {
  if (!targets.is_array()) return nullptr;
  for (const auto& t : targets) {
    if (!t.is_object()) continue;
    auto type = t.find("type");
    if (type != t.end() && type->is_string() && type->get_ref<const std::string&>() == "page") return &t;
  }
  return nullptr;
}

std::vector<std::string> browser_arguments(const std::filesystem::path& profile, bool as_admin,
                                           const std::vector<std::string>& extra) {
  // The port of 0 lets the browser pick one and write it to DevToolsActivePort in the profile,
  // where wait_for_port reads it.
  std::vector<std::string> args = {
      "--headless=new",
      "--remote-debugging-port=0",
      fmt::format("--user-data-dir={}", profile.string()),
      "--no-first-run",
      "--no-default-browser-check",
      "--disable-extensions",
      "--disable-sync",
      "--hide-scrollbars",
      "--mute-audio",
      "--force-color-profile=srgb",
      fmt::format("--window-size={},{}", BROWSER_WIDTH, BROWSER_HEIGHT),
      "about:blank",
  };
  // The browser refuses to run as the super-user with its sandbox.
  if (as_admin) args.emplace_back("--no-sandbox");
  // Extra arguments come last, after the fixed ones and "--no-sandbox".
  args.insert(args.end(), extra.begin(), extra.end());
  return args;
}

BrowserProcess::BrowserProcess(std::unique_ptr<os::Child> child, std::filesystem::path profile, const Waits& waits)
    : child_(std::move(child)), profile_(std::move(profile)), waits_(waits) {}

// Zero once the destructor has dropped the child.
int BrowserProcess::pid() const { return child_ ? child_->pid() : 0; }

BrowserProcess::~BrowserProcess() {
  if (child_) {
    // The browser alone first: ending its whole group at once makes a helper write a crash dump.
    child_->terminate();
    child_->wait_exit(TERM_WAIT);
    child_->kill_tree();
    // Crash handlers leave the browser's tree at start; they name the profile folder.
    const std::string needle = profile_.string();
    const auto deadline = std::chrono::steady_clock::now() + HELPERS_WAIT;
    for (;;) {
      auto left = os::processes_naming(needle);
      // At least one sweep runs; the loop ends when no process names the profile or the deadline
      // has passed, checked every 5 ms.
      if (left.empty() || std::chrono::steady_clock::now() > deadline) break;
      for (int pid : left) os::kill_process(pid);
      std::this_thread::sleep_for(HELPERS_POLL);
    }
    child_->wait_exit(TERM_WAIT);
    child_.reset();
  }
  // Removal is tried up to ten times, 100 ms apart; it stops early once it succeeds or the folder
  // is gone, and after ten failures the folder stays.
  for (int attempt = 1; attempt <= REMOVE_ATTEMPTS; ++attempt) {
    std::error_code ec;
    std::filesystem::remove_all(profile_, ec);
    if (!ec || !os::path_exists(profile_)) return;
    waits_.sleep(REMOVE_PAUSE);
  }
}

std::expected<Browser, std::string> start_browser(const std::atomic<bool>& stop, const BrowserSetup& setup) {
  auto exe = find_browser(setup.candidates);
  if (!exe) return std::unexpected(std::string(os::platform_texts().no_browser));

  auto profile = os::make_unique_folder(os::temp_folder(), "qelt-browser-");
  if (!profile) return std::unexpected(fmt::format("Couldn't start the browser: {}", profile.error()));
  // The browser's crash database, caches and runtime folders stay inside the profile.
  const auto config = *profile / "xdg-config", cache = *profile / "xdg-cache", tmp = *profile / "tmp";
  // A subfolder that cannot be made is ignored here.
  for (const auto& dir : {config, cache, tmp}) (void)os::create_dirs(dir);

  os::SpawnSpec spec;
  spec.argv.push_back(exe->string());
  for (auto& a : browser_arguments(*profile, os::running_as_admin(), setup.extra_args)) spec.argv.push_back(std::move(a));
  spec.env_set = {{"XDG_CONFIG_HOME", config.string()}, {"XDG_CACHE_HOME", cache.string()}, {"TMPDIR", tmp.string()}};
  spec.null_output = true;
  auto child = os::Child::spawn(spec);
  // No BrowserProcess exists yet, so the profile is removed here by hand.
  if (!child) {
    std::error_code ec;
    std::filesystem::remove_all(*profile, ec);
    return std::unexpected(fmt::format("Couldn't start the browser: {}", child.error()));
  }

  Browser browser;
  // From here on, every early return drops `browser`, which tears the process down and removes the
  // profile.
  browser.process = std::make_unique<BrowserProcess>(std::move(*child), *profile, setup.waits);
  auto port = wait_for_port(*profile, stop, setup.waits);
  if (!port) return std::unexpected(port.error());
  auto targets = read_target_list(*port, stop, setup.waits);
  if (!targets) return std::unexpected(targets.error());
  const Value* page = find_page_target(*targets);
  const Value* address = nullptr;
  // A page target without a "webSocketDebuggerUrl" member gives the same error as no page at all.
  if (page)
    if (auto it = page->find("webSocketDebuggerUrl"); it != page->end()) address = &*it;
  if (!address || !address->is_string()) return std::unexpected(std::string("The browser has no page open."));

  auto session = DevToolsSession::connect(*port, address->get_ref<const std::string&>(), setup.waits);
  if (!session) return std::unexpected(session.error());
  browser.session = std::move(*session);
  // Each domain is enabled in turn with a 10 s limit; the first failure is returned.
  for (const char* method : {"Page.enable", "Runtime.enable"}) {
    auto enabled = browser.session->call(method, Value::object(), ENABLE_TIMEOUT_S, stop);
    if (!enabled) return std::unexpected(enabled.error());
  }
  return browser;
}

}  // namespace qelt::design
