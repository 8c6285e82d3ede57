/*
 * Tests for the os helpers. They check how the folder lookups pick values from the environment,
 * and how save_via_temp replaces a file whole: its file mode, the umask, what happens on failure,
 * leftover temporaries and concurrent saves. They also cover move_aside, the private modes of
 * create_dirs and write_file, and the fixed platform text tables. The tests change the process
 * environment and the umask, so each case sets every variable it reads, and the umask is restored
 * before any assertion can end the test early.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <optional>
#include <thread>
#include <vector>

#include "os/files.h"
#include "os/folders.h"
#include "os/platform_text.h"
#include "support/sandbox.h"

namespace qelt::os {
namespace {

using test::set_env;
using test::unset_env;

struct Env {
  std::optional<std::string> value;
};

// Sets or removes a variable, so a case can tell an empty value apart from an absent one.
void put(const char* name, const std::optional<std::string>& v) {
  if (v)
    set_env(name, *v);
  else
    unset_env(name);
}

TEST(KnownFolders, LocalAppDataAndProfileStandIns) {
  struct Case {
    std::optional<std::string> localappdata, xdg_data, home, userprofile, tmpdir;
    std::string want_local;
    std::optional<std::string> want_profile;
  };
  // The rows show the order of precedence. local_app_data tries LOCALAPPDATA, then XDG_DATA_HOME,
  // then HOME/.local/share, then TMPDIR, then /tmp. profile_folder tries USERPROFILE, then HOME,
  // and otherwise gives nothing. Both empty and relative values count as unset.
  const Case cases[] = {
      {"/l", "/x", "/h", "/u", "/t", "/l", "/u"},
      {"", "/x", "/h", "", "/t", "/x", "/h"},
      {std::nullopt, "", "/h", std::nullopt, "/t", "/h/.local/share", "/h"},
      {std::nullopt, std::nullopt, std::nullopt, std::nullopt, "/t", "/t", std::nullopt},
      {std::nullopt, std::nullopt, "", std::nullopt, std::nullopt, "/tmp", std::nullopt},
      // Relative values count as unset: nothing may land below the working folder.
      {"rel", "x/y", "/h", "u", "/t", "/h/.local/share", "/h"},
      {".", std::nullopt, "h", std::nullopt, "t", "/tmp", std::nullopt},
  };
  for (const auto& c : cases) {
    put("LOCALAPPDATA", c.localappdata);
    put("XDG_DATA_HOME", c.xdg_data);
    put("HOME", c.home);
    put("USERPROFILE", c.userprofile);
    put("TMPDIR", c.tmpdir);
    EXPECT_EQ(local_app_data(), c.want_local);
    auto p = profile_folder();
    EXPECT_EQ(p.has_value(), c.want_profile.has_value());
    if (p && c.want_profile) {
      EXPECT_EQ(*p, *c.want_profile);
    }
  }
}

// The names in a folder, sorted.
std::vector<std::string> names_in(const std::filesystem::path& dir) {
  std::vector<std::string> out;
  // Directory order is unspecified, so the names are sorted before they are compared.
  for (const auto& e : std::filesystem::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(Files, SaveViaTempReplacesWholeFileAndLeavesNoTemp) {
  auto dir = test::make_temp_dir();
  auto path = dir / "memory.json";
  ASSERT_TRUE(save_via_temp(path, "first"));
  // A longer second save must fully replace the first, and the check after it shows no temporary
  // remains beside the file.
  ASSERT_TRUE(save_via_temp(path, "second, longer"));
  EXPECT_EQ(*read_file(path), "second, longer");
  EXPECT_EQ(names_in(dir), std::vector<std::string>{"memory.json"});
  // With no mode argument the file ends up 0644; passing 0600 below changes an existing file's
  // mode as well.
  EXPECT_EQ(*get_mode(path), 0644u);
  ASSERT_TRUE(save_via_temp(path, "third", 0600));
  EXPECT_EQ(*get_mode(path), 0600u);
  // The fixed-name temporary an interrupted save of an earlier version left goes too.
  test::write_text(dir / "memory.json.tmp", "{\"half");
  ASSERT_TRUE(save_via_temp(path, "fourth"));
  EXPECT_EQ(names_in(dir), std::vector<std::string>{"memory.json"});
  // with_extension swaps the ".json" extension of the stem 1764 for ".json.tmp", which gives the
  // fixed temporary name the save cleans up.
  EXPECT_EQ(with_extension(dir / "1764.json", "json.tmp"), dir / "1764.json.tmp");
  // A stricter umask is honoured, as for a file made by open().
  const auto other = test::make_temp_dir();
  // A umask of 077 clears the group and other bits, so 0644 becomes 0600. The umask is restored
  // before ASSERT so that a failure cannot leave it set for later tests.
  const mode_t old_mask = ::umask(077);
  const bool saved = save_via_temp(other / "index.json", "x").has_value();
  ::umask(old_mask);
  ASSERT_TRUE(saved);
  EXPECT_EQ(*get_mode(other / "index.json"), 0600u);
}

// Failures that hold for every user, root included: the save reports them, the previous
// content stays and no temporary file is left behind.
TEST(Files, FailedSaveKeepsThePreviousFileAndLeavesNoTemp) {
  auto dir = test::make_temp_dir();
  // A folder with something in it where the file goes: the rename fails.
  auto folder = dir / "x.json";
  // A non-empty folder sits at the target path, so the final rename over it fails.
  std::filesystem::create_directory(folder);
  test::write_text(folder / "inside", "kept");
  EXPECT_FALSE(save_via_temp(folder, "new"));
  EXPECT_EQ(*read_file(folder / "inside"), "kept");
  // Only the folder remains, which shows the failed save removed its own temporary.
  EXPECT_EQ(names_in(dir), std::vector<std::string>{"x.json"});
  // A folder path through a regular file: nothing can be made there.
  test::write_text(dir / "plain", "old");
  // One parent of the target is a regular file, so no temporary can be created at all; the file
  // itself stays untouched.
  EXPECT_FALSE(save_via_temp(dir / "plain" / "y.json", "new"));
  EXPECT_EQ(*read_file(dir / "plain"), "old");
  EXPECT_EQ(names_in(dir), (std::vector<std::string>{"plain", "x.json"}));
}

// Two saves of one file at once each write a temporary of their own: a reader only ever finds one
// whole version, and nothing is left behind.
TEST(Files, SavesAtOnceNeverMixTheirBytes) {
  auto dir = test::make_temp_dir();
  auto path = dir / "autonomy.json";
  // The two contents differ in both length and byte, so any mix of them fails the equality checks
  // below.
  const std::string a(200'000, 'a');
  const std::string b(150'000, 'b');
  ASSERT_TRUE(save_via_temp(path, a));
  std::atomic<int> running{2};
  std::atomic<int> failed{0};
  auto saver = [&](const std::string& bytes) {
    for (int i = 0; i < 100; ++i)
      if (!save_via_temp(path, bytes)) ++failed;
    --running;
  };
  std::thread one(saver, std::cref(a));
  std::thread two(saver, std::cref(b));
  int reads = 0;
  int torn = 0;
  // The reader keeps going while either saver runs, and it reads at least once even if both have
  // already finished.
  while (running.load() > 0 || reads == 0) {
    auto got = read_file(path);
    ++reads;
    // A read that fails also counts as torn, because the file must exist at every moment of a
    // replace.
    if (!got || (*got != a && *got != b)) ++torn;
  }
  one.join();
  two.join();
  EXPECT_EQ(failed.load(), 0);
  EXPECT_EQ(torn, 0) << "of " << reads << " reads";
  auto last = read_file(path);
  ASSERT_TRUE(last);
  EXPECT_TRUE(*last == a || *last == b);
  EXPECT_EQ(names_in(dir), std::vector<std::string>{"autonomy.json"});
}

TEST(Files, MoveAsideKeepsEveryCopy) {
  auto dir = test::make_temp_dir();
  auto path = dir / "memory.json";
  test::write_text(path, "one");
  // With stamp 1000 the first copy is named memory.json.bad-1000. The second call uses the same
  // stamp, so it must choose another name rather than overwrite the first copy.
  auto a = move_aside(path, 1000);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->filename(), "memory.json.bad-1000");
  test::write_text(path, "two");
  auto b = move_aside(path, 1000);
  ASSERT_TRUE(b);
  EXPECT_NE(*a, *b);
  EXPECT_EQ(*read_file(*a), "one");
  EXPECT_EQ(*read_file(*b), "two");
  // After the move, nothing is left at the original path.
  EXPECT_FALSE(path_exists(path));
}

TEST(Files, PrivateModes) {
  auto dir = test::make_temp_dir();
  auto nested = dir / "a" / "b";
  ASSERT_TRUE(create_dirs(nested));
  // Every level that create_dirs makes, not just the last one, is private to the owner.
  EXPECT_EQ(*get_mode(dir / "a"), 0700u);
  EXPECT_EQ(*get_mode(nested), 0700u);
  ASSERT_TRUE(write_file(nested / "secret", "s", 0600));
  EXPECT_EQ(*get_mode(nested / "secret"), 0600u);
  EXPECT_FALSE(read_file(dir / "missing"));
  // Reading fails both for a missing file and for a folder.
  EXPECT_FALSE(read_file(dir));
}

TEST(PlatformTexts, WindowsSetIsByteForByte) {
  // The Windows table is checked literally, so any change to a string shows up here; the {} marks
  // are format slots.
  EXPECT_EQ(WINDOWS_TEXTS.os_name, "Windows");
  EXPECT_EQ(WINDOWS_TEXTS.shell_name, "PowerShell");
  EXPECT_EQ(WINDOWS_TEXTS.fresh_shell, "a fresh PowerShell");
  EXPECT_EQ(WINDOWS_TEXTS.shell_command, "A PowerShell command");
  EXPECT_EQ(WINDOWS_TEXTS.root_folder, "C:\\");
  EXPECT_EQ(WINDOWS_TEXTS.example_folder, "D:\\code");
  EXPECT_EQ(WINDOWS_TEXTS.folder_mark, "\\");
  EXPECT_EQ(WINDOWS_TEXTS.notifications, "Windows notifications");
  EXPECT_EQ(WINDOWS_TEXTS.notification, "Windows notification");
  EXPECT_EQ(WINDOWS_TEXTS.start_process, "Start-Process");
  EXPECT_EQ(WINDOWS_TEXTS.select_string, "Select-String");
  EXPECT_EQ(WINDOWS_TEXTS.text_searchers, "grep or Select-String");
  EXPECT_EQ(WINDOWS_TEXTS.random_failed, "Windows' random generator failed");
  EXPECT_EQ(WINDOWS_TEXTS.protect_failed, "Windows couldn't protect the sign-in token");
  EXPECT_EQ(WINDOWS_TEXTS.env_file, "%LOCALAPPDATA%\\QELT\\Desktop\\.env");
  EXPECT_EQ(WINDOWS_TEXTS.sans_font, "Segoe UI Variable Text");
  EXPECT_EQ(WINDOWS_TEXTS.mono_font, "Cascadia Mono");
  EXPECT_EQ(WINDOWS_TEXTS.serif_font, "Georgia");
  EXPECT_EQ(WINDOWS_TEXTS.screen_refused, "Windows wouldn't hand over the screen.");
  EXPECT_EQ(WINDOWS_TEXTS.input_blocked, "Windows blocked the input (an elevated window may be in front).");
  EXPECT_EQ(WINDOWS_TEXTS.open_failed, "Windows couldn't open {} (code {}).");
  EXPECT_EQ(WINDOWS_TEXTS.own_image, "qelt.exe");
  EXPECT_EQ(WINDOWS_TEXTS.tray_add, "tray add: {} icon HICON({}) hwnd HWND({})");
  EXPECT_EQ(WINDOWS_TEXTS.no_tray_notice,
            "It keeps its wakeups, webhooks and notifications going. Open it from the tray, or quit from the tray menu.");
  EXPECT_EQ(WINDOWS_TEXTS.folder_placeholder, "C:\\Users\\\xE2\x80\xA6");
  // The host set on this build says what is true here.
  EXPECT_EQ(platform_texts().root_folder, "/");
  EXPECT_EQ(platform_texts().folder_mark, "/");
  EXPECT_EQ(platform_texts().shell_name, "bash");
  EXPECT_EQ(platform_texts().own_image, "qelt");
  EXPECT_EQ(platform_texts().open_failed, "Couldn't open {} (code {}).");
  EXPECT_EQ(platform_texts().tray_add, "tray add: {} icon {} window {}");
  EXPECT_EQ(platform_texts().no_tray_notice,
            "It keeps its wakeups, webhooks and notifications going. Open it or quit it with the buttons of this notice.");
  EXPECT_EQ(platform_texts().folder_placeholder, "/home/…");
}

}  // namespace
}  // namespace qelt::os
