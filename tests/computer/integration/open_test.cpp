// Opening with real processes: the desktop's opener for documents and addresses (a recording
// stand-in on PATH, and the real one for a missing file), and programs started with their
// argument words.
#include "computer/windows.h"

#include <chrono>
#include <filesystem>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "os/env.h"
#include "os/platform_text.h"
#include "support/sandbox.h"
#include "tools/dispatch/tools.h"

namespace {

using namespace qelt;
using namespace std::chrono_literals;

// A script that writes its arguments, one a line, to `log` and exits with `code`.
std::filesystem::path recording_script(const std::filesystem::path& path, const std::filesystem::path& log,
                                       int code = 0) {
  test::write_text(path, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + log.string() +
                             ".part'\nmv '" + log.string() + ".part' '" + log.string() + "'\nexit " +
                             std::to_string(code) + "\n");
  std::filesystem::permissions(path, std::filesystem::perms::owner_all);
  return path;
}

// The file's text once it exists (a started program writes it on its own time).
std::string wait_for(const std::filesystem::path& path) {
  for (int i = 0; i < 500 && !std::filesystem::exists(path); ++i) std::this_thread::sleep_for(10ms);
  return std::filesystem::exists(path) ? test::read_text(path) : "(never written)";
}

std::string failed(std::string_view target, int code) {
  return fmt::format(fmt::runtime(os::platform_texts().open_failed), target, code);
}

TEST(Open, AMissingFileGivesTheOpenersCodeTwo) {
  const auto dir = test::make_temp_dir();
  const std::string missing = (dir / "no-such-file.txt").string();
  auto r = computer::open(missing);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), failed(missing, 2));
}

TEST(Open, AnAddressGoesToTheDesktopsOpenerAndItsCodeCounts) {
  const auto bin = test::make_temp_dir("bin");
  const auto log = bin / "opened.txt";
  recording_script(bin / "xdg-open", log);
  test::set_env("PATH", bin.string() + ":" + os::get_env("PATH").value_or("/usr/bin:/bin"));

  EXPECT_EQ(computer::open("https://example.com/a?b=c d"), "Opened https://example.com/a?b=c d.");
  EXPECT_EQ(test::read_text(log), "https://example.com/a?b=c d\n") << "one argument, as written";

  // The opener takes no arguments.
  EXPECT_EQ(computer::open("https://example.com", "--new-window").error(), failed("https://example.com", 1));

  recording_script(bin / "xdg-open", log, 4);
  EXPECT_EQ(computer::open("https://example.com").error(), failed("https://example.com", 4));
}

TEST(Open, ATargetStartingWithADashReachesTheOpenerAsAPathNotAnOption) {
  const auto bin = test::make_temp_dir("bin");
  const auto log = bin / "opened.txt";
  recording_script(bin / "xdg-open", log);
  test::set_env("PATH", bin.string() + ":" + os::get_env("PATH").value_or("/usr/bin:/bin"));
  for (std::string target : {"--version", "-notes.txt"}) {
    EXPECT_EQ(computer::open(target), "Opened " + target + ".");
    EXPECT_EQ(test::read_text(log), "./" + target + "\n");
  }
}

TEST(Open, AProgramGetsItsArgumentWordsWithoutAShell) {
  const auto dir = test::make_temp_dir("prog");
  const auto log = dir / "args.txt";
  recording_script(dir / "record-args", log);

  // Through the tool, with a path relative to the working folder.
  std::atomic<bool> stop{false};
  json::Value input = json::Value::object();
  input["target"] = "./record-args";
  input["args"] = "--title \"two words\" '$HOME;touch x'";
  ToolResult r = tools::run_tool("open", input, dir, stop, std::nullopt);
  EXPECT_FALSE(r.is_error) << r.first_text();
  EXPECT_EQ(r.first_text(), "Opened " + (dir / "./record-args").string() + ".");
  EXPECT_EQ(wait_for(log), "--title\ntwo words\n$HOME;touch x\n");
  EXPECT_FALSE(std::filesystem::exists(dir / "x"));

  // A bare name is looked up on PATH.
  std::filesystem::remove(log);
  test::set_env("PATH", dir.string() + ":" + os::get_env("PATH").value_or("/usr/bin:/bin"));
  EXPECT_EQ(computer::open("record-args", "one"), "Opened record-args.");
  EXPECT_EQ(wait_for(log), "one\n");
}

}  // namespace
