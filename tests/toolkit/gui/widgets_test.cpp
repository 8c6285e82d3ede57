// Scroll areas and popup menus in a real X window, driven with XTest: the wheel over nested
// areas, a press outside an open menu, and a thumb drag.
#include <atomic>

#include "x11_window_support.h"
#include "toolkit/scroll_box.h"
#include "toolkit/widgets/popup_menu.h"
#include "toolkit/widgets/scroll_area.h"

namespace {

using namespace qelt;
using namespace qelt::ui;
using namespace qelt::ui::testing;

constexpr Id kOuter = 0x9c01;
constexpr Id kInner = 0x9c02;
constexpr Id kMenu = 0x9c03;
constexpr Id kButton = 0x9c04;

// A 300 x 300 scroll area of 1,000 DIPs holding, at its top, a 200 x 100 area of 500 DIPs; a
// button at (400, 200) and a menu that the test opens. Runs on the window's thread.
struct View {
  PopupState menu;
  std::vector<PopupItem> items{PopupItem{"Rename"}, PopupItem{"Delete"}};
  std::atomic<int> button_clicks{0};

  void operator()(Ui& ui) {
    plain_scroll_box(ui, kOuter, 300, 300, 1000, [](Ui& u) { plain_scroll_box(u, kInner, 200, 100, 500, [](Ui&) {}); });
    NodeStyle button;
    button.id = kButton;
    button.position = Position::absolute(0, 0, 0, 0, 400, 200);
    button.width = SizeMode::fixed(100);
    button.height = SizeMode::fixed(40);
    button.hit = HitKind::Normal;
    ui.add_node(button);
    if (ui.window->response(kButton).clicked) ++button_clicks;
    (void)popup_menu(ui, kMenu, menu, items, false);
  }
};

struct Offsets {
  float outer = 0, inner = 0;
};

class WidgetsOnX11 : public X11Test {};

TEST_F(WidgetsOnX11, WheelMenuAndThumb) {
  auto view = std::make_shared<View>();
  LiveWindow w(window_options(600, 400), [view](Ui& ui) { (*view)(ui); });
  Driver drv;
  ASSERT_TRUE(drv.activate(w.xid));
  const auto g = drv.geometry(w.xid);
  auto offsets = [&] {
    Offsets o;
    EXPECT_TRUE(w.run_in_frame([&](Ui& ui) {
      o.outer = ui.window->scrolls[kOuter].target;
      o.inner = ui.window->scrolls[kInner].target;
    }));
    return o;
  };
  // Two frames so the hit list holds both areas.
  ASSERT_TRUE(w.run_in_frame([](Ui&) {}));
  ASSERT_TRUE(w.run_in_frame([](Ui&) {}));

  // The wheel over the inner area moves only it.
  drv.move(g[0] + 50, g[1] + 50);
  drv.button(5, true);
  drv.button(5, false);
  drv.sync();
  ASSERT_TRUE(eventually([&] { return offsets().inner == 102; }));
  EXPECT_EQ(offsets().outer, 0);
  // Beside it, the outer one.
  drv.move(g[0] + 250, g[1] + 250);
  drv.button(5, true);
  drv.button(5, false);
  drv.sync();
  ASSERT_TRUE(eventually([&] { return offsets().outer == 102; }));
  EXPECT_EQ(offsets().inner, 102);

  // A press outside the open menu closes it; the button beneath counts no click.
  ASSERT_TRUE(w.run_in_frame([&](Ui&) { view->menu = PopupState{1, 320, 20}; }));
  ASSERT_TRUE(eventually([&] {
    bool drawn = false;
    w.run_in_frame([&](Ui& ui) { drawn = ui.window->rects.contains(popup_item_id(kMenu, 0)); });
    return drawn;
  }));
  drv.move(g[0] + 450, g[1] + 220);
  drv.button(1, true);
  drv.button(1, false);
  drv.sync();
  ASSERT_TRUE(eventually([&] {
    std::uint32_t open = 1;
    w.run_in_frame([&](Ui&) { open = view->menu.open; });
    return open == 0;
  }));
  ASSERT_TRUE(w.run_in_frame([](Ui&) {}));
  EXPECT_EQ(view->button_clicks.load(), 0);
  drv.button(1, true);
  drv.button(1, false);
  drv.sync();
  EXPECT_TRUE(eventually([&] { return view->button_clicks.load() == 1; })) << "closed, the button clicks";

  // Dragging the outer thumb down by its track scrolls to the end.
  gfx::Rect thumb;
  drv.move(g[0] + 290, g[1] + 150);  // near the right edge: the bar shows
  ASSERT_TRUE(eventually([&] {
    bool shown = false;
    w.run_in_frame([&](Ui& ui) {
      auto it = ui.window->rects.find(child_id(kOuter, "bar"));
      shown = it != ui.window->rects.end();
      if (shown) thumb = it->second;
    });
    return shown;
  }));
  // Outer: viewport 300, content 1,100 (the inner box and 1,000): largest offset 800.
  const int tx = g[0] + static_cast<int>(thumb.x + thumb.w / 2);
  const int ty = g[1] + static_cast<int>(thumb.y + thumb.h / 2);
  drv.move(tx, ty);
  drv.sync();
  ASSERT_TRUE(w.run_in_frame([](Ui&) {}));
  drv.button(1, true);
  drv.sync();
  ASSERT_TRUE(w.run_in_frame([](Ui&) {}));
  for (int step = 1; step <= 10; ++step) {
    drv.move(tx, ty + step * 30);
    drv.sync();
    ASSERT_TRUE(w.run_in_frame([](Ui&) {}));
  }
  ASSERT_TRUE(eventually([&] { return offsets().outer == 800; }));
  drv.button(1, false);
  drv.sync();
  // Released, moving the pointer no longer scrolls.
  drv.move(tx, ty);
  drv.sync();
  ASSERT_TRUE(w.run_in_frame([](Ui&) {}));
  EXPECT_EQ(offsets().outer, 800);
}

}  // namespace
