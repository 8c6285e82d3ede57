// The computer-use tools on a real X display (Xvfb with openbox) against a real program: the
// fixture window paints a known grid of cells and logs what it receives.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <filesystem>
#include <fstream>
#include <thread>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include "computer/capture.h"
#include "computer/input.h"
#include "computer/windows.h"
#include "os/process.h"
#include "computer/gui/gui_wait.h"
#include "support/display/test_display.h"
#include "support/sandbox.h"

namespace {

using namespace qelt;
using namespace std::chrono_literals;

// Side of one grid cell in screen pixels; the grid is 8 columns by 6 rows.
constexpr int CELL = 60;

// Red, green and blue of cell (c, r); cell (3, 2) is 112, 100, 200.
std::array<int, 3> cell_colour(int c, int r) { return {16 + 32 * c, 20 + 40 * r, 200}; }

using test::eventually;
using test::read_lines;

// The fixture program: a window titled `title` whose log tells where its grid is and what it got.
class Fixture {
 public:
  // Starts the Python fixture with its own log file, then waits until that log reports where the
  // grid is.
  explicit Fixture(std::string title) : title_(std::move(title)), log_(test::make_temp_dir("fixture") / "log.txt") {
    auto child = os::Child::spawn({.argv = {"/usr/bin/python3", QELT_SOURCE_DIR "/tests/support/display/fixture_app.py",
                                            "--title", title_, "--log", log_.string()},
                                   .null_output = true});
    EXPECT_TRUE(child) << child.error();
    if (child) child_ = std::move(*child);
    EXPECT_TRUE(eventually([&] { return ready(); })) << title_ << " never showed";
  }
  ~Fixture() {
    if (child_) child_->kill_tree();
  }

  // Fills x and y from the "ready X Y" line as a side effect.
  bool ready() {
    for (const auto& l : read_lines(log_))
      if (std::sscanf(l.c_str(), "ready %d %d", &x, &y) == 2) return true;
    return false;
  }
  // The log's lines after "ready" that start with `prefix`.
  std::vector<std::string> lines(std::string_view prefix) const {
    std::vector<std::string> out;
    for (const auto& l : read_lines(log_))
      if (l.starts_with(prefix)) out.push_back(l);
    return out;
  }
  // Waits up to 20 s until the matching lines equal want exactly, in order and in count.
  bool got(const std::vector<std::string>& want, std::string_view prefix) {
    return eventually([&] { return lines(prefix) == want; }, 20s);
  }
  // The centre of a cell in screen pixels.
  std::pair<int, int> centre(int c, int r) const { return {x + c * CELL + CELL / 2, y + r * CELL + CELL / 2}; }
  // Exact title match against the current window list.
  std::optional<computer::WindowInfo> listed() const {
    for (const auto& w : computer::list_windows())
      if (w.title == title_) return w;
    return std::nullopt;
  }
  int pid() const { return child_ ? child_->pid() : 0; }

  int x = 0, y = 0;  // the grid's corner on the screen

 private:
  std::string title_;
  std::filesystem::path log_;
  std::unique_ptr<os::Child> child_;
};

class Desktop : public test::DisplayTest {
 protected:
  // A whole-screen picture, and the picture point of a screen point through its map.
  std::pair<float, float> picture_point(int sx, int sy, const computer::ScreenMap& map) {
    // Screen to picture: subtract the map's origin, then scale. At scale 0.7583333 and origin 0,
    // screen x 1000 gives 758.3.
    return {static_cast<float>(sx - map.origin_x) * map.scale, static_cast<float>(sy - map.origin_y) * map.scale};
  }
  computer::ScreenMap map() {
    std::lock_guard g(computer::SCREEN_MAP.lock);
    return computer::SCREEN_MAP.map;
  }
  // The capture stores blue, green, red, alpha; this returns red, green, blue to match
  // cell_colour, and it needs a shot to exist.
  std::array<int, 3> shot_pixel(int px, int py) {
    std::lock_guard g(computer::LAST_SHOT.lock);
    const auto& s = *computer::LAST_SHOT.shot;
    const auto* p = s.pixels.data() + (static_cast<std::size_t>(py) * s.width + px) * 4;
    return {p[2], p[1], p[0]};
  }
  // Brings the fixture forward and waits until it is the active window.
  void focus(const std::string& title) {
    // Retried until focus_window reports success.
    ASSERT_TRUE(eventually([&] { return computer::focus_window(title).has_value(); })) << title;
  }
};

// Each channel may differ by up to 2.
bool near(std::array<int, 3> a, std::array<int, 3> b) {
  for (int i = 0; i < 3; ++i)
    if (std::abs(a[i] - b[i]) > 2) return false;
  return true;
}

TEST_F(Desktop, AScreenshotShowsTheWindowsPatternInPlace) {
  Fixture fx("Pattern fixture");
  std::expected<computer::ScreenCapture, std::string> shot;
  // Wait until the window has drawn its cells.
  ASSERT_TRUE(eventually([&] {
    shot = computer::screenshot(std::nullopt);
    if (!shot) return false;
    auto [px, py] = picture_point(fx.centre(0, 0).first, fx.centre(0, 0).second, map());
    return near(shot_pixel(static_cast<int>(px), static_cast<int>(py)), cell_colour(0, 0));
  })) << (shot ? "the pattern never appeared" : shot.error());
  // 1920 × 1080 shrinks to 1456 × 819, and 1456 / 1920 is the expected scale of 0.7583333.
  EXPECT_EQ(shot->image_width, 1456u);
  EXPECT_EQ(shot->image_height, 819u);
  EXPECT_EQ(std::tie(shot->width, shot->height), std::make_tuple(1920, 1080));
  EXPECT_FLOAT_EQ(map().scale, 0.7583333f);
  // All 48 cells are checked through the same map.
  for (int r = 0; r < 6; ++r)
    for (int c = 0; c < 8; ++c) {
      auto [sx, sy] = fx.centre(c, r);
      auto [px, py] = picture_point(sx, sy, map());
      EXPECT_TRUE(near(shot_pixel(static_cast<int>(px), static_cast<int>(py)), cell_colour(c, r))) << c << "," << r;
    }
  const char* dir = std::getenv("QELT_GALLERY_DIR");
  // When QELT_GALLERY_DIR is set and not empty, the picture is kept there; otherwise it goes to a
  // temporary folder.
  const auto out = (dir && *dir ? std::filesystem::path(dir) : test::make_temp_dir("shots")) / "screenshot-1456x819.png";
  std::ofstream(out, std::ios::binary) << shot->png;
  std::cout << "screenshot: " << out.string() << "\n";

  // A region outside the screen comes back black there, never refused.
  auto edge = computer::capture_screen(computer::Region{1900, 1060, 40, 40});
  ASSERT_TRUE(edge) << edge.error();
  EXPECT_EQ(shot_pixel(39, 39), (std::array<int, 3>{0, 0, 0}));
}

TEST_F(Desktop, ClicksAndWheelStepsReachTheCellThePictureShows) {
  Fixture fx("Click fixture");
  ASSERT_TRUE(computer::screenshot(std::nullopt));
  auto [px, py] = picture_point(fx.centre(3, 2).first, fx.centre(3, 2).second, map());
  // Picture coordinates from the full screenshot. The fixture logs "press <button> <column>
  // <row>", with button 1 being the left button.
  auto clicked = computer::click(px, py, "left", 1);
  ASSERT_TRUE(clicked) << clicked.error();
  EXPECT_TRUE(fx.got({"press 1 3 2"}, "press"));

  // From a close-up of a region: its own pixels, at scale 1.
  auto [rx, ry] = fx.centre(5, 4);
  // A 200 × 100 region centred on cell (5, 4), so picture point (100, 50) is that cell's centre;
  // the right button logs as 3.
  ASSERT_TRUE(computer::screenshot(computer::Region{rx - 100, ry - 50, 200, 100}));
  ASSERT_TRUE(computer::click(100, 50, "right", 1));
  EXPECT_TRUE(fx.got({"press 1 3 2", "press 3 5 4"}, "press"));

  // Each wheel step is logged on its own line: 3 gives three downs and −1 gives one up.
  ASSERT_TRUE(computer::scroll(100, 50, 3));
  ASSERT_TRUE(computer::scroll(100, 50, -1));
  EXPECT_TRUE(fx.got({"scroll down", "scroll down", "scroll down", "scroll up"}, "scroll"));

  auto [ax, ay] = fx.centre(7, 0);
  // click_at takes screen pixels; a count of 2 logs two presses on cell (7, 0).
  ASSERT_TRUE(computer::click_at(ax, ay, "left", 2));
  EXPECT_TRUE(fx.got({"press 1 3 2", "press 3 5 4", "press 1 7 0", "press 1 7 0"}, "press"));
}

TEST_F(Desktop, TypedTextAndChordsArriveExactly) {
  Fixture fx("Typing fixture");
  focus("Typing fixture");
  // Ten characters are typed, but the "\r\n" pair arrives as one U+000A, so nine text lines are
  // expected.
  auto typed = computer::type_text("aé€✓Ωz\r\n😀B");
  ASSERT_TRUE(typed) << typed.error();
  EXPECT_EQ(*typed, "Typed 10 characters.");
  EXPECT_TRUE(fx.got({"text U+0061", "text U+00E9", "text U+20AC", "text U+2713", "text U+03A9", "text U+007A",
                      "text U+000A", "text U+1F600", "text U+0042"},
                     "text"))
      << fmt::format("{}", fmt::join(fx.lines("text"), " | "));

  ASSERT_TRUE(computer::press_keys("ctrl+shift+t f13 ?"));
  // Checks only that each expected key line appears, in any order and among any others.
  EXPECT_TRUE(eventually([&] {
    auto keys = fx.lines("key ");
    return std::find(keys.begin(), keys.end(), "key T ctrl+shift") != keys.end() &&
           std::find(keys.begin(), keys.end(), "key F13 -") != keys.end() &&
           std::find(keys.begin(), keys.end(), "key slash -") != keys.end();
  })) << fmt::format("{}", fmt::join(fx.lines("key "), " | "));
}

TEST_F(Desktop, WindowsAreListedWithTheirProgramAndFrame) {
  Fixture fx("Listed fixture");
  // Copies of a small X program under the agent's own name, in any case, and a longer name.
  const auto bin = test::make_temp_dir("bin");
  std::vector<std::unique_ptr<os::Child>> copies;
  // Copies of xmessage are renamed so that the listed program name can be compared.
  for (const char* name : {"qelt", "QELT", "myqelt"}) {
    std::filesystem::copy_file("/usr/bin/xmessage", bin / name);
    auto c = os::Child::spawn({.argv = {(bin / name).string(), "-title", std::string("copy ") + name, "hello"},
                               .null_output = true});
    ASSERT_TRUE(c) << c.error();
    copies.push_back(std::move(*c));
  }
  std::vector<computer::WindowInfo> windows;
  auto titled = [&](std::string_view t) {
    return std::find_if(windows.begin(), windows.end(), [&](auto& w) { return w.title == t; });
  };
  ASSERT_TRUE(eventually([&] {
    windows = computer::list_windows();
    return titled("copy myqelt") != windows.end() && titled("Listed fixture") != windows.end();
  }));
  EXPECT_EQ(titled("copy myqelt")->app, "myqelt");
  // The other two are only left out: they are on the window manager's list.
  EXPECT_EQ(titled("copy qelt"), windows.end());
  EXPECT_EQ(titled("copy QELT"), windows.end());

  const auto& w = *titled("Listed fixture");
  EXPECT_TRUE(w.app.starts_with("python3")) << w.app;
  // The rectangle is the frame around the client: it holds the grid with some border on each side.
  EXPECT_LT(w.x, fx.x);
  EXPECT_LT(w.y, fx.y);
  EXPECT_GT(w.x + w.width, fx.x + 8 * CELL);
  EXPECT_GT(w.y + w.height, fx.y + 6 * CELL);
  EXPECT_FALSE(w.minimized);
  for (auto& c : copies) c->kill_tree();
}

TEST_F(Desktop, FocusRaisesACoveredWindowAndRestoresAMinimizedOne) {
  Fixture back("Back fixture");
  Fixture front("Front fixture");
  // Title of the first listed window, which the test treats as the frontmost; empty when nothing
  // is listed.
  auto first_title = [] {
    auto list = computer::list_windows();
    return list.empty() ? std::string() : list.front().title;
  };
  ASSERT_TRUE(eventually([&] { return first_title() == "Front fixture"; })) << first_title();

  // A mixed-case part of the title is enough to find the window, as the reply naming "Back
  // fixture" shows.
  auto r = computer::focus_window("back FIX");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, "Brought \"Back fixture\" (" + back.listed()->app + ") to the front.");
  EXPECT_TRUE(eventually([&] { return first_title() == "Back fixture"; })) << first_title();

  // Minimized through the window manager, listed as such, and brought back.
  const auto handle = front.listed()->handle;
  // Minimizes the window through xdotool, outside the code being tested.
  ASSERT_EQ(std::system(fmt::format("xdotool windowminimize {}", handle).c_str()), 0);
  ASSERT_TRUE(eventually([&] { return front.listed() && front.listed()->minimized; }));
  auto restored = computer::focus_window("front fixture");
  ASSERT_TRUE(restored) << restored.error();
  EXPECT_TRUE(eventually([&] { return !front.listed()->minimized && first_title() == "Front fixture"; }));
}

TEST_F(Desktop, AFrozenServerCostsATimeOutAndThenWorksAgain) {
  // Sets a scale-1 map for a 10 × 10 region at the corner, so the later click at (5, 5) falls
  // inside it.
  ASSERT_TRUE(computer::screenshot(computer::Region{0, 0, 10, 10}));
  ::kill(display->server_pid(), SIGSTOP);
  const auto t0 = std::chrono::steady_clock::now();
  // With the X server stopped by SIGSTOP, the click cannot complete, so it must fail within its
  // own deadline.
  auto frozen = computer::click(5, 5, "left", 1);
  const auto took = std::chrono::steady_clock::now() - t0;
  ::kill(display->server_pid(), SIGCONT);
  EXPECT_FALSE(frozen);
  EXPECT_LT(took, 30s) << "bounded by the deadline, not by the server";
  // After SIGCONT, the same click is retried until it succeeds again.
  EXPECT_TRUE(eventually([] { return computer::click(5, 5, "left", 1).has_value(); }));
}

}  // namespace
