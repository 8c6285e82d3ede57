// The setup program from the command line: a quiet install into a fresh home, an update, the
// uninstall handed to a temporary copy, and the quit of a real running agent.
#include <algorithm>
#include <filesystem>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/control.h"
#include "base/json.h"
#include "os/process.h"
#include "os/tcp.h"
#include "os/time.h"
#include "support/sandbox.h"

namespace qelt::setup {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Env = std::vector<std::pair<std::string, std::string>>;

// The build output folder; installed files are compared byte for byte with files here, the agent
// with carried/qelt-carried and the setup copy with qelt-setup itself.
const fs::path BUILD = QELT_BINARY_DIR;
const fs::path SETUP = BUILD / "qelt-setup";
// The install record is stored in hive.json as an array of values under this whole string as a
// JSON key; each value carries name, type and data.
const std::string UNINSTALL_KEY = "HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\QELT";

// Calls pred every 20 ms until it returns true. The deadline is only checked after a failed call,
// so pred always runs at least once, even with a zero limit.
template <typename P>
bool eventually(P pred, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// A fresh home whose data and configuration folders are the default ones below it.
class SetupProgram : public ::testing::Test {
 protected:
  // Each test gets its own home and temp folder, so installs never touch the real user's folders
  // or one another.
  void SetUp() override {
    home = test::make_temp_dir("home");
    tmp = test::make_temp_dir("tmp");
    // Empty XDG_DATA_HOME and XDG_CONFIG_HOME make the program fall back to ~/.local/share and
    // ~/.config, which is what install(), menu(), autostart() and hive() assume. TMPDIR points at
    // tmp so temp_copies() sees the uninstall's temporary copy.
    env = {{"HOME", home.string()}, {"XDG_DATA_HOME", ""}, {"XDG_CONFIG_HOME", ""}, {"TMPDIR", tmp.string()}};
  }
  // Puts the program path in front as argv[0] and merges extra into the base environment. A name
  // already present is overwritten rather than added twice, so {"HOME", ""} really clears HOME.
  // The program runs with home as its working folder and a 120 s limit; if it cannot be run, the
  // test fails and an empty Captured is returned.
  os::Captured run(const fs::path& program, std::vector<std::string> args, Env extra = {}) {
    args.insert(args.begin(), program.string());
    Env all = env;
    for (auto& [name, value] : extra) {
      auto same = std::find_if(all.begin(), all.end(), [&](const auto& e) { return e.first == name; });
      if (same != all.end())
        same->second = value;
      else
        all.push_back({name, value});
    }
    auto r = os::run_captured({args, home, all}, 120s);
    EXPECT_TRUE(r) << r.error();
    return r ? *r : os::Captured{};
  }
  fs::path install() const { return home / ".local/share/Programs/QELT"; }
  fs::path menu() const { return home / ".local/share/applications/QELT.desktop"; }
  fs::path autostart() const { return home / ".config/autostart/QELT.desktop"; }
  fs::path hive() const { return home / ".config/qelt/hive.json"; }
  std::vector<fs::path> temp_copies() const {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(tmp))
      if (e.path().filename().string().starts_with("qelt-setup-")) out.push_back(e.path());
    return out;
  }
  // The exact quiet-install output. The size is the agent's file size in MiB with one decimal: for
  // example, 8875008 bytes / 1048576 = 8.46, printed as "8.5 MB".
  std::string install_lines() const {
    const double mb = static_cast<double>(fs::file_size(BUILD / "carried/qelt-carried")) / 1048576.0;
    return fmt::format(
        "Putting the app in place\u2026 done ({:.1f} MB \u00b7 ~/.local/share/Programs/QELT)\n"
        "Adding it to the app menu\u2026 done\nRecording it as installed\u2026 done\n"
        "Starting it when you sign in\u2026 done\n",
        mb);
  }
  fs::path home, tmp;
  Env env;
};

void expect_valid_entry(const fs::path& file) {
  auto r = os::run_captured({{"desktop-file-validate", file.string()}, {}, {}}, 60s);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->exit_code, 0) << r->out << r->err;
  EXPECT_EQ(r->out.find("error:"), std::string::npos) << r->out;
}

TEST_F(SetupProgram, QuietInstallIntoAFreshHomeAndAnUpdate) {
  auto first = run(SETUP, {"--quiet"});
  EXPECT_EQ(first.exit_code, 0) << first.err;
  EXPECT_EQ(first.out, install_lines());
  EXPECT_EQ(first.err, "");

  EXPECT_EQ(test::read_text(install() / "qelt"), test::read_text(BUILD / "carried/qelt-carried"));
  EXPECT_EQ(fs::status(install() / "qelt").permissions() & fs::perms::all, fs::perms(0755));
  EXPECT_EQ(test::read_text(install() / "qelt-setup"), test::read_text(SETUP));
  EXPECT_TRUE(fs::exists(install() / "qelt.png"));

  auto record = json::parse(test::read_text(hive()));
  ASSERT_TRUE(record);
  const auto& values = (*record)[UNINSTALL_KEY];
  // The record's values come in a fixed order (checked name by name in ops_test). Index 5 is
  // InstallDate as YYYYMMDD in UTC, 6 is UninstallString quoting the installed setup copy, and 8
  // is EstimatedSize.
  ASSERT_EQ(values.size(), 11u);
  os::CalendarTime local, utc;
  os::read_calendars(local, utc);
  EXPECT_EQ(values[5]["name"], "InstallDate");
  EXPECT_EQ(values[5]["data"], fmt::format("{:04}{:02}{:02}", utc.year, utc.month, utc.day));
  EXPECT_EQ(values[6]["data"], "\"" + (install() / "qelt-setup").string() + "\" --uninstall");
  EXPECT_EQ(values[8]["type"], "REG_DWORD");
  expect_valid_entry(menu());
  expect_valid_entry(autostart());

  // An update with nothing changed prints the same and leaves the programs alone.
  const auto agent_time = fs::last_write_time(install() / "qelt");
  const auto setup_time = fs::last_write_time(install() / "qelt-setup");
  auto second = run(SETUP, {"--quiet"});
  EXPECT_EQ(second.exit_code, 0);
  EXPECT_EQ(second.out, install_lines());
  EXPECT_EQ(fs::last_write_time(install() / "qelt"), agent_time);
  EXPECT_EQ(fs::last_write_time(install() / "qelt-setup"), setup_time);

  // --desktop adds a desktop shortcut and --no-startup removes the sign-in entry the first install
  // created.
  auto third = run(SETUP, {"--quiet", "--desktop", "--no-startup"});
  EXPECT_EQ(third.exit_code, 0);
  EXPECT_NE(third.out.find("Adding a desktop shortcut\u2026 done\n"), std::string::npos) << third.out;
  EXPECT_NE(third.out.find("Not starting it when you sign in\u2026 done\n"), std::string::npos) << third.out;
  EXPECT_TRUE(fs::exists(home / "Desktop/QELT.desktop"));
  EXPECT_FALSE(fs::exists(autostart()));
}

// Both the install window (no arguments) and the uninstall window need a display. Without one they
// report on stderr, still exit with 0 and install nothing.
TEST_F(SetupProgram, TheWindowRunWithoutADisplayReportsAndEndsWithZero) {
  for (const auto& args : {std::vector<std::string>{}, std::vector<std::string>{"--uninstall"}}) {
    auto r = run(SETUP, args, {{"DISPLAY", ""}});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err, "QELT Setup couldn't start: no display (DISPLAY is not set)\n");
    EXPECT_FALSE(fs::exists(install()));
  }
}

// With HOME empty there is no app menu folder, while XDG_CONFIG_HOME still gives the record and
// autostart a place. The job stops at the menu step with exit code 1; neither the record nor the
// autostart folder is made, which shows the later steps never ran.
TEST_F(SetupProgram, WithoutAnApplicationsFolderTheInstallStops) {
  const fs::path config = test::make_temp_dir("config");
  auto r = run(SETUP, {"--quiet"}, {{"HOME", ""}, {"XDG_CONFIG_HOME", config.string()}});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "Couldn't find the app menu folder\n");
  EXPECT_NE(r.out.find("Adding it to the app menu\u2026 failed (Couldn't find the app menu folder)\n"),
            std::string::npos)
      << r.out;
  EXPECT_FALSE(fs::exists(config / "qelt/hive.json"));
  EXPECT_FALSE(fs::exists(config / "autostart"));
}

// The setup copy inside the install folder cannot delete itself there, so it hands the uninstall
// to a qelt-setup-* copy under TMPDIR. Right after, exactly one such copy exists, and it must
// vanish within 20 s.
TEST_F(SetupProgram, UninstallFromTheInstallFolderRunsATemporaryCopy) {
  ASSERT_EQ(run(SETUP, {"--quiet"}).exit_code, 0);
  auto r = run(install() / "qelt-setup", {"--uninstall", "--quiet"});
  const auto copies = temp_copies();
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out,
            "Removing it from startup\u2026 done\nRemoving shortcuts\u2026 done\nRemoving the app\u2026 done\n"
            "Removing its install record\u2026 done\n");
  EXPECT_EQ(copies.size(), 1u);  // the copy that did the work, until it deletes itself
  EXPECT_FALSE(fs::exists(install()));
  EXPECT_FALSE(fs::exists(menu()));
  EXPECT_FALSE(fs::exists(autostart()));
  EXPECT_EQ(test::read_text(hive()).find("Uninstall"), std::string::npos);
  EXPECT_TRUE(eventually([&] { return temp_copies().empty(); }, 20s));
}

// The build's own setup is outside the install folder, so it uninstalls in place without a
// temporary copy and is left standing. --remove-settings deletes the default data and config
// folders but not the file in the QELT_DATA_DIR folder.
TEST_F(SetupProgram, UninstallFromElsewhereWorksInPlaceAndRemovesTheSettings) {
  ASSERT_EQ(run(SETUP, {"--quiet"}).exit_code, 0);
  const fs::path elsewhere = test::make_temp_dir("data");
  test::write_text(home / ".local/share/QELT/Desktop/settings.json", "{}");
  test::write_text(home / ".config/QELT/Desktop/x", "");
  test::write_text(elsewhere / "settings.json", "{}");
  auto r = run(SETUP, {"--uninstall", "--quiet", "--remove-settings"}, {{"QELT_DATA_DIR", elsewhere.string()}});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_TRUE(r.out.ends_with("Removing your settings\u2026 done\n")) << r.out;
  EXPECT_TRUE(temp_copies().empty());
  EXPECT_FALSE(fs::exists(install()));
  EXPECT_FALSE(fs::exists(home / ".local/share/QELT"));
  EXPECT_FALSE(fs::exists(home / ".config/QELT"));
  EXPECT_TRUE(fs::exists(elsewhere / "settings.json"));
  EXPECT_TRUE(fs::exists(SETUP));
}

bool control_port_taken() { return os::TcpConnection::connect("127.0.0.1", control::port(), 1s).has_value(); }

// A real installed agent is asked to quit through the control port and ends by itself.
TEST_F(SetupProgram, InstallOverARunningAgentClosesItThroughItsControlPort) {
  // Another program already on the port would get the quit request instead of the agent started
  // here.
  ASSERT_FALSE(control_port_taken());
  ASSERT_EQ(run(SETUP, {"--quiet", "--no-startup"}).exit_code, 0);
  Env agent_env = env;
  agent_env.push_back({"QELT_UI_OFFSCREEN", "1"});
  auto agent = os::Child::spawn({{(install() / "qelt").string()}, home, agent_env, true});
  ASSERT_TRUE(agent) << agent.error();
  // The agent only counts as running once its control port accepts connections.
  ASSERT_TRUE(eventually(control_port_taken, 60s));
  auto r = run(SETUP, {"--quiet"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // Closing the agent is the install's first step; the agent then ends by itself with exit code 0
  // rather than being killed.
  EXPECT_TRUE(r.out.starts_with("Closing QELT\u2026 done\n")) << r.out;
  auto ended = (*agent)->wait_exit(20s);
  ASSERT_TRUE(ended.has_value());
  EXPECT_EQ(*ended, 0);
}

}  // namespace
}  // namespace qelt::setup
