// The installer's file operations, its entries and record, and the jobs on an empty computer.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "base/json.h"
#include "os/files.h"
#include "os/folders.h"
#include "os/hive.h"
#include "os/platform_text.h"
#include "setup/ops.h"
#include "setup/start.h"
#include "support/sandbox.h"

namespace qelt::ops {
namespace {

namespace fs = std::filesystem;
using test::make_temp_dir;
using test::read_text;
using test::set_env;
using test::unset_env;
using test::write_text;

// Collects the steps a job reports, one text per step: "title: status (detail)".
class Recorder final : public Reporter {
 public:
  // Each begin_step starts a line and the following end_step completes it, so end_step must come
  // after a begin_step; otherwise lines.back() has no line to add to.
  void begin_step(std::string_view title) override { lines.push_back(std::string(title)); }
  void end_step(setup::StepStatus status, std::string_view detail) override {
    lines.back() += ": " + std::string(setup::status_word(status));
    if (!detail.empty()) lines.back() += " (" + std::string(detail) + ")";
  }
  std::vector<std::string> lines;
};

// Only whole arguments after argv[0] match, and they must match exactly. Case changes, "=1"
// suffixes and leading spaces do not count, and a switch in first place is taken as the program
// path.
TEST(Switches, OnlyWholeExactArguments) {
  struct Case {
    std::vector<std::string> args;
    bool quiet;
  };
  const Case cases[] = {
      {{"qelt-setup", "--quiet"}, true},
      {{"qelt-setup", "--uninstall", "x", "--quiet"}, true},
      {{"qelt-setup", "--Quiet"}, false},
      {{"qelt-setup", "--quiet=1"}, false},
      {{"qelt-setup", " --quiet"}, false},
      {{"--quiet"}, false},  // the program path is no switch
  };
  for (const auto& c : cases) EXPECT_EQ(setup::has_switch(c.args, "--quiet"), c.quiet) << c.args.back();
}

// The USERPROFILE prefix is replaced with "~" only when it is followed by "/" or ends the path.
// "/home/alice/x" starts with "/home/al" but is kept whole, and a trailing slash on the variable
// makes no difference.
TEST(DisplayPath, ShortensOnlyAtAComponentBoundary) {
  set_env("USERPROFILE", "/home/al");
  EXPECT_EQ(display_path("/home/al/.local/share/Programs/QELT"), "~/.local/share/Programs/QELT");
  EXPECT_EQ(display_path("/home/al"), "~");
  EXPECT_EQ(display_path("/home/alice/x"), "/home/alice/x");
  EXPECT_EQ(display_path("/opt/QELT"), "/opt/QELT");
  set_env("USERPROFILE", "/home/al/");
  EXPECT_EQ(display_path("/home/al/x"), "~/x");
}

// Equal contents leave the file alone (same inode). Different contents replace the file whole,
// with no second file left in the folder. The mode argument sets the permission bits (0755 here).
TEST(WriteIfChanged, LeavesEqualFilesAndReplacesOthersWhole) {
  auto dir = make_temp_dir();
  auto path = dir / "qelt";
  ASSERT_TRUE(write_if_changed(path, "first", 0755));
  EXPECT_EQ(read_text(path), "first");
  EXPECT_EQ(*os::get_mode(path) & 0777, 0755u);
  struct stat before{};
  ::stat(path.c_str(), &before);
  ASSERT_TRUE(write_if_changed(path, "first", 0755));
  struct stat same{};
  ::stat(path.c_str(), &same);
  EXPECT_EQ(same.st_ino, before.st_ino);  // untouched
  ASSERT_TRUE(write_if_changed(path, "second and longer", 0755));
  EXPECT_EQ(read_text(path), "second and longer");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);  // nothing left behind
  // A folder that cannot take the new file gives the write error, with the path in full.
  auto missing = dir / "no" / "qelt";
  auto failed = write_if_changed(missing, "x");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "Couldn't write " + missing.string() + ": No such file or directory (os error 2)");
}

// In the temp folder only names beginning "qelt-" and ending ".old" go. Symlinks and folders stay
// even with matching names, and a link's target keeps its contents.
TEST(RemoveLeftovers, DeletesOnlyOwnRegularFilesNeverThroughALink) {
  auto install = make_temp_dir("install");
  const fs::path temp = os::temp_folder();
  auto outside = make_temp_dir("outside");
  write_text(outside / "precious.old", "keep");
  write_text(install / "qelt-77.old", "old");
  write_text(install / "qelt", "agent");
  write_text(temp / "qelt-4-setup.old", "old");
  write_text(temp / "other.old", "not ours");
  fs::create_symlink(outside / "precious.old", temp / "qelt-link.old");
  fs::create_symlink(outside / "precious.old", install / "link.old");
  fs::create_directory(temp / "qelt-dir.old");
  remove_leftovers(install);
  EXPECT_FALSE(fs::exists(install / "qelt-77.old"));
  EXPECT_TRUE(fs::exists(install / "qelt"));
  EXPECT_FALSE(fs::exists(temp / "qelt-4-setup.old"));
  EXPECT_TRUE(fs::exists(temp / "other.old"));
  EXPECT_TRUE(fs::is_symlink(temp / "qelt-link.old"));
  EXPECT_TRUE(fs::is_symlink(install / "link.old"));
  EXPECT_TRUE(fs::is_directory(temp / "qelt-dir.old"));
  EXPECT_EQ(read_text(outside / "precious.old"), "keep");
}

// Empty or relative folder variables never make the installer delete below the working folder.
TEST(RelativeBases, NothingIsDeletedBelowTheWorkingFolder) {
  // The working folder holds look-alike QELT/Desktop and Programs/QELT folders, so any deletion
  // resolved against a relative base would hit them.
  auto cwd = make_temp_dir("cwd");
  ASSERT_EQ(::chdir(cwd.c_str()), 0);
  for (const char* sub : {"QELT/Desktop", "Programs/QELT"}) {
    fs::create_directories(cwd / sub);
    write_text(cwd / sub / "keep", "x");
  }
  // Bases set to "." or empty must not turn into relative paths; install_dir() stays absolute.
  set_env("LOCALAPPDATA", ".");
  set_env("APPDATA", "");
  set_env("XDG_CONFIG_HOME", ".");
  set_env("XDG_DATA_HOME", "");
  EXPECT_TRUE(install_dir().is_absolute());
  EXPECT_NE(install_dir(), fs::path("Programs/QELT"));
  Recorder r;
  ASSERT_TRUE(remove_settings(r));
  EXPECT_EQ(r.lines, std::vector<std::string>{"Removing your settings: done"});
  // After a removal that goes through, remove_app_files returns false (see the next test); here it
  // returns true for a relative folder, and the folder's file is still there.
  EXPECT_TRUE(remove_app_files("Programs/QELT"));
  EXPECT_TRUE(fs::exists(cwd / "QELT/Desktop/keep"));
  EXPECT_TRUE(fs::exists(cwd / "Programs/QELT/keep"));
}

// The install folder goes with its files and sub-folders; one that is a link goes as the link.
TEST(RemoveAppFiles, EmptiesTheFolderButNeverThroughALink) {
  // The folder and its sub-folder go, and the false result marks success.
  auto base = make_temp_dir("programs"), outside = make_temp_dir("outside");
  const fs::path install = base / "QELT";
  write_text(install / "qelt", "x");
  write_text(install / "sub/deep", "x");
  EXPECT_FALSE(remove_app_files(install));
  EXPECT_FALSE(fs::exists(install));

  write_text(outside / "precious", "keep");
  // When the install path is a link to a folder, only the link is removed. symlink_status checks
  // the link itself, since exists() would follow it to the untouched target.
  fs::create_directory_symlink(outside, install);
  EXPECT_FALSE(remove_app_files(install));
  EXPECT_FALSE(fs::exists(fs::symlink_status(install)));
  EXPECT_EQ(read_text(outside / "precious"), "keep");
}

// Roaming QELT goes whole, but local QELT loses only its Desktop folder, so the other file keeps
// local QELT alive. The QELT_DATA_DIR folder is never touched.
TEST(RemoveSettings, RemovesBothSettingsFoldersButNoDataFolderElsewhere) {
  auto roaming = make_temp_dir("roaming"), local = make_temp_dir("local"), elsewhere = make_temp_dir("elsewhere");
  set_env("APPDATA", roaming.string());
  set_env("LOCALAPPDATA", local.string());
  set_env("QELT_DATA_DIR", elsewhere.string());
  write_text(roaming / "QELT/Desktop/settings.json", "{}");
  write_text(local / "QELT/Desktop/threads/a.json", "{}");
  write_text(local / "QELT/other", "kept, so QELT stays");
  write_text(elsewhere / "settings.json", "{}");
  Recorder r;
  ASSERT_TRUE(remove_settings(r));
  EXPECT_FALSE(fs::exists(roaming / "QELT"));
  EXPECT_FALSE(fs::exists(local / "QELT/Desktop"));
  EXPECT_TRUE(fs::exists(local / "QELT/other"));
  EXPECT_TRUE(fs::exists(elsewhere / "settings.json"));

  // A QELT folder that is a link to data kept elsewhere is not followed.
  write_text(elsewhere / "Desktop/settings.json", "{}");
  // After the first call roaming/QELT no longer exists, so the link can take its place; removing
  // settings again must not follow it into elsewhere.
  fs::create_directory_symlink(elsewhere, roaming / "QELT");
  ASSERT_TRUE(remove_settings(r));
  EXPECT_TRUE(fs::exists(elsewhere / "Desktop/settings.json"));
}

// exec_value quotes a program path for an Exec= line, with optional arguments after it;
// exec_program reads the path back. Spaces, quotes, $, backslashes, %, backticks and tabs must all
// round-trip.
TEST(ExecValue, ProgramPathsRoundTrip) {
  const char* paths[] = {"/home/a b/Programs/QELT/qelt", "/x/\"quoted\"/qelt", "/x/$HOME/qelt", "/x/back\\slash/qelt",
                         "/x/100%/qelt",                "/x/`tick`/qelt",     "/x/tab\there/qelt"};
  for (const char* p : paths) {
    const std::string value = exec_value(p);
    EXPECT_EQ(exec_program(value), std::string(p)) << value;
    EXPECT_EQ(exec_program(exec_value(p, "--background")), std::string(p));
  }
  // Worked example: each % is doubled, $ gets two backslashes before it, each single backslash
  // becomes four, and the whole path is wrapped in double quotes.
  EXPECT_EQ(exec_value("/a b/100%/$x\\y"), "\"/a b/100%%/\\\\$x\\\\\\\\y\"");
  // An unquoted value is read up to the first space; an unterminated quote gives no program at
  // all.
  EXPECT_EQ(exec_program("/usr/bin/other --flag"), "/usr/bin/other");
  EXPECT_EQ(exec_program("\"/unterminated"), std::nullopt);
}

TEST(Shortcuts, RemovesOnlyEntriesOfTheAgent) {
  const fs::path agent = install_dir() / "qelt";
  auto menu = start_menu_shortcut_path();
  auto desktop = desktop_shortcut_path();
  ASSERT_TRUE(menu && desktop);
  // A case-only difference counts as the agent; another program's entry stays.
  ASSERT_TRUE(create_shortcut(*menu, install_dir() / "QELT"));
  ASSERT_TRUE(create_shortcut(*desktop, "/usr/bin/other"));
  remove_agent_shortcuts(agent);
  EXPECT_FALSE(fs::exists(*menu));
  EXPECT_TRUE(fs::exists(*desktop));
  const std::string text = read_text(*desktop);
  // The kept entry also shows the written format: a quoted Exec, the window class and the comment
  // line.
  EXPECT_NE(text.find("\nExec=\"/usr/bin/other\"\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nStartupWMClass=QELT.Desktop\n"), std::string::npos);
  EXPECT_NE(text.find("\nComment=Works on your computer with you\n"), std::string::npos);
}

TEST(Shortcuts, DesktopFolderFromUserDirs) {
  const fs::path home = std::getenv("HOME");
  // Without user-dirs.dirs the desktop folder is $HOME/Desktop. The file in XDG_CONFIG_HOME
  // overrides it, with $HOME expanded and comment lines skipped.
  EXPECT_EQ(desktop_shortcut_path(), home / "Desktop" / "QELT.desktop");
  write_text(fs::path(std::getenv("XDG_CONFIG_HOME")) / "user-dirs.dirs",
             "# comment\nXDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n");
  EXPECT_EQ(desktop_shortcut_path(), home / "Schreibtisch" / "QELT.desktop");
  unset_env("HOME");
  unset_env("XDG_DATA_HOME");
  // With both HOME and XDG_DATA_HOME gone, no app menu folder can be found.
  EXPECT_EQ(start_menu_shortcut_path(), std::nullopt);
}

// EstimatedSize is in KiB, taken from the given byte count plus the setup copy if present: 8875008
// / 1024 = 8667 without it, and (8875008 + 2048) / 1024 = 8669 with a 2048-byte copy. The hive
// file is kept at mode 0600.
TEST(InstallRecord, ElevenValuesInOrderAndSizeWithoutTheSetupCopy) {
  auto install = make_temp_dir("install");
  ASSERT_TRUE(write_uninstall_entry(install, 8875008));
  auto hive = json::parse(read_text(*os::hive::hive_path()));
  ASSERT_TRUE(hive);
  const auto& values = (*hive)[std::string(UNINSTALL_KEY)];
  std::vector<std::string> names;
  for (const auto& v : values) names.push_back(v["name"].get<std::string>() + ":" + v["type"].get<std::string>());
  EXPECT_EQ(names, (std::vector<std::string>{"DisplayName:REG_SZ", "DisplayVersion:REG_SZ", "Publisher:REG_SZ",
                                             "DisplayIcon:REG_SZ", "InstallLocation:REG_SZ", "InstallDate:REG_SZ",
                                             "UninstallString:REG_SZ", "QuietUninstallString:REG_SZ",
                                             "EstimatedSize:REG_DWORD", "NoModify:REG_DWORD", "NoRepair:REG_DWORD"}));
  EXPECT_EQ(os::hive::get_value(UNINSTALL_KEY, "EstimatedSize")->number, 8667u);
  EXPECT_EQ(os::hive::get_value(UNINSTALL_KEY, "UninstallString")->text,
            "\"" + (install / "qelt-setup").string() + "\" --uninstall");
  EXPECT_EQ(*os::get_mode(*os::hive::hive_path()) & 0777, 0600u);
  // With the setup copy its size counts too.
  write_text(install / "qelt-setup", std::string(2048, 'x'));
  ASSERT_TRUE(write_uninstall_entry(install, 8875008));
  EXPECT_EQ(os::hive::get_value(UNINSTALL_KEY, "EstimatedSize")->number, 8669u);
}

// Installed means the agent file exists, whether or not a record does. A DisplayVersion of 255
// characters is read, but 256 gives no version while the app still counts as installed.
TEST(InstallRecord, VersionsUpTo255Characters) {
  EXPECT_FALSE(installed_version().installed);
  write_text(agent_path(install_dir()), "agent");
  EXPECT_EQ(installed_version().version, std::nullopt);  // installed, no record
  EXPECT_TRUE(installed_version().installed);
  for (std::size_t n : {255u, 256u}) {
    ASSERT_TRUE(os::hive::set_values(UNINSTALL_KEY, {{"DisplayVersion", os::hive::Type::Sz, std::string(n, '1')}}));
    auto v = installed_version();
    EXPECT_TRUE(v.installed);
    EXPECT_EQ(v.version.has_value(), n == 255) << n;
  }
}

// A hive that cannot be parsed does not block a write: set_values starts fresh, and the old text
// is kept in exactly one hive.json.bad-* file beside it.
TEST(Hive, AnUnreadableHiveIsMovedAsideNotLost) {
  auto path = *os::hive::hive_path();
  write_text(path, "{not json");
  ASSERT_TRUE(os::hive::set_values("K", {{"A", os::hive::Type::Dword, {}, 7}}));
  EXPECT_EQ(os::hive::get_value("K", "A")->number, 7u);
  int aside = 0;
  for (const auto& e : fs::directory_iterator(path.parent_path()))
    if (e.path().filename().string().starts_with("hive.json.bad-")) {
      ++aside;
      EXPECT_EQ(read_text(e.path()), "{not json");
    }
  EXPECT_EQ(aside, 1);
}

TEST(Startup, SetAndClearTheSignInEntry) {
  const fs::path file = fs::path(std::getenv("XDG_CONFIG_HOME")) / "autostart" / "QELT.desktop";
  // A set entry runs the quoted path with --background; nullopt removes the file.
  ASSERT_TRUE(set_startup_entry(fs::path("/p/qelt")));
  EXPECT_NE(read_text(file).find("\nExec=\"/p/qelt\" --background\n"), std::string::npos);
  ASSERT_TRUE(set_startup_entry(std::nullopt));
  EXPECT_FALSE(fs::exists(file));
  ASSERT_TRUE(set_startup_entry(std::nullopt));  // nothing to remove is no error
  // The folder cannot be made: an error for setting and clearing alike.
  fs::remove_all(fs::path(std::getenv("XDG_CONFIG_HOME")) / "autostart");
  // A regular file named autostart blocks the folder.
  write_text(fs::path(std::getenv("XDG_CONFIG_HOME")) / "autostart", "a file");
  EXPECT_FALSE(set_startup_entry(std::nullopt));
  EXPECT_FALSE(set_startup_entry(fs::path("/p/qelt")));
}

// On a computer with nothing installed, uninstall_job reports all four steps, each as done, and
// returns success.
TEST(UninstallJob, NothingInstalledEndsEveryStepDone) {
  Recorder r;
  ASSERT_TRUE(uninstall_job(r, false));
  EXPECT_EQ(r.lines, (std::vector<std::string>{"Removing it from startup: done", "Removing shortcuts: done",
                                               "Removing the app: done", "Removing its install record: done"}));
}

// The install record that cannot be removed shows as a failed step; the job still ends ok.
TEST(UninstallJob, AnInstallRecordLeftBehindFailsItsStep) {
  // The record is written first, then the hive is replaced by a folder, so the removal step meets
  // an OS error. Only that step fails; the job as a whole still returns success.
  ASSERT_TRUE(write_uninstall_entry(install_dir(), 1));
  auto path = *os::hive::hive_path();
  fs::remove(path);
  fs::create_directory(path);  // unreadable as a file
  Recorder r;
  ASSERT_TRUE(uninstall_job(r, false));
  EXPECT_EQ(r.lines.back(), "Removing its install record: failed (Is a directory (os error 21))");
}

// The Windows texts are fixed values compared as written; platform_texts() gives this platform's
// forms, which the setup program's output uses.
TEST(InstallerTexts, WindowsFormsAndTheFormsTrueHere) {
  const auto& w = os::WINDOWS_TEXTS;
  EXPECT_EQ(w.own_image, "qelt.exe");
  EXPECT_EQ(w.setup_image, "setup.exe");
  EXPECT_EQ(w.setup_temp_copy, "qelt-setup-{}.exe");
  EXPECT_EQ(w.shortcut_file, "QELT.lnk");
  EXPECT_EQ(w.step_menu, "Adding it to Start");
  EXPECT_EQ(w.no_menu_folder, "Couldn't find the Start menu folder");
  EXPECT_EQ(w.menu_failed, "Couldn't create the Start entry: {}");
  EXPECT_EQ(w.step_listing, "Listing it in Settings \xE2\x80\xBA Apps");
  EXPECT_EQ(w.step_unlisting, "Removing it from Settings \xE2\x80\xBA Apps");
  EXPECT_EQ(w.step_startup_on, "Starting it with Windows");
  EXPECT_EQ(w.step_startup_off, "Not starting it with Windows");
  const auto& here = os::platform_texts();
  EXPECT_EQ(here.setup_image, "qelt-setup");
  EXPECT_EQ(here.shortcut_file, "QELT.desktop");
  EXPECT_EQ(here.step_menu, "Adding it to the app menu");
  EXPECT_EQ(here.no_menu_folder, "Couldn't find the app menu folder");
}

}  // namespace
}  // namespace qelt::ops
