// The interim frame: the logo and name over the centre pane. The workspace views take its place
// as they are built.

#include "app/app.h"
#include "app/composer.h"
#include "agent/app_cells.h"
#include "agent/tray_link.h"
#include "app/inspector.h"
#include "app/palette.h"
#include "app/widgets.h"
#include "toolkit/ui/ui.h"

namespace qelt::app {

namespace {

using colors::TEXT;

// The header: the logo and name, and what the current thread's running turn is doing.
void header(ui::Ui& ui, bool running, const std::optional<std::string>& activity) {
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
    if (activity) {
      ui.fill();
      ui.text(activity->empty() ? std::string("Working") : *activity,
              text_style(colors::AMBER, 13, 1.6f, 400, ui::FontFamily::Sans, false));
    }
  });
  hairline(ui);
}

}  // namespace

void App::frame(ui::Ui& ui) {
  board_loads_left = 2;
  // The hand-off of a demonstration: once the person is back in front of the window after a
  // recording, the recording ends and becomes a turn, before any view is built.
  // (App::hand_off_recording is called here.)
  // A hidden start: the hide waits until the tray thread is there to carry it out (it wakes the
  // window once when it publishes itself), then exactly one is posted.
  if (START_HIDDEN.load() && winctl::tray_published() && START_HIDDEN.exchange(false))
    winctl::post_to_tray(winctl::TrayMessage::Hide);
  agent::refresh_copy(*shared, copy_);
  // While a turn runs the window is drawn at least four times a second, so changes that post
  // nothing (elapsed times, the crew) still show.
  if (copy_.running) ui.repaint_after_at_most(0.25f);

  if (compact_view) {
    // The compact form is the composer alone.
    composer_dock(ui, true);
  } else {
    // The side column beside the centre pane in a wide window; the header (which also tells what
    // the running turn does) only without it, or while a turn of this thread runs.
    const bool side = ui.viewport[0] >= 860;
    ui::NodeStyle body = ui::NodeStyle::row();
    body.width = ui::SizeMode::fill();
    body.height = ui::SizeMode::fill();
    ui.node(body, [&](ui::Ui& ui) {
      if (side) {
        side_column(ui);
        vertical_hairline(ui);
      }
      ui::NodeStyle page = ui::NodeStyle::column();
      page.width = ui::SizeMode::fill();
      page.height = ui::SizeMode::fill();
      ui.node(page, [&](ui::Ui& ui) {
        std::optional<std::string> activity;
        if (copy_.running && copy_.running == current_thread) activity = copy_.activity;
        if (!side || activity) header(ui, copy_.running.has_value(), activity);

        ui::NodeStyle centre = ui::NodeStyle::column();
        centre.width = ui::SizeMode::fill();
        centre.height = ui::SizeMode::fill();
        ui.node(centre, [&](ui::Ui& ui) { centre_view(current_thread.has_value(), ui); });
      });
      // The inspector at the right, while it is on and fits.
      if (settings.inspector && inspector_fits(ui.viewport[0])) {
        vertical_hairline(ui);
        inspector_column(ui);
      }
    });
  }
  if (focus_composer) {
    focus_composer = false;
    ui.window->focus = ui::key_id("composer");
  }
}

}  // namespace qelt::app
