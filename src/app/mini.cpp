// The compact window: the mini bar (logo, the composer, the button that opens the workspace)
// and, in a window taller than 84 DIPs, the status row and the mini conversation, always at its
// end.
#include <algorithm>
#include <mutex>

#include "agent/tray_link.h"
#include "app/app.h"
#include "app/display_text.h"
#include "app/text_nodes.h"
#include "app/palette.h"
#include "app/widgets.h"
#include "toolkit/ui/ui.h"
#include "toolkit/ui/window_state.h"
#include "toolkit/widgets/scroll_area.h"

namespace qelt::app {

using ui::Id;
using ui::NodeStyle;
using ui::SizeMode;
using ui::Ui;

namespace {

void mini_bar(App& app, Ui& ui, Id root, bool running) {
  NodeStyle bar = NodeStyle::row();
  bar.id = ui::child_id(root, "mini-drag");
  bar.width = SizeMode::fill(1);
  bar.height = SizeMode::fixed(64);
  bar.padding = {14, 0, 10, 0};
  bar.gap = 12;
  bar.cross_align = ui::CrossAlign::Center;
  bar.hit = ui::HitKind::Caption;
  ui.node(bar, [&](Ui& b) {
    draw_logo(b, 22, running);
    NodeStyle dock = NodeStyle::column();
    dock.width = SizeMode::fill(1);
    b.node(dock, [&](Ui& d) { app.composer_dock(d, true); });
    if (icon_button(b, ui::child_id(root, "expand"), 42, "Open the workspace  Ctrl Enter"))
      (void)winctl::post_to_tray(winctl::TrayMessage::ShowFull);
  });
}

void status_row(Ui& ui, bool running, const std::string& activity) {
  NodeStyle row = NodeStyle::row();
  row.width = SizeMode::fill(1);
  row.height = SizeMode::fixed(30);
  row.padding = {18, 0, 18, 0};
  row.gap = 10;
  row.cross_align = ui::CrossAlign::Center;
  ui.node(row, [&](Ui& r) {
    r.text(running ? display_safe(activity) : std::string("Done"),
           text_style(colors::MUTED, 12, 1.5f, 400, ui::FontFamily::Sans, false));
    r.fill();
    key_caps(r, "Esc");
    r.text(running ? "stops" : "hides", text_style(colors::FAINT, 12, 1.5f, 400, ui::FontFamily::Sans, false));
  });
}

// The conversation, its target put at the end before the wheel is read: it glides to the end
// whenever it grows, and a turn of the wheel is undone on the next frame.
void mini_conversation(App& app, Ui& ui, Id root) {
  const Id id = ui::child_id(root, "mini-conv");
  ui::ScrollState& s = ui.window->scrolls[id];
  s.target = std::max(0.0f, s.content - s.viewport);
  ui::wheel_delta(ui, id);
  NodeStyle area = NodeStyle::column();
  area.id = id;
  area.clip = 0.0f;
  area.width = SizeMode::fill(1);
  area.height = SizeMode::fill(1);
  area.scroll = true;
  area.padding = {18, 8, 18, 18};
  area.gap = 12;
  area.cross_align = ui::CrossAlign::Stretch;
  ui.node(area, [&](Ui& c) { app.conversation_view(c, true); });
  ui::scrollbar(ui, id);
}

}  // namespace

void App::mini_view(Ui& ui) {
  bool running = false;
  std::string activity;
  {
    std::lock_guard lock(shared->mutex);
    running = shared->running.has_value();
    activity = shared->activity;
  }
  NodeStyle root = NodeStyle::column();
  root.width = SizeMode::fill(1);
  root.height = SizeMode::fill(1);
  root.cross_align = ui::CrossAlign::Stretch;
  ui.node(root, [&](Ui& r) {
    r.paint(fill(colors::CARD, 14));
    r.paint_over(outline(with_alpha(colors::AMBER, 0.32f), 14));
    const Id at = r.current_node().id;
    mini_bar(*this, r, at, running);
    if (ui.viewport[1] > 84) {
      hairline(r);
      status_row(r, running, activity);
      mini_conversation(*this, r, at);
    }
  });
}

}  // namespace qelt::app
