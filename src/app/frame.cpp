// The interim frame: the logo and name, the current thread's title and its conversation in a
// scroll area. The workspace views take its place as they are built.
#include <algorithm>

#include "app/app.h"
#include "agent/app_cells.h"
#include "agent/tray_link.h"
#include "app/inspector.h"
#include "app/palette.h"
#include "app/widgets.h"
#include "toolkit/ui/ui.h"
#include "toolkit/widgets/scroll_area.h"

namespace qelt::app {

namespace gfx = ui::gfx;
namespace {

using colors::AMBER;
using colors::TEXT;

ui::TextStyle prose(const ui::gfx::Color& color, float size = 14) {
  return text_style(color, size, 1.6f, 400, ui::FontFamily::Sans, true);
}

// The centre content's side padding for a viewport width.
float side_padding(float width) { return width < 600 ? 16 : width < 860 ? 24 : 40; }

void header(ui::Ui& ui, bool running) {
  ui::NodeStyle row = ui::NodeStyle::row();
  row.width = ui::SizeMode::fill();
  row.height = ui::SizeMode::fixed(54);
  row.padding = {16, 0, 12, 0};
  row.gap = 10;
  row.cross_align = ui::CrossAlign::Center;
  row.hit = ui::HitKind::Caption;
  ui.node(row, [&](ui::Ui& ui) {
    draw_logo(ui, 24, running);
    ui::TextStyle name;
    name.color = TEXT;
    name.size = 18;
    name.tracking = 0.18f;
    name.family = ui::FontFamily::Serif;
    ui.text("QELT", name);
  });
  hairline(ui);
}

void title(ui::Ui& ui, const Thread& thread) {
  if (thread.title.empty()) return;
  ui::TextStyle title = prose(TEXT, 26);
  title.family = ui::FontFamily::Serif;
  title.line_height = 1.3f;
  ui::NodeStyle style;
  style.id = ui::key_id("thread-title");
  style.shrink = true;
  ui.add_text_node(style, thread.title, title);
  ui.a11y.push_back(ui::A11yNode{thread.title, std::nullopt, *style.id, 0, 0, 1, ui::kNotToggle, ui::A11yRole::Text});
}

}  // namespace

void App::frame(ui::Ui& ui) {
  board_loads_left = 2;
  // A hidden start: the hide waits until the tray thread is there to carry it out (it wakes the
  // window once when it publishes itself), then exactly one is posted.
  if (START_HIDDEN.load() && winctl::tray_published() && START_HIDDEN.exchange(false))
    winctl::post_to_tray(winctl::TrayMessage::Hide);
  agent::refresh_copy(*shared, copy_);
  // While a turn runs the window is drawn at least four times a second, so changes that post
  // nothing (elapsed times, the crew) still show.
  if (copy_.running) ui.repaint_after_at_most(0.25f);
  const Thread* thread = nullptr;
  if (current_thread)
    for (const Thread& t : copy_.threads)
      if (t.id == *current_thread) {
        thread = &t;
        break;
      }

  ui::NodeStyle body = ui::NodeStyle::row();
  body.width = ui::SizeMode::fill();
  body.height = ui::SizeMode::fill();
  ui.node(body, [&](ui::Ui& ui) {
  ui::NodeStyle page = ui::NodeStyle::column();
  page.width = ui::SizeMode::fill();
  page.height = ui::SizeMode::fill();
  ui.node(page, [&](ui::Ui& ui) {
    header(ui, copy_.running.has_value());

    const ui::Id area = ui::key_id("interim-scroll");
    ui::ScrollState& rec = ui.window->scrolls[area];
    if (follow_bottom) rec.offset = rec.target = std::max(rec.content - rec.viewport, 0.0f);
    ui::wheel_delta(ui, area);
    follow_bottom = rec.target >= rec.content - rec.viewport - 1;

    ui::NodeStyle scroller = ui::NodeStyle::column();
    scroller.id = area;
    scroller.clip = 0.0f;
    scroller.width = ui::SizeMode::fill();
    scroller.height = ui::SizeMode::fill();
    scroller.scroll = true;
    scroller.cross_align = ui::CrossAlign::Center;
    const float pad = side_padding(ui.viewport[0]);
    scroller.padding = {pad, 28, pad, 36};
    ui.node(scroller, [&](ui::Ui& ui) {
      ui::NodeStyle column = ui::NodeStyle::column();
      column.width = ui::SizeMode::fill();
      column.max_width = 760;
      column.gap = 14;
      ui.node(column, [&](ui::Ui& ui) {
        if (thread) title(ui, *thread);
        conversation_view(ui, compact_view);
        if (thread && copy_.running == thread->id)
          ui.text(copy_.activity.empty() ? std::string("Working") : copy_.activity, prose(AMBER, 13));
      });
    });
    ui::scrollbar(ui, area);
  });
  // The inspector at the right, while it is on and fits.
  if (settings.inspector && inspector_fits(ui.viewport[0])) {
    vertical_hairline(ui);
    inspector_column(ui);
  }
  });
}

}  // namespace qelt::app
