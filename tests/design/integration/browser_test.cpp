// Starting and tearing down the browser, with stand-in browsers (shell scripts) that write a
// DevTools port file pointing at a scripted WebSocket peer.
#include "design/browser.h"

#include "os/files.h"
#include "os/folders.h"
#include "os/platform_text.h"
#include "os/process_find.h"
#include "support/sandbox.h"
#include "support/ws_peer.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

namespace qelt::design {
namespace {

using test::WsOut;
using test::WsPeer;
using Json = WsPeer::Json;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Waits whose clock runs five times faster than real time, so that polls and retries pass
// quickly while the stand-in browser still gets the real time it needs to start.
Waits quick_waits(std::shared_ptr<std::atomic<int>> sleeps = nullptr) {
  // `ahead` is shared by both lambdas: the extra time that the fake clock is ahead of the real
  // one.
  auto ahead = std::make_shared<std::atomic<std::int64_t>>(0);
  Waits w;
  w.now = [ahead] { return Waits::Clock::now() + std::chrono::nanoseconds(ahead->load()); };
  // A 100 ms sleep really sleeps 20 ms and moves `ahead` on by 80 ms, so `now()` still advances
  // the full 100 ms.
  w.sleep = [ahead, sleeps](std::chrono::milliseconds d) {
    std::this_thread::sleep_for(d / 5);
    ahead->fetch_add(std::chrono::nanoseconds(d - d / 5).count());
    // Counts the injected sleeps so a test can check that waiting went through these waits.
    if (sleeps) ++*sleeps;
  };
  return w;
}

// A stand-in browser: records its arguments and environment in `log`, writes `port_text` as
// its DevToolsActivePort (unless empty), then runs until it is ended.
fs::path fake_browser(const fs::path& dir, const std::string& port_text) {
  const fs::path script = dir / "browser";
  const fs::path log = dir / "browser.log";
  std::string text = "#!/bin/sh\n";
  // One argument per line, replacing any earlier log; the environment lines are appended after
  // them.
  text += "printf '%s\\n' \"$@\" > '" + log.string() + "'\n";
  text += "printf 'XDG_CONFIG_HOME=%s\\nXDG_CACHE_HOME=%s\\nTMPDIR=%s\\n' \"$XDG_CONFIG_HOME\" \"$XDG_CACHE_HOME\" \"$TMPDIR\" >> '" +
          log.string() + "'\n";
  // Takes the profile folder from the last --user-data-dir= argument; the port file goes there.
  text += "for a in \"$@\"; do case \"$a\" in --user-data-dir=*) d=\"${a#--user-data-dir=}\";; esac; done\n";
  // `port_text` is spliced into a printf format, so escapes such as \r\n in it become real
  // characters. Writing a .tmp file and renaming it means the reader never sees a half-written
  // port file.
  if (!port_text.empty()) text += "printf '" + port_text + "' > \"$d/DevToolsActivePort.tmp\" && mv \"$d/DevToolsActivePort.tmp\" \"$d/DevToolsActivePort\"\n";
  // Runs until killed, so the tests can check that teardown ended it.
  text += "while :; do sleep 0.05; done\n";
  test::write_text(script, text);
  // Makes the script executable, otherwise starting it fails.
  fs::permissions(script, fs::perms::owner_all);
  return script;
}

std::vector<std::string> lines_of(const fs::path& file) {
  std::vector<std::string> out;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// The profile folders left in the temporary folder.
std::vector<fs::path> profiles_left() {
  std::vector<fs::path> out;
  for (const auto& e : fs::directory_iterator(os::temp_folder()))
    if (e.path().filename().string().starts_with("qelt-browser-")) out.push_back(e.path());
  return out;
}

// Waits until the stand-in browser has written its log (its arguments).
fs::path profile_from_log(const fs::path& log) {
  // Waits up to 500 × 10 ms for the log to have at least three lines.
  for (int i = 0; i < 500 && lines_of(log).size() < 3; ++i) std::this_thread::sleep_for(10ms);
  for (const auto& line : lines_of(log))
    if (line.starts_with("--user-data-dir=")) return line.substr(16);
  return {};
}

void expect_torn_down(const fs::path& profile) {
  ASSERT_FALSE(profile.empty());
  EXPECT_FALSE(fs::exists(profile));
  EXPECT_TRUE(os::processes_naming(profile.string()).empty());
  EXPECT_TRUE(profiles_left().empty());
}

TEST(BrowserPieces, PortFile) {
  struct Case {
    std::string text;
    std::optional<std::uint16_t> want;
  };
  // Only the first line counts, trimmed of spaces and \r; a leading + is taken; values above
  // 65535, negatives, inner spaces, hex and an empty first line give no port.
  for (const Case& c : {Case{"", std::nullopt}, Case{"\n", std::nullopt}, Case{"abc\n", std::nullopt},
                        Case{" 9222 \r\nsecond line", 9222}, Case{"9222\n/devtools/browser/x\n", 9222},
                        Case{"+41234", 41234}, Case{"65535", 65535}, Case{"65536", std::nullopt},
                        Case{"-1", std::nullopt}, Case{"92 22", std::nullopt}, Case{"0x20", std::nullopt},
                        Case{"\n9222", std::nullopt}}) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_port_file(c.text), c.want);
  }
}

TEST(BrowserPieces, PageTarget) {
  struct Case {
    const char* list;
    std::optional<std::string> id;
  };
  // The first array element whose "type" is exactly the string "page" is chosen; non-objects, a
  // list type, a different case and a non-array list are all passed over.
  for (const Case& c : {Case{R"([{"type":"browser_ui","id":"a"},"page",{"type":"page","id":"b"},{"type":"page","id":"c"}])", "b"},
                        Case{R"({"type":"page","id":"a"})", std::nullopt}, Case{"[]", std::nullopt},
                        Case{R"([{"type":["page"]},{"type":"Page"}])", std::nullopt}}) {
    SCOPED_TRACE(c.list);
    const Json list = Json::parse(c.list);
    const Json* found = find_page_target(list);
    if (c.id) {
      ASSERT_TRUE(found);
      EXPECT_EQ((*found)["id"], *c.id);
    } else {
      EXPECT_FALSE(found);
    }
  }
}

TEST(BrowserPieces, Arguments) {
  const std::vector<std::string> fixed = {"--headless=new",
                                          "--remote-debugging-port=0",
                                          "--user-data-dir=/t/qelt-browser-ab12CD",
                                          "--no-first-run",
                                          "--no-default-browser-check",
                                          "--disable-extensions",
                                          "--disable-sync",
                                          "--hide-scrollbars",
                                          "--mute-audio",
                                          "--force-color-profile=srgb",
                                          "--window-size=1440,900",
                                          "about:blank"};
  EXPECT_EQ(browser_arguments("/t/qelt-browser-ab12CD", false, {}), fixed);
  auto as_root = fixed;
  // Running as root adds --no-sandbox after the fixed arguments and before the caller's extras.
  as_root.push_back("--no-sandbox");
  as_root.push_back("--extra");
  EXPECT_EQ(browser_arguments("/t/qelt-browser-ab12CD", true, {"--extra"}), as_root);
}

TEST(BrowserPieces, NoBrowserText) {
  EXPECT_EQ(os::WINDOWS_TEXTS.no_browser, "There's no Edge or Chrome on this computer to look at pages with.");
  // On this platform candidates start with /usr/bin/chromium, and the platform text differs from
  // the Windows one.
  EXPECT_EQ(browser_candidates().front(), fs::path("/usr/bin/chromium"));
  std::atomic<bool> stop{false};
  BrowserSetup setup;
  // Neither candidate exists, so the start fails with the platform's no-browser text.
  setup.candidates = {test::make_temp_dir() / "none", "/nonexistent/chrome"};
  auto started = start_browser(stop, setup);
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), os::platform_texts().no_browser);
  EXPECT_EQ(started.error(), "There's no Chromium, Chrome or Edge on this computer to look at pages with.");
}

struct StartBrowser : ::testing::Test {
  WsPeer peer;
  fs::path dir = test::make_temp_dir("fake");
  std::atomic<bool> stop{false};
  std::shared_ptr<std::atomic<int>> sleeps = std::make_shared<std::atomic<int>>(0);

  BrowserSetup setup_for(const std::string& port_text) {
    BrowserSetup s;
    s.candidates = {dir / "missing", fake_browser(dir, port_text)};
    s.extra_args = {"--test-extra"};
    s.waits = quick_waits(sleeps);
    return s;
  }
  fs::path profile() { return profile_from_log(dir / "browser.log"); }
};

TEST_F(StartBrowser, AttachesEnablesAndTearsDown) {
  // Only the third entry is a page, so the first two must be passed over.
  peer.set_target_list(200, peer.target_list({"browser_ui", "other", "page"}));
  fs::path profile;
  {
    // Leading space, \r\n and a second line in the port file check that the port is still read.
    auto started = start_browser(stop, setup_for(" " + std::to_string(peer.port()) + " \\r\\n/devtools/browser/x\\n"));
    ASSERT_TRUE(started) << started.error();
    ASSERT_TRUE(started->process && started->session);
    profile = started->process->profile();
    EXPECT_EQ(profile.parent_path(), os::temp_folder());
    EXPECT_TRUE(profile.filename().string().starts_with("qelt-browser-"));
    // The profile name is the prefix plus six characters, inside the temporary folder, readable by
    // its owner alone.
    EXPECT_EQ(profile.filename().string().size(), std::string("qelt-browser-").size() + 6);
    EXPECT_EQ(*os::get_mode(profile), 0700u);
    // Page.enable then Runtime.enable, with ids counting from 1, are the only commands sent while
    // starting.
    EXPECT_EQ(peer.received(), (std::vector<std::string>{R"({"id":1,"method":"Page.enable","params":{}})",
                                                         R"({"id":2,"method":"Runtime.enable","params":{}})"}));
    auto log = lines_of(dir / "browser.log");
    auto args = browser_arguments(profile, os::running_as_admin(), {"--test-extra"});
    // The log holds exactly the computed arguments, then the three environment lines.
    ASSERT_GE(log.size(), args.size() + 3);
    EXPECT_EQ(std::vector<std::string>(log.begin(), log.begin() + args.size()), args);
    // The browser's config, cache and temporary folders are all redirected inside the profile, so
    // removing it removes them.
    EXPECT_EQ(log[args.size()], "XDG_CONFIG_HOME=" + (profile / "xdg-config").string());
    EXPECT_EQ(log[args.size() + 1], "XDG_CACHE_HOME=" + (profile / "xdg-cache").string());
    EXPECT_EQ(log[args.size() + 2], "TMPDIR=" + (profile / "tmp").string());
    EXPECT_FALSE(os::processes_naming(profile.string()).empty());
  }
  expect_torn_down(profile);
}

TEST_F(StartBrowser, TargetListFailures) {
  struct Case {
    unsigned status;
    std::string body;
    // Empty `error` means only that some message is given; it is checked for the JSON reader's own
    // text.
    std::string error;  // empty: any non-empty text
  };
  // A non-array list, no page entry, a non-string debugger URL or a missing one all give the same
  // no-page message.
  const std::vector<Case> cases = {
      {200, R"({"type":"page","webSocketDebuggerUrl":"ws://x/y"})", "The browser has no page open."},
      {200, R"([{"type":"browser_ui","webSocketDebuggerUrl":"ws://x/y"}])", "The browser has no page open."},
      {200, R"([{"type":"page","webSocketDebuggerUrl":5}])", "The browser has no page open."},
      {200, R"([{"type":"page"}])", "The browser has no page open."},
      {200, "not json", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    peer.set_target_list(c.status, c.body);
    auto started = start_browser(stop, setup_for(std::to_string(peer.port())));
    ASSERT_FALSE(started);
    if (c.error.empty()) {
      EXPECT_FALSE(started.error().empty());
      EXPECT_EQ(started.error().find("browser"), std::string::npos) << "the JSON reader's message alone";
    } else {
      EXPECT_EQ(started.error(), c.error);
    }
    expect_torn_down(profile());
    // Removing the log makes the next iteration's profile() wait for that run's own log.
    fs::remove(dir / "browser.log");
  }
}

TEST_F(StartBrowser, TwentyTwoFailedAttempts) {
  // A steady 500 answer makes every fetch of the target list fail, so the start gives up after
  // retrying.
  peer.set_target_list(500, "busy");
  auto started = start_browser(stop, setup_for(std::to_string(peer.port())));
  ASSERT_FALSE(started);
  // The last failure's HTTP error text follows "Couldn't reach the browser: ".
  EXPECT_EQ(started.error(), "Couldn't reach the browser: The requested URL returned error: 500");
  // 22 fetches in total before giving up.
  EXPECT_EQ(peer.list_requests(), 22);
  expect_torn_down(profile());
}

TEST_F(StartBrowser, AFailedEnableEndsTheStart) {
  peer.set_script([](const Json& cmd) -> std::vector<WsOut> {
    // Only Runtime.enable is refused; the error becomes "method: message" and ends the start.
    if (cmd["method"] == "Runtime.enable") return {WsPeer::error_reply(cmd["id"], {{"message", "not now"}})};
    return {WsPeer::reply(cmd["id"], Json::object())};
  });
  auto started = start_browser(stop, setup_for(std::to_string(peer.port())));
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), "Runtime.enable: not now");
  expect_torn_down(profile());
}

TEST_F(StartBrowser, NoPortInTime) {
  // No port file at all, and a port file that does not parse, both end in the same timeout.
  for (const std::string port_text : {"", "not a port\\n"}) {
    SCOPED_TRACE(port_text);
    *sleeps = 0;
    auto started = start_browser(stop, setup_for(port_text));
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error(), "The browser didn't start in time.");
    // Each attempt passes through the injected sleep, so the count shows the polling took place.
    EXPECT_GE(*sleeps, 200);  // polled through the injected sleep
    expect_torn_down(profile());
    fs::remove(dir / "browser.log");
  }
}

TEST_F(StartBrowser, StopWhileWaitingForThePort) {
  BrowserSetup setup = setup_for("");
  setup.waits = Waits{};  // real time: the stop comes from another thread
  std::thread stopper([this] {
    std::this_thread::sleep_for(300ms);
    stop = true;
  });
  // A stop during the port wait returns "Stopped." and still tears down.
  auto started = start_browser(stop, setup);
  stopper.join();
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), "Stopped.");
  expect_torn_down(profile());
}

TEST_F(StartBrowser, StartFailures) {
  // A file that is not executable.
  const fs::path plain = dir / "not-a-program";
  test::write_text(plain, "text");
  BrowserSetup setup;
  setup.candidates = {plain};
  auto started = start_browser(stop, setup);
  ASSERT_FALSE(started);
  // The operating system's error text follows "Couldn't start the browser: ".
  EXPECT_EQ(started.error(), "Couldn't start the browser: Permission denied");
  // No profile folder is left behind when the program cannot be started.
  EXPECT_TRUE(profiles_left().empty());
  // A temporary folder that does not exist.
  const std::string tmp = os::temp_folder().string();
  // The temporary folder follows TMPDIR, so pointing it at a missing folder makes creating the
  // profile fail.
  test::set_env("TMPDIR", (dir / "no" / "such").string());
  setup.candidates = {fake_browser(dir, "")};
  started = start_browser(stop, setup);
  // TMPDIR is restored before the assertions, since a failing ASSERT returns at once and would
  // leave it changed for later tests.
  test::set_env("TMPDIR", tmp);
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), "Couldn't start the browser: No such file or directory");
}

}  // namespace
}  // namespace qelt::design
