// The setup program's window on the test display: where it opens, its title and class, the
// off-screen copy, and a click on the primary button that installs into the sandbox's folders.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include <nlohmann/json.hpp>

#include <cairo.h>

#include "os/process.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#undef Status

#include "app/gui/program_run.h"
#include "os/env.h"
#include "os/files.h"
#include "setup/ops.h"
#include "support/display/test_display.h"
#include "support/sandbox.h"
#include "toolkit/gfx/cairo/png.h"

namespace qelt::setup {
namespace {

namespace fs = std::filesystem;
using namespace app::program;

const std::string SETUP = std::string(QELT_BINARY_DIR) + "/qelt-setup";

std::unique_ptr<Run> start_setup(const test::TestDisplay& display, std::vector<std::string> args,
                                 std::vector<std::pair<std::string, std::string>> extra = {}) {
  auto env = display_env(display);
  env.insert(env.end(), extra.begin(), extra.end());
  args.insert(args.begin(), SETUP);
  return start_argv(std::move(args), std::move(env));
}

std::string utf8_property(Display* d, Window w, const char* name) {
  Atom type;
  int format;
  unsigned long n = 0, after = 0;
  unsigned char* data = nullptr;
  std::string out;
  if (XGetWindowProperty(d, w, XInternAtom(d, name, False), 0, 1024, False, AnyPropertyType, &type, &format, &n, &after,
                         &data) == Success &&
      data) {
    out.assign(reinterpret_cast<char*>(data), n);
    XFree(data);
  }
  return out;
}

// The window's pixels as a picture; with QELT_SETUP_SHOTS set it is kept there under `name`.
std::array<int, 3> pixel_and_shot(Display* d, Window w, int px, int py, const std::string& name) {
  XWindowAttributes a{};
  XGetWindowAttributes(d, w, &a);
  XImage* img = XGetImage(d, w, 0, 0, a.width, a.height, AllPlanes, ZPixmap);
  if (!img) return {-1, -1, -1};
  const unsigned long p = XGetPixel(img, px, py);
  if (auto dir = os::get_env_nonempty("QELT_SETUP_SHOTS")) {
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, a.width, a.height);
    auto* data = cairo_image_surface_get_data(s);
    const int stride = cairo_image_surface_get_stride(s);
    for (int y = 0; y < a.height; ++y)
      for (int x = 0; x < a.width; ++x)
        *reinterpret_cast<std::uint32_t*>(data + y * stride + x * 4) = static_cast<std::uint32_t>(XGetPixel(img, x, y)) | 0xff000000u;
    cairo_surface_mark_dirty(s);
    (void)ui::gfx::write_png(s, fs::path(*dir) / (name + ".png"));
    cairo_surface_destroy(s);
  }
  XDestroyImage(img);
  return {static_cast<int>((p >> 16) & 0xff), static_cast<int>((p >> 8) & 0xff), static_cast<int>(p & 0xff)};
}

using SetupWindow = test::DisplayTest;

TEST_F(SetupWindow, OpensCentredTitledAndAClickInstallsThenEscapeCloses) {
  Screen screen;
  ASSERT_TRUE(screen.d);
  auto run = start_setup(*display, {});
  ASSERT_TRUE(run);
  std::vector<Window> mine;
  ASSERT_TRUE(eventually([&] { return (mine = screen.windows_of(run->child->pid())).size() == 1; }));
  const Window w = mine[0];
  EXPECT_EQ(utf8_property(screen.d, w, "_NET_WM_NAME"), "QELT Setup");
  EXPECT_EQ(screen.wm_class(w), "QELT.Window");
  const auto icon = screen.cardinals(w, "_NET_WM_ICON", 4);
  ASSERT_GE(icon.size(), 2u);
  EXPECT_EQ(icon[0], 256);
  EXPECT_EQ(icon[1], 256);
  auto [x, y, width, height] = screen.geometry(w);
  EXPECT_EQ(width, 700);
  EXPECT_EQ(height, 470);
  EXPECT_EQ(x, (1920 - 700) / 2);
  EXPECT_EQ(y, (1080 - 470) / 2);

  // The first frame is drawn: the window's fill below the header.
  ASSERT_TRUE(eventually([&] {
    return pixel_and_shot(screen.d, w, 10, 60, "x11-choose") == std::array<int, 3>{9, 9, 11};
  }));

  // A click on the primary button (bottom right, in the footer) installs.
  XTestFakeMotionEvent(screen.d, -1, x + 700 - 28 - 20, y + 470 - 32, 0);
  XSync(screen.d, False);
  XTestFakeButtonEvent(screen.d, 1, True, 0);
  XTestFakeButtonEvent(screen.d, 1, False, 0);
  XSync(screen.d, False);
  const fs::path agent = ops::agent_path(ops::install_dir());
  ASSERT_TRUE(eventually([&] { return os::path_exists(agent); }, 60s));
  ASSERT_TRUE(eventually([&] { return ops::startup_entry_exists(); }, 60s));
  // The finished page: Escape closes it (it is refused while the job runs).
  ASSERT_TRUE(eventually(
      [&] {
        XTestFakeKeyEvent(screen.d, XKeysymToKeycode(screen.d, XK_Escape), True, 0);
        XTestFakeKeyEvent(screen.d, XKeysymToKeycode(screen.d, XK_Escape), False, 0);
        XSync(screen.d, False);
        if (os::get_env_nonempty("QELT_SETUP_SHOTS") && !run->child->poll_exit())
          (void)pixel_and_shot(screen.d, w, 10, 60, "x11-finished");
        return run->child->poll_exit().has_value();
      },
      60s));
  EXPECT_EQ(run->exit_code(), 0);
  EXPECT_EQ(run->err->finish(), "");
}

// On a display of its own: no window closed before it that the window manager's focus could
// fall back from.
TEST(SetupWindowOffScreen, PlacedRightOfTheScreenAndNeverActive) {
  auto display = test::TestDisplay::start();
  ASSERT_TRUE(display) << display.error();
  (*display)->export_environment();
  Screen screen;
  ASSERT_TRUE(screen.d);
  auto run = start_setup(**display, {"--uninstall"}, {{"QELT_UI_OFFSCREEN", "1"}});
  ASSERT_TRUE(run);
  std::vector<Window> mine;
  ASSERT_TRUE(eventually([&] { return (mine = screen.windows_of(run->child->pid())).size() == 1; }));
  auto [x, y, width, height] = screen.geometry(mine[0]);
  EXPECT_EQ(width, 700);
  EXPECT_EQ(height, 470);
  EXPECT_GE(x, 1920 + 200);
  EXPECT_EQ(y, 0);
  EXPECT_NE(screen.cardinal(DefaultRootWindow(screen.d), "_NET_ACTIVE_WINDOW"), static_cast<long>(mine[0]));
  EXPECT_FALSE(run->child->poll_exit());
}

// A screen reader's view of the window: the buttons and check boxes under their labels, with the
// check boxes' states.
TEST(SetupWindowAccessibility, ButtonsAndCheckBoxesUnderTheirLabels) {
  test::DisplayOptions options;
  options.accessibility = true;
  auto display = test::TestDisplay::start(options);
  ASSERT_TRUE(display) << display.error();
  (*display)->export_environment();  // the bridge is off while NO_AT_BRIDGE is set
  auto run = start_setup(**display, {"--uninstall"});  // an off-screen window exposes nothing
  ASSERT_TRUE(run);
  const std::string probe = std::string(QELT_SOURCE_DIR) + "/tests/toolkit/gui/atspi_probe.py";
  auto r = os::run_captured({{"/usr/bin/python3", probe, std::to_string(run->child->pid()), "dump"},
                             test::sandbox_root(),
                             display_env(**display)},
                            60s);
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(r->exit_code, 0) << r->out << r->err;
  const auto tree = nlohmann::json::parse(r->out);
  ASSERT_FALSE(tree["frames"].empty()) << r->out;
  std::vector<std::string> seen;
  for (const auto& c : tree["frames"][0]["children"]) {
    std::string line = c["role"].get<std::string>() + " " + c["name"].get<std::string>();
    const auto& states = c["states"];
    if (c["role"] == "check box")
      line += std::find(states.begin(), states.end(), "checked") != states.end() ? " [x]" : " [ ]";
    seen.push_back(line);
  }
  const std::vector<std::string> expected{"push button Close", "check box Remove those too [ ]", "push button Remove"};
  EXPECT_EQ(seen, expected) << r->out;
}

}  // namespace
}  // namespace qelt::setup
