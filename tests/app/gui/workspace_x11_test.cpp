// The workspace in a real window on the test display: its own caption buttons minimise, maximise,
// restore and close it, its title bar drags it, and Esc stops a slow turn.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>

#include "agent/run_wait.h"
#include "agent/turn_script.h"
#include "app/app.h"
#include "support/fake_service.h"
#include "support/sandbox.h"
#include "toolkit/gui/x11_window_support.h"
#include "toolkit/ui/window_state.h"
#include "app/gui/program_run.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#undef Status

namespace qelt::app {
namespace {

using namespace std::chrono_literals;
using namespace qelt::ui::testing;

bool maximized(Driver& drv, unsigned long w) {
  auto st = drv.atoms_of(w, "_NET_WM_STATE");
  return std::count(st.begin(), st.end(), drv.atom("_NET_WM_STATE_MAXIMIZED_VERT")) == 1 &&
         std::count(st.begin(), st.end(), drv.atom("_NET_WM_STATE_MAXIMIZED_HORZ")) == 1;
}

// The App drawn in a live window; each frame notes the rectangles of the elements by name.
class WorkspaceWindow : public X11Test {
 protected:
  void open(std::string composer = {}) {
    drv = std::make_unique<Driver>();
    test::set_env("QELT_REVIEW_VIEW", "");
    app = App::create(MainWindow{});
    app->composer_text = std::move(composer);
    window = std::make_unique<LiveWindow>(window_options(1000, 700, true, 100, 100), [this](ui::Ui& ui) {
      app->frame(ui);
      std::lock_guard lock(seen);
      rects.clear();
      for (const ui::A11yNode& e : ui.a11y)
        if (auto it = ui.window->rects.find(e.id); it != ui.window->rects.end()) rects[e.name] = it->second;
      if (auto it = ui.window->rects.find(drag_id(ui)); it != ui.window->rects.end()) drag_rect = it->second;
    });
    ASSERT_TRUE(drv->activate(window->xid));
    settle(*window);
  }
  // The drag area's id: under the title bar, the first child of the workspace column.
  static ui::Id drag_id(const ui::Ui& ui) {
    for (const ui::Node& n : ui.nodes)
      if (n.style.hit == ui::HitKind::Caption && n.style.gap == 14) return n.id;
    return 0;
  }
  // The middle of the named element on the root window, once it has been drawn.
  std::optional<std::array<int, 2>> centre_of(const std::string& name) {
    std::optional<ui::gfx::Rect> r;
    eventually([&] {
      std::lock_guard lock(seen);
      if (auto it = rects.find(name); it != rects.end()) r = it->second;
      return r.has_value();
    });
    if (!r) return std::nullopt;
    const auto at = drv->geometry(window->xid);
    return std::array<int, 2>{at[0] + static_cast<int>(r->x + r->w / 2), at[1] + static_cast<int>(r->y + r->h / 2)};
  }
  bool click(const std::string& name) {
    // Once the window manager is done with the window, two frames more: the rectangles noted
    // are of the frame before, at the window's size now.
    settle(*window);
    for (int i = 0; i < 2; ++i)
      if (!window->run_in_frame([](ui::Ui&) {})) return false;
    auto c = centre_of(name);
    if (!c) return false;
    drv->move((*c)[0], (*c)[1]);
    drv->button(1, true);
    drv->button(1, false);
    drv->sync();
    return true;
  }

  // The window goes first (its frames read the App and the rectangles), before the display.
  void TearDown() override {
    window.reset();
    app.reset();
    drv.reset();
    X11Test::TearDown();
  }

  std::unique_ptr<Driver> drv;  // made once the display is up
  std::mutex seen;
  std::map<std::string, ui::gfx::Rect> rects;
  std::optional<ui::gfx::Rect> drag_rect;
  std::unique_ptr<App> app;
  std::unique_ptr<LiveWindow> window;
};

TEST_F(WorkspaceWindow, CaptionButtonsMinimiseMaximiseRestoreAndClose) {
  open();
  ASSERT_TRUE(click("Maximize"));
  ASSERT_TRUE(eventually([&] { return maximized(*drv, window->xid); }));
  ASSERT_TRUE(click("Restore")) << "the button is renamed while maximised";
  ASSERT_TRUE(eventually([&] { return !maximized(*drv, window->xid); }));

  window->app->allow_close = false;
  ASSERT_TRUE(click("Close"));
  ASSERT_TRUE(eventually([&] { return window->app->close_asks == 1; })) << "a close asks the application";
  EXPECT_FALSE(window->ended);

  ASSERT_TRUE(click("Minimize"));
  ASSERT_TRUE(eventually([&] {
    auto st = drv->atoms_of(window->xid, "WM_STATE");
    return !st.empty() && st[0] == IconicState;
  }));
}

TEST_F(WorkspaceWindow, DraggingTheTitleBarMovesTheWindow) {
  open();
  std::optional<ui::gfx::Rect> area;
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(seen);
    area = drag_rect;
    return area.has_value();
  }));
  const auto g = drv->geometry(window->xid);
  const int x = g[0] + static_cast<int>(area->x + 40), y = g[1] + static_cast<int>(area->y + area->h / 2);
  drag(*drv, window->xid, x, y, x + 100, y + 80);
  std::array<int, 4> moved;
  ASSERT_TRUE(eventually([&] {
    moved = drv->geometry(window->xid);
    return moved[0] == g[0] + 100 && moved[1] == g[1] + 80;
  })) << moved[0] << "," << moved[1] << " from " << g[0] << "," << g[1];
}

TEST_F(WorkspaceWindow, EscapeStopsASlowTurn) {
  test::FakeService svc;
  test::Reply slow = test::text_reply("Thinking it over");
  slow.parts.at(2).pause = 60s;
  svc.enqueue("/v1/messages", slow);
  test::use_fake_model(svc);
  open("Take your time");
  drv->tap(0xff0d);  // Return in the focused composer sends
  drv->sync();
  ASSERT_TRUE(eventually([&] { return svc.requests_to("/v1/messages").size() == 1; }));
  ASSERT_TRUE(agent::is_run_active(*app->shared));
  drv->tap(0xff1b);  // Escape
  drv->sync();
  program::expect_turn_stopped(*app->shared);
}

}  // namespace
}  // namespace qelt::app
