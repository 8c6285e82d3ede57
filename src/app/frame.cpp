// The App's frame: the steps every frame takes in order (compact change, pacing, board budget,
// the hand-off of a demonstration, the hidden start, the shortcuts, the view, the focus, the
// menus), the full view with the side column or the rail overlay, and the thread and account
// menus.
#include "app/frame.h"

#include <algorithm>
#include <mutex>
#include <span>

#include "agent/app_cells.h"
#include "agent/tray_link.h"
#include "agent/turn_loop.h"
#include "app/app.h"
#include "app/inspector.h"
#include "app/palette.h"
#include "app/widgets.h"
#include "app/winctl.h"
#include "computer/recorder.h"
#include "model/account.h"
#include "model/sign_in.h"
#include "toolkit/ui/ui.h"
#include "toolkit/ui/window_state.h"
#include "toolkit/widgets/popup_menu.h"

namespace qelt::app {

using ui::Id;
using ui::NodeStyle;
using ui::SizeMode;
using ui::Ui;

namespace {

// Step 5: a start with --background hides the window once the tray thread can carry the hide
// out. Until it has published itself the hide stays pending (it wakes the window once when it
// does), so exactly one hide is posted.
void hide_hidden_start() {
  if (START_HIDDEN.load() && winctl::tray_published() && START_HIDDEN.exchange(false))
    (void)winctl::post_to_tray(winctl::TrayMessage::Hide);
}

// The full window: the side column (from 860 DIPs) beside the workspace, or the rail overlay.
void full_view(App& app, Ui& ui) {
  const float w = ui.viewport[0];
  const bool wide = w >= 860;
  if (wide) app.rail_overlay = false;
  const bool fits = inspector_fits(w);
  NodeStyle root = NodeStyle::row();
  root.width = SizeMode::fill(1);
  root.height = SizeMode::fill(1);
  root.cross_align = ui::CrossAlign::Stretch;
  ui.node(root, [&](Ui& r) {
    if (wide) {
      app.side_column(r);
      vertical_hairline(r);
    }
    NodeStyle rest = NodeStyle::column();
    rest.width = SizeMode::fill(1);
    rest.height = SizeMode::fill(1);
    rest.cross_align = ui::CrossAlign::Stretch;
    r.node(rest, [&](Ui& c) { app.workspace_view(fits, c); });
  });
  if (!wide && app.rail_overlay) {
    ui.overlay([&](Ui& o) {
      const Id catcher = ui::child_id(o.current_node().id, "float-catch");
      if (o.window->response(catcher).clicked) app.rail_overlay = false;
      NodeStyle c;
      c.id = catcher;
      c.position = ui::Position::absolute(0, 0, 0, 0);
      c.width = SizeMode::fixed(w);
      c.height = SizeMode::fixed(ui.viewport[1]);
      c.hit = ui::HitKind::Normal;
      o.add_node(c);
      NodeStyle panel = NodeStyle::row();
      panel.position = ui::Position::absolute(0, 0, 0, 0);
      panel.width = SizeMode::fixed(std::min(w - 40, 280.0f));
      panel.height = SizeMode::fixed(ui.viewport[1]);
      panel.cross_align = ui::CrossAlign::Stretch;
      panel.hit = ui::HitKind::Blocker;
      panel.clip = 0.0f;
      o.node(panel, [&](Ui& p) {
        p.paint(ui::cmd::Shadow{{0, 0, 0, 0.6f}, 0, 0, 40, -8});
        // The panel is wider than the column: the rail's colour fills the rest.
        p.paint(fill(colors::RAIL, 0));
        app.side_column(p);
        vertical_hairline(p);
      });
    });
  }
}

}  // namespace

bool take_shortcuts(App& app, Ui& ui, bool compact) {
  const ui::Modifiers ctrl{1, 0, 0};
  if (ui.take_key(ui::KeyKind::Char, 'N', ctrl)) {
    app.current_thread.reset();
    app.composer_text.clear();
    app.follow_bottom = true;
    app.focus_composer = true;
  }
  if (ui.take_key(ui::KeyKind::Char, 'I', ctrl)) {
    app.settings.inspector = !app.settings.inspector;
    Settings::save(app.settings);
  }
  if (ui.take_key(ui::KeyKind::Char, 'B', ctrl)) {
    app.board_page = !app.board_page;
    app.changes_page = false;
  }
  if (ui.take_key(ui::KeyKind::Char, 'D', ctrl)) {
    app.changes_page = !app.changes_page;
    app.board_page = false;
  }
  // Taken in the full window too, so it never reaches the composer.
  if (ui.take_key(ui::KeyKind::Enter, 0, ctrl) && compact)
    (void)winctl::post_to_tray(winctl::TrayMessage::ShowFull);
  if (!ui.take_key(ui::KeyKind::Escape, 0, {})) return false;
  // With a menu open, Escape only closes the menu.
  if (app.thread_menu.open || app.account_menu.open) {
    app.thread_menu.open = 0;
    app.account_menu.open = 0;
    return true;
  }
  if (app::is_run_active(*app.shared)) {
    agent::request_stop(*app.shared);
  } else if (app.folder_edit) {
    app.folder_edit.reset();
  } else if (app.board_page && !compact) {
    app.board_page = false;
  } else if (app.changes_page && !compact) {
    app.changes_page = false;
  } else if (compact) {
    (void)winctl::post_to_tray(winctl::TrayMessage::Hide);
  }
  return true;
}

void delete_thread(App& app, const std::string& target) {
  struct Outcome {
    bool refused = false;
    std::optional<Thread> removed;
    std::optional<std::string> first;
  };
  Outcome out = app.shared->update(app.hwnd, [&](agent::SharedState& s) {
    Outcome o;
    if (s.running == target) {
      o.refused = true;
      return o;
    }
    auto it = std::find_if(s.threads.begin(), s.threads.end(), [&](const Thread& t) { return t.id == target; });
    if (it != s.threads.end()) {
      o.removed = std::move(*it);
      s.threads.erase(it);
    }
    if (!s.threads.empty()) o.first = s.threads.front().id;
    return o;
  });
  if (out.refused) return;
  // The file goes after the lock is released; never outside the threads folder.
  if (out.removed) (void)store::delete_thread_file(*out.removed);
  if (app.current_thread == target) app.current_thread = out.first;
}

static void thread_menu_step(App& app, Ui& ui) {
  static const ui::PopupItem ITEMS[] = {{"Delete thread", std::nullopt, true, true, false, 40}};
  if (ui::popup_menu(ui, ui::key_id("thread-menu"), app.thread_menu, ITEMS, true) && app.thread_menu_target)
    delete_thread(app, *std::exchange(app.thread_menu_target, std::nullopt));
}

static void account_menu_step(App& app, Ui& ui) {
  static const ui::PopupItem SIGN_OUT[] = {{"Sign out of QELT on this PC", std::nullopt, false, true, false, 34}};
  static const ui::PopupItem SIGN_IN[] = {{"Sign in with QELT", std::nullopt, false, true, false, 42}};
  const bool signed_in = account::load_account().has_value();
  if (!ui::popup_menu(ui, ui::key_id("account-menu"), app.account_menu, std::span<const ui::PopupItem>(signed_in ? SIGN_OUT : SIGN_IN, 1), true))
    return;
  if (signed_in)
    account::sign_out();
  else
    account::start_sign_in(app.hwnd);
}

void App::frame(Ui& ui) {
  // 1. Compact change: the composer takes the focus in the new form.
  const bool compact = winctl::COMPACT.load();
  if (compact != seen_compact) {
    seen_compact = compact;
    focus_composer = true;
  }
  // 2. While a turn runs the window is drawn at least four times a second, so changes that post
  // nothing (elapsed times, the crew, the process list) still show.
  if (app::is_run_active(*shared)) ui.repaint_after_at_most(0.25f);
  // 3.
  board_loads_left = 2;
  // 4. The hand-off of a demonstration: once the person is back in front of the window after a
  // recording, the recording ends and becomes a turn, before any view is built. (This frame's
  // window is the main window; whether it is shown is asked last, of the tray thread.)
  if (show_how_label && recorder::AWAY.load() && winctl::MAIN_WINDOW.load() != 0 && ui.focused &&
      winctl::main_window_shown())
    hand_off_recording();
  // 5.
  hide_hidden_start();
  // 6.
  take_shortcuts(*this, ui, compact);
  // 7.
  if (compact || compact_view)
    mini_view(ui);
  else
    full_view(*this, ui);
  // 8.
  if (focus_composer) {
    focus_composer = false;
    ui.window->focus = ui::key_id("composer");
  }
  // 9.
  thread_menu_step(*this, ui);
  account_menu_step(*this, ui);
}

}  // namespace qelt::app
