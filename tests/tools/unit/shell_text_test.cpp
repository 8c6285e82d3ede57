/*
 * Tests the text handling around shell and process output: cutting long output to a fixed size,
 * stripping terminal escapes, finding a local address in a process's output line, and the prelude
 * text each platform adds before shell commands.
 */
#include "tools/procs/procs.h"
#include "tools/procs/shell.h"

#include "os/platform_text.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace {

using qelt::tools::cap_output;

TEST(CapOutput, KeepsShortTextAndCutsLongText) {
  // 30,000 bytes is the largest text kept whole. One byte more keeps the first 12,000 and the last
  // 18,000 bytes and reports 1 cut.
  std::string exact(30000, 'a');
  EXPECT_EQ(cap_output(exact), exact);
  std::string longer(30001, 'a');
  std::string cut = cap_output(longer);
  EXPECT_EQ(cut, fmt::format("{}\n\n… 1 characters cut …\n\n{}", std::string(12000, 'a'), std::string(18000, 'a')));
}

TEST(CapOutput, MovesCutsToCharacterBoundaries) {
  // A two-byte character straddling byte 12,000 goes to the tail side of the head cut; one
  // straddling the tail's start moves the tail forward.
  std::string head(11999, 'a');
  head += "é";  // bytes 11999 and 12000
  // 40000 - 12001 - 18000 - 1 = 9998 b's, which puts the second "é" at bytes 21999 and 22000.
  std::string middle(40000 - head.size() - 18000 - 1, 'b');
  std::string text = head + middle + "é" + std::string(17999, 'c');
  ASSERT_EQ(text.size(), 40000u);
  std::string cut = cap_output(text);
  std::size_t tail_start = text.size() - 18000;  // second byte of the last "é"
  // The head stops at 11999 and the tail moves from 22000 to 22001. The count is 22001 - 11999 =
  // 10002, which is a count of bytes.
  std::size_t removed = (tail_start + 1) - 11999;
  EXPECT_EQ(cut, fmt::format("{}\n\n… {} characters cut …\n\n{}", std::string(11999, 'a'), removed,
                             std::string(17999, 'c')));
}

TEST(Procs, StripsTerminalEscapes) {
  // A full colour sequence is removed. An ESC not followed by "[" is dropped alone, which leaves
  // "]b". An unfinished sequence at the end is dropped.
  EXPECT_EQ(qelt::procs::strip_ansi("\x1b[32mgreen\x1b[0m done"), "green done");
  EXPECT_EQ(qelt::procs::strip_ansi("a\x1b]b"), "a]b");
  EXPECT_EQ(qelt::procs::strip_ansi("tail\x1b[12"), "tail");
}

TEST(Procs, FindsLocalAddresses) {
  struct Case {
    const char* line;
    const char* url;  // nullptr: none
  } cases[] = {
      {"  Local:   http://0.0.0.0:5173.", "http://localhost:5173"},
      {"listening on http://localhost:3000/app, ready", "http://localhost:3000/app"},
      {"see (http://127.0.0.1:8080)", "http://127.0.0.1:8080"},
      {"at https://[::1]:9000/x'", "https://[::1]:9000/x"},
      {"http://example.com:80", nullptr},
      {"no address here", nullptr},
  };
  for (const auto& c : cases) {
    auto url = qelt::procs::find_local_url(c.line);
    if (c.url) {
      ASSERT_TRUE(url) << c.line;
      EXPECT_EQ(*url, c.url);
    } else {
      EXPECT_FALSE(url) << c.line;
    }
  }
}

TEST(PlatformTexts, ShellPreludesHaveBothForms) {
  EXPECT_EQ(qelt::os::WINDOWS_TEXTS.shell_prelude,
            "[Console]::OutputEncoding=[Text.Encoding]::UTF8;$OutputEncoding=[Text.Encoding]::UTF8;"
            "$ProgressPreference='SilentlyContinue';$ErrorView='ConciseView';"
            "$PSDefaultParameterValues['*:Encoding']='utf8';");
  EXPECT_EQ(qelt::os::WINDOWS_TEXTS.start_prelude,
            "[Console]::OutputEncoding=[Text.Encoding]::UTF8;$env:FORCE_COLOR='0';$env:BROWSER='none';"
            "$PSDefaultParameterValues['*:Encoding']='utf8';");
  // The Linux preludes are checked only in shape: a final ";" and BROWSER=none.
  EXPECT_TRUE(qelt::os::LINUX_TEXTS.shell_prelude.ends_with(";"));
  EXPECT_NE(qelt::os::LINUX_TEXTS.start_prelude.find("BROWSER=none"), std::string_view::npos);
}

}  // namespace
