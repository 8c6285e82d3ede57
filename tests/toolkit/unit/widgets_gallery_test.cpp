// The popup menus, tooltips and a scroll area as a person sees them, over the default backdrop,
// written as PNG: a regular and a compact menu (separator, hint, disabled item, highlighted danger
// item), a tooltip below and one above its anchor, and a scroll area with its bar shown and
// widened. The file goes to the test's folder, or to QELT_GALLERY_DIR when that is set.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

#include "support/sandbox.h"
#include "toolkit/unit/gallery_dir.h"
#include "toolkit/scroll_box.h"
#include "toolkit/gfx/cairo/cairo_gfx.h"
#include "toolkit/gfx/cairo/png.h"
#include "toolkit/ui/layout.h"
#include "toolkit/ui/paint.h"
#include "toolkit/ui/window_state.h"
#include "toolkit/widgets/popup_menu.h"
#include "toolkit/widgets/scroll_area.h"
#include "toolkit/widgets/tooltip.h"

namespace {

using namespace qelt::ui;

// This matches the 900 by 600 drawing target created in the test, so layout fills the whole image.
constexpr std::array<float, 2> kView{900, 600};
// Explicit ids let the test preset widget memory and look up painted rectangles by id.
constexpr Id kRegular = 0x6a01, kCompact = 0x6a02, kList = 0x6a03, kTipBelow = 0x6a04, kTipAbove = 0x6a05;

std::vector<PopupItem> menu_items() {
  std::vector<PopupItem> items(5);
  items[0] = {"Open in a new window", std::nullopt, false, true, false, 42};
  items[1] = {"Rename", std::string("F2"), false, true, false, kNoIcon};
  items[2] = {"Copy path", std::string("Ctrl+Shift+C"), false, true, false, 37};
  items[3] = {"Archive", std::nullopt, false, false, true, kNoIcon};
  items[4] = {"Delete thread", std::nullopt, true, true, false, 40};
  return items;
}

// An absolutely placed 34 by 34 hit target with a fixed id; a tooltip placed against that id uses
// the rectangle it was painted at in the previous frame.
void anchor(Ui& ui, Id id, float x, float y) {
  NodeStyle b;
  b.id = id;
  b.position = Position::absolute(0, 0, 0, 0, x, y);
  b.width = SizeMode::fixed(34);
  b.height = SizeMode::fixed(34);
  b.hit = HitKind::Normal;
  b.main_align = MainAlign::Center;
  b.cross_align = CrossAlign::Center;
  ui.node(b, [](Ui& u) {
    u.paint(cmd::FillRect{gfx::Solid{1, 1, 1, 0.06f}, 9, 0});
    u.icon(37, 16, {0.75f, 0.75f, 0.78f, 1});
  });
}

// The panel node and the scroll box share the box style, so they overlap: the box spans x 600 to
// 840 and y 170 to 470.
void list(Ui& ui) {
  NodeStyle box;
  box.position = Position::absolute(0, 0, 0, 0, 600, 170);
  box.width = SizeMode::fixed(240);
  box.height = SizeMode::fixed(300);
  NodeStyle area;
  // The clip radius matches the panel's corner radius of 12.
  area.clip = 12.0f;
  area.padding = {12, 8, 12, 8};
  area.gap = 2;
  ui.node(box, [](Ui& b) {
    b.paint(cmd::FillRect{gfx::Solid{14 / 255.0f, 14 / 255.0f, 17 / 255.0f, 0.85f}, 12, 0});
  });
  // Thirty 30-DIP rows with 2-DIP gaps and 8-DIP padding top and bottom come to 900 + 58 + 16 =
  // 974 DIPs in a 300-DIP box, so the content can scroll.
  qelt::ui::testing::scroll_box(ui, kList, box, area, [](Ui& u) {
    for (int i = 0; i < 30; ++i) {
      NodeStyle row = NodeStyle::row();
      row.height = SizeMode::fixed(30);
      row.cross_align = CrossAlign::Center;
      u.node(row, [&](Ui& r) {
        TextStyle t;
        t.size = 13;
        t.color = {0.75f, 0.75f, 0.78f, 1};
        r.text("Thread " + std::to_string(i + 1) + ": quarterly numbers", t);
      });
    }
  });
}

TEST(WidgetsGallery, MenusTooltipsAndScrollBarOverTheBackdrop) {
  gfx::set_clear_color(std::nullopt);
  const std::filesystem::path dir = qelt::test::gallery_dir("widgets");
  auto made = gfx::CairoGfx::create(std::make_unique<gfx::ImageTarget>(), 900, 600, 96.0f);
  ASSERT_TRUE(made) << made.error();
  gfx::CairoGfx& g = **made;

  // One window state per tooltip: only one widget is hovered at a time.
  WindowState main_state, above_state;
  // Setting hover directly makes each tooltip show without any pointer movement.
  main_state.hover = kTipBelow;
  above_state.hover = kTipAbove;
  // Each menu's highlight is kept in widget memory under its "hl" child id, so setting it before
  // the first frame gives both menus a highlighted row.
  main_state.widget_memory<PopupHighlight>(child_id(kRegular, "hl")) = {1, 4};
  main_state.widget_memory<PopupHighlight>(child_id(kCompact, "hl")) = {1, 1};
  PopupState regular{1, 40, 50}, compact{1, 320, 50};
  const std::vector<PopupItem> items = menu_items();

  // Each frame builds, lays out with the state's scroll offsets, paints, and then stores hits and
  // rectangles in the state, so the next frame's widgets see where things were last drawn.
  auto frame = [&](WindowState& state, double time, bool with_events, const std::function<void(Ui&)>& build) {
    state.frame += 1;
    Ui ui(state, &g, kView);
    ui.time = time;
    // The pointer sits inside the list between x 816 and 840 on every frame, which keeps the bar
    // in its wide form.
    ui.pointer = {830, 300};  // within the list's rightmost 24 DIPs
    // A single scroll of 102 arrives on frame 2; the other frames let offsets and animations
    // settle.
    if (with_events) ui.events.push_back(event::Scroll{0, 102});
    build(ui);
    layout::layout_frame(ui, g.text(), state.scrolls);
    PaintOutput out = paint::paint_frame(ui, g);
    state.hits = std::move(out.hits);
    state.rects = std::move(out.rects);
  };
  // Ninety frames at 1/60 s apart cover 1.5 seconds of time for the widgets that use it.
  for (int i = 0; i < 90; ++i) {
    const double t = i / 60.0;
    ASSERT_TRUE(g.begin_frame());
    frame(main_state, t, i == 2, [&](Ui& ui) {
      list(ui);
      anchor(ui, kTipBelow, 620, 60);
      anchor(ui, kTipAbove, 700, 550);
      (void)popup_menu(ui, kRegular, regular, items, false);
      (void)popup_menu(ui, kCompact, compact, items, true);
      tooltip(ui, kTipBelow, "Copy the path");
    });
    // The second state never builds the anchor, so the rectangle painted in the main frame is
    // copied over; that anchor sits near the bottom of the view, where its tooltip is drawn above
    // it.
    above_state.rects[kTipAbove] = main_state.rects.at(kTipAbove);
    // Both frames are drawn between one begin_frame and end_frame, so the second tooltip lands in
    // the same image.
    frame(above_state, t, false, [&](Ui& ui) { tooltip(ui, kTipAbove, "Copy to the clipboard"); });
    ASSERT_TRUE(g.end_frame());
  }
  const auto file = dir / "widgets-1x.png";
  ASSERT_TRUE(gfx::write_png(g.scene(), file));
  std::printf("gallery: %s\n", file.c_str());

  // After the single scroll of 102 the offset should be more than 90.
  EXPECT_GT(main_state.scrolls.at(kList).offset, 90);
  const gfx::Rect bar = main_state.rects.at(child_id(kList, "bar"));
  // The bar's right edge sits 3 DIPs inside the box's right edge at 840, and its width of 12 is
  // the widened one.
  EXPECT_EQ(bar.w, 12);
  EXPECT_EQ(bar.x + bar.w, 840 - 3);
  EXPECT_EQ(regular.open, 1u);
  EXPECT_EQ(compact.open, 1u);
}

}  // namespace
