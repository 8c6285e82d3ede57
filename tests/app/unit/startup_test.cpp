/*
 * Table tests of the startup helpers, each a list of cases run through one function. They cover
 * parsing the review window size, placing the window from its size in dips, the DPI, the work area
 * and the screen width, spotting the background switch among the arguments, and choosing the
 * window class from the program's path and the local app data folder.
 */
#include <gtest/gtest.h>

#include "app/startup.h"

namespace qelt::app {
namespace {

// A size is two positive finite floats joined by a lowercase x with nothing else around them. A
// leading plus and exponents are taken; every other form, an unset value included, falls back to
// DEFAULT_SIZE.
TEST(Startup, ReviewSize) {
  struct Case {
    std::optional<std::string> value;
    SizeDips want;
  };
  const Case cases[] = {
      {"1000x700", {1000, 700}},
      {"1e3x700", {1000, 700}},
      {"+1000x700.5", {1000, 700.5f}},
      {"1e30x700", {1e30f, 700}},          // finite: the pixel size is clamped later
      {"1000\xC3\x97" "700", DEFAULT_SIZE},  // a multiplication sign
      {"1000x", DEFAULT_SIZE},
      {"x700", DEFAULT_SIZE},
      {"1000 x700", DEFAULT_SIZE},
      {"1000x 700", DEFAULT_SIZE},
      {"infx700", DEFAULT_SIZE},
      {"1000xinfinity", DEFAULT_SIZE},
      {"nanx700", DEFAULT_SIZE},
      {"1e39x700", DEFAULT_SIZE},  // beyond a 32-bit float
      {"0x700", DEFAULT_SIZE},
      {"-5x700", DEFAULT_SIZE},
      {"1000x700x5", DEFAULT_SIZE},
      {"", DEFAULT_SIZE},
      {std::nullopt, DEFAULT_SIZE},
  };
  for (const auto& c : cases)
    EXPECT_EQ(parse_review_size(c.value), c.want) << c.value.value_or("(unset)");
}

// Dips scale by dpi / 96. Centring truncates halves: (1920 - 1000) / 2 = 460 and 100 + (1920 -
// 1001) / 2 = 559. Too big a window shrinks to the work area less 20 on each side, so DEFAULT_SIZE
// at 144 dpi becomes 1880 by 1000. Off-screen keeps the size at x = root_width + 200, y = 0.
TEST(Startup, Placement) {
  struct Case {
    const char* what;
    SizeDips size;
    float dpi;
    Rect work;
    std::int32_t root_width;
    bool offscreen;
    Placement want;
  };
  const Case cases[] = {
      {"150 % on 1920 x 1040", DEFAULT_SIZE, 144, {0, 0, 1920, 1040}, 1920, false, {20, 20, 1880, 1000}},
      {"fits, centred", {1000, 700}, 96, {0, 0, 1920, 1040}, 1920, false, {460, 170, 1000, 700}},
      {"work area offset, odd halves truncate", {1001, 701}, 96, {100, 30, 1920, 1040}, 2020, false,
       {559, 199, 1001, 701}},
      {"off-screen keeps the full size", {1000, 700}, 96, {0, 0, 800, 600}, 1920, true, {2120, 0, 1000, 700}},
      {"off-screen at 150 %", DEFAULT_SIZE, 144, {0, 0, 1920, 1040}, 3840, true, {4040, 0, 1980, 1290}},
      {"huge halves clamp to the largest surface", {1e30f, 700}, 96, {}, 1920, true, {2120, 0, 32767, 700}},
      {"huge halves clamp on screen too", {1e30f, 1e30f}, 96, {0, 0, 1920, 1080}, 1920, false,
       {20, 20, 1880, 1040}},
      {"a side below a pixel is one pixel", {0.5f, 0.25f}, 96, {}, 1920, true, {2120, 0, 1, 1}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(place_window(c.size, c.dpi, c.work, c.root_width, c.offscreen), c.want) << c.what;
}

// Only an argument equal to "--background" counts, in any position; a change of case, an attached
// value or a leading space stops the match.
TEST(Startup, BackgroundSwitch) {
  using Args = std::vector<std::string>;
  const std::pair<Args, bool> cases[] = {
      {{"--background"}, true},
      {{"x", "--background", "y"}, true},
      {{"--Background"}, false},
      {{"--background=1"}, false},
      {{" --background"}, false},
      {{}, false},
  };
  for (const auto& [args, want] : cases) EXPECT_EQ(wants_start_hidden(args), want) << ::testing::PrintToString(args);
}

// The class is "QELT.Desktop" only when the program lies under Programs/QELT in the given folder.
// The comparison goes by path component, so doubled or trailing slashes don't matter but case
// does. No program or an empty folder gives "qelt".
TEST(Startup, WindowClassFollowsTheInstallFolder) {
  const std::filesystem::path lad = "/home/p/.local/share";
  struct Case {
    std::optional<std::filesystem::path> program;
    std::filesystem::path lad;
    const char* want;
  };
  const Case cases[] = {
      {"/home/p/.local/share/Programs/QELT/qelt", lad, "QELT.Desktop"},
      {"/home/p/.local/share//Programs/QELT/qelt", lad, "QELT.Desktop"},  // compared component by component
      {"/home/p/.local/share/programs/QELT/qelt", lad, "qelt"},
      {"/home/p/.local/share/ProgramsX/QELT/qelt", lad, "qelt"},
      {"/home/p/.local/share/Programs/QELT/qelt", "/home/p/.local/share/", "QELT.Desktop"},
      {"/work/build/qelt", lad, "qelt"},
      {std::nullopt, lad, "qelt"},
      {"/home/p/.local/share/Programs/QELT/qelt", "", "qelt"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(choose_window_class(c.program, c.lad), c.want) << c.program.value_or("(none)");
}

}  // namespace
}  // namespace qelt::app
