// The X window's own frame, window requests, the close path and the off-screen window.
#include <cstring>

#include "os/process.h"
#include "support/sandbox.h"
#include "x11_window_support.h"

#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#undef Status

namespace {

using namespace qelt;
using namespace qelt::ui;
using namespace qelt::ui::testing;

class X11Frame : public X11Test {};

// A caption strip 40 DIPs high across the top of the window.
void caption_strip(Ui& ui) {
  // The strip has no id: it only fills the width, 40 DIPs high, and marks the area as caption.
  NodeStyle strip;
  strip.width = SizeMode{SizeKind::Fill, 1};
  strip.height = SizeMode{SizeKind::Fixed, 40};
  strip.hit = HitKind::Caption;
  ui.add_node(strip);
}

// Counts the window maximised only when _NET_WM_STATE holds both the vertical and the horizontal
// atom exactly once.
bool maximized(Driver& drv, unsigned long w) {
  auto st = drv.atoms_of(w, "_NET_WM_STATE");
  return std::count(st.begin(), st.end(), drv.atom("_NET_WM_STATE_MAXIMIZED_VERT")) == 1 &&
         std::count(st.begin(), st.end(), drv.atom("_NET_WM_STATE_MAXIMIZED_HORZ")) == 1;
}

TEST_F(X11Frame, HasNoSystemFrameAndNamesItself) {
  LiveWindow w(window_options(600, 400, true, 100, 100, "QELT – Über ✓"));
  Driver drv;
  ASSERT_TRUE(drv.activate(w.xid));
  auto motif = drv.atoms_of(w.xid, "_MOTIF_WM_HINTS");
  ASSERT_GE(motif.size(), 3u);
  EXPECT_EQ(motif[0] & 2, 2u);  // decorations given
  EXPECT_EQ(motif[2], 0u);      // none
  EXPECT_EQ(drv.utf8_property(w.xid, "_NET_WM_NAME"), "QELT – Über ✓");
  // The window is made by this process, so its _NET_WM_PID must hold exactly our process id.
  auto pid = drv.atoms_of(w.xid, "_NET_WM_PID");
  ASSERT_EQ(pid.size(), 1u);
  EXPECT_EQ(pid[0], static_cast<unsigned long>(::getpid()));
  XClassHint klass{};
  ASSERT_TRUE(XGetClassHint(drv.d, w.xid, &klass));
  EXPECT_STREQ(klass.res_class, "QELT.Desktop");
  XFree(klass.res_name);
  XFree(klass.res_class);

  // A new title, read back through both names.
  ASSERT_TRUE(w.run_in_frame([](Ui& ui) { ui.requests.push_back(request::SetTitle{"Ωmega – 東京"}); }));
  ASSERT_TRUE(eventually([&] { return drv.utf8_property(w.xid, "_NET_WM_NAME") == "Ωmega – 東京"; }));
  // WM_NAME is read too: its encoding must be UTF8_STRING and its bytes the same UTF-8 title.
  XTextProperty tp{};
  ASSERT_TRUE(XGetWMName(drv.d, w.xid, &tp));
  EXPECT_EQ(tp.encoding, drv.atom("UTF8_STRING"));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(tp.value), tp.nitems), "Ωmega – 東京");
  XFree(tp.value);
}

TEST_F(X11Frame, CaptionDragMovesEdgeDragResizesDownToTheMinimum) {
  LiveWindow w(window_options(800, 500, true, 100, 100), caption_strip);
  Driver drv;
  ASSERT_TRUE(drv.activate(w.xid));
  // Waits for two frames so the caption strip is laid out before the pointer presses on it.
  ASSERT_TRUE(eventually([&] { return w.app->frames >= 2; }));
  auto g = drv.geometry(w.xid);
  // A drag from caption point (300, 20) by (100, 100) must move the window by exactly that much
  // and keep its width.
  drag(drv, w.xid, g[0] + 300, g[1] + 20, g[0] + 400, g[1] + 120);
  std::array<int, 4> moved;
  ASSERT_TRUE(eventually([&] {
    moved = drv.geometry(w.xid);
    return moved[0] == g[0] + 100 && moved[1] == g[1] + 100;
  })) << moved[0] << "," << moved[1] << " from " << g[0] << "," << g[1];
  EXPECT_EQ(moved[2], 800);

  // The right edge pulled far to the left stops at the minimum width, 420 DIPs at 96 DPI.
  drag(drv, w.xid, moved[0] + 797, moved[1] + 250, moved[0] + 50, moved[1] + 250);
  std::array<int, 4> sized;
  ASSERT_TRUE(eventually([&] {
    sized = drv.geometry(w.xid);
    return sized[2] == 420;
  })) << sized[2];
  // Only the width changes; the height stays 500.
  EXPECT_EQ(sized[3], 500);
}

TEST_F(X11Frame, CaptionDoubleClickTogglesMaximise) {
  LiveWindow w(window_options(800, 500, true, 100, 100), caption_strip);
  Driver drv;
  ASSERT_TRUE(drv.activate(w.xid));
  ASSERT_TRUE(eventually([&] { return w.app->frames >= 2; }));
  auto g = drv.geometry(w.xid);
  // Two press-release pairs at the same point, 30 ms apart, make up the double click.
  auto double_click = [&](int x, int y) {
    drv.move(x, y);
    for (int i = 0; i < 2; ++i) {
      drv.button(1, true);
      drv.button(1, false);
      std::this_thread::sleep_for(30ms);
    }
  };
  // At window point (300, 20), inside the 40-DIP caption strip.
  double_click(g[0] + 300, g[1] + 20);
  ASSERT_TRUE(eventually([&] { return maximized(drv, w.xid); }));
  bool zoomed = false;
  ASSERT_TRUE(eventually([&] {
    w.run_in_frame([&](Ui& ui) { zoomed = ui.maximized; });
    return zoomed;
  }));
  // Absolute root point: once maximised, the caption is expected at the screen's top-left.
  double_click(300, 20);
  ASSERT_TRUE(eventually([&] { return !maximized(drv, w.xid); }));
  // The request does the same.
  ASSERT_TRUE(w.run_in_frame([](Ui& ui) { ui.requests.push_back(request::ToggleMaximize{}); }));
  ASSERT_TRUE(eventually([&] { return maximized(drv, w.xid); }));
}

TEST_F(X11Frame, CloseFromTheDesktopAsksTheApplication) {
  LiveWindow w(window_options(600, 400, true, 100, 100));
  Driver drv;
  ASSERT_TRUE(drv.activate(w.xid));
  char id[32];
  // wmctrl takes the window id in hex with -i; -c asks the window to close as the desktop would.
  std::snprintf(id, sizeof id, "0x%lx", w.xid);
  // Close is refused first, so the first wmctrl must only count one ask and leave the window open.
  w.app->allow_close = false;
  auto r = os::run_captured({{"wmctrl", "-i", "-c", id}, test::sandbox_root(), {}}, 10s);
  ASSERT_TRUE(r && r->exit_code == 0);
  ASSERT_TRUE(eventually([&] { return w.app->close_asks == 1; }));
  // A pause so a close that came late would still show up as ended.
  std::this_thread::sleep_for(200ms);
  EXPECT_FALSE(w.ended);
  EXPECT_NE(drv.geometry(w.xid)[2], 0);
  w.app->allow_close = true;
  r = os::run_captured({{"wmctrl", "-i", "-c", id}, test::sandbox_root(), {}}, 10s);
  ASSERT_TRUE(r && r->exit_code == 0);
  ASSERT_TRUE(eventually([&] { return w.ended.load(); }));
  // The second ask is allowed, so two asks are counted in all.
  EXPECT_EQ(w.app->close_asks, 2);
}

TEST_F(X11Frame, NoFramesWhileIconifiedAndOneOnRestore) {
  LiveWindow w(window_options(600, 400, true, 100, 100));
  Driver drv;
  ASSERT_TRUE(drv.activate(w.xid));
  ASSERT_TRUE(w.run_in_frame([](Ui& ui) { ui.requests.push_back(request::Minimize{}); }));
  ASSERT_TRUE(eventually([&] {
    // The first value of WM_STATE is IconicState once the window manager has iconified the window.
    auto st = drv.atoms_of(w.xid, "WM_STATE");
    return !st.empty() && st[0] == IconicState;
  }));
  settle(w);
  const int before = w.app->frames;
  for (int i = 0; i < 5; ++i) {  // each wake is seen: the loop comes out of its sleep
    const auto sleeps = w.window->stats().sleeps.load();
    // Each wake makes the loop leave its sleep, which the growing sleeps counter shows, yet no
    // frame may be drawn while iconified.
    w.signal->wake();
    ASSERT_TRUE(eventually([&] { return w.window->stats().sleeps.load() > sleeps; }));
  }
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(w.app->frames, before);
  ASSERT_TRUE(drv.activate(w.xid));  // restores it
  ASSERT_TRUE(eventually([&] { return w.app->frames > before; }));
  std::this_thread::sleep_for(500ms);
  // The restore draws; activation also brings the focus back, which may draw once more when its
  // notice comes in a later turn of the loop.
  EXPECT_GE(w.app->frames, before + 1);
  // At most two frames: the restore and possibly one for the focus notice.
  EXPECT_LE(w.app->frames, before + 2);
}

TEST_F(X11Frame, AnOffscreenWindowStaysPutAndIsNeverActive) {
  Driver drv;
  // The off-screen window is placed 200 pixels past the right edge of the screen.
  const int screen_w = DisplayWidth(drv.d, DefaultScreen(drv.d));
  platform::WindowOptions o = window_options(800, 600, true, screen_w + 200, 0);
  o.offscreen = true;
  LiveWindow off(o);
  LiveWindow other(window_options(600, 400, true, 100, 100));
  ASSERT_TRUE(drv.activate(other.xid));
  ASSERT_TRUE(eventually([&] { return off.app->frames >= 1; }));
  // Activation asked for it is refused, and clicking it gives it no focus either.
  drv.activate(off.xid, 2s);
  std::this_thread::sleep_for(300ms);
  EXPECT_NE(drv.active_window(), off.xid);
  auto g = drv.geometry(off.xid);
  // The window manager must not have moved it on-screen: position and width stay as asked.
  EXPECT_EQ(g[0], screen_w + 200);
  EXPECT_EQ(g[1], 0);
  EXPECT_EQ(g[2], 800);
  bool focused = true;
  ASSERT_TRUE(off.run_in_frame([&](Ui& ui) { focused = ui.focused; }));
  EXPECT_FALSE(focused);
}

}  // namespace
