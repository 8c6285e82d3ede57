// Frames shown in a real X window (a private display): through the shared segment and through
// the forced XPutImage path, read back with XGetImage and compared with the scene.
#include "toolkit/gfx/cairo/x11_target.h"

#include <X11/Xutil.h>
#include <gtest/gtest.h>

#include <chrono>

#include "support/display/test_display.h"

namespace {

using namespace qelt::ui;
using gfx::Rect;

class CairoX11 : public qelt::test::DisplayTest {
 protected:
  void SetUp() override {
    DisplayTest::SetUp();
    dpy = XOpenDisplay(nullptr);
    ASSERT_NE(dpy, nullptr);
    XSetWindowAttributes attrs{};
    attrs.override_redirect = True;
    attrs.event_mask = ExposureMask | StructureNotifyMask;
    win = XCreateWindow(dpy, DefaultRootWindow(dpy), 0, 0, kW, kH, 0, CopyFromParent, InputOutput, CopyFromParent,
                        CWOverrideRedirect | CWEventMask, &attrs);
    XMapRaised(dpy, win);
    XEvent ev;
    do XWindowEvent(dpy, win, StructureNotifyMask, &ev);
    while (ev.type != MapNotify);
    XSync(dpy, False);
  }
  void TearDown() override {
    if (dpy) {
      XDestroyWindow(dpy, win);
      XCloseDisplay(dpy);
    }
  }

  std::unique_ptr<gfx::CairoGfx> context(bool use_shm) {
    const int screen = DefaultScreen(dpy);
    auto target = std::make_unique<gfx::XShmTarget>(dpy, win, DefaultVisual(dpy, screen), DefaultDepth(dpy, screen),
                                                    use_shm);
    auto made = gfx::CairoGfx::create(std::move(target), kW, kH, 96);
    EXPECT_TRUE(made) << (made ? "" : made.error());
    return made ? std::move(*made) : nullptr;
  }

  // Draws a frame with shapes at `shift`, presents it, and compares the window with the scene.
  void expect_window_shows_scene(gfx::CairoGfx& g, float shift) {
    ASSERT_TRUE(g.begin_frame());
    g.fill_rounded_rect(Rect{20 + shift, 20, 120, 80}, 12, gfx::Solid{0.9f, 0.5f, 0.1f, 1});
    g.draw_arc(240, 120, 50, 0.6f, gfx::Solid{0.2f, 0.8f, 1, 1}, 6);
    g.draw_icon(33, Rect{40, 120 + shift, 48, 48}, gfx::Color{1, 1, 1, 1}, 3.5f);
    g.draw_mark(Rect{150, 120, 70, 70}, std::nullopt, "x11", 9, 0);
    ASSERT_TRUE(g.end_frame());
    XImage* shown = XGetImage(dpy, win, 0, 0, kW, kH, AllPlanes, ZPixmap);
    ASSERT_NE(shown, nullptr);
    cairo_surface_t* s = g.scene();
    const unsigned char* scene = cairo_image_surface_get_data(s);
    const int stride = cairo_image_surface_get_stride(s);
    int differing = 0;
    for (int y = 0; y < static_cast<int>(kH); ++y)
      for (int x = 0; x < static_cast<int>(kW); ++x) {
        const std::uint32_t want = *reinterpret_cast<const std::uint32_t*>(scene + y * stride + x * 4) & 0xFFFFFF;
        const std::uint32_t got = static_cast<std::uint32_t>(XGetPixel(shown, x, y)) & 0xFFFFFF;
        differing += want != got;
      }
    XDestroyImage(shown);
    EXPECT_EQ(differing, 0);
  }

  static constexpr unsigned kW = 320, kH = 200;
  Display* dpy = nullptr;
  ::Window win = 0;
};

TEST_F(CairoX11, SharedMemoryFramesReadBackEqualToTheScene) {
  gfx::set_clear_color(std::nullopt);  // the backdrop behind, for a picture with gradients
  auto g = context(true);
  ASSERT_TRUE(g);
  auto& target = static_cast<gfx::XShmTarget&>(g->target());
  EXPECT_TRUE(target.shared());
  expect_window_shows_scene(*g, 0);
  // A second frame waits for the first one's completion; an event queued meanwhile stays queued.
  XEvent note{};
  note.xclient.type = ClientMessage;
  note.xclient.window = win;
  note.xclient.format = 32;
  note.xclient.message_type = XInternAtom(dpy, "QELT_TEST_NOTE", False);
  XSendEvent(dpy, win, False, NoEventMask, &note);
  XFlush(dpy);
  expect_window_shows_scene(*g, 30);
  XSync(dpy, False);
  XEvent got;
  EXPECT_TRUE(XCheckTypedWindowEvent(dpy, win, ClientMessage, &got));
  // A resize makes a new segment.
  ASSERT_TRUE(g->resize(kW, kH / 2, 96));
  ASSERT_TRUE(g->begin_frame());
  ASSERT_TRUE(g->end_frame());
}

TEST_F(CairoX11, TheForcedPutImagePathReadsBackEqualToo) {
  gfx::set_clear_color(gfx::Color{9 / 255.0f, 9 / 255.0f, 11 / 255.0f, 1});
  auto g = context(false);
  ASSERT_TRUE(g);
  EXPECT_FALSE(static_cast<gfx::XShmTarget&>(g->target()).shared());
  expect_window_shows_scene(*g, 0);
  expect_window_shows_scene(*g, 12);
}

}  // namespace
