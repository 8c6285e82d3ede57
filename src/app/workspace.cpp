// The workspace: the title bar (rail toggle, the drag area with the title and what runs, the
// action buttons and the window's own buttons), the centre pane and the inspector column.
#include "app/workspace.h"

#include <fmt/format.h>

#include <array>
#include <mutex>

#include "agent/tray_link.h"
#include "app/app.h"
#include "app/display_text.h"
#include "app/palette.h"
#include "app/text_nodes.h"
#include "app/view_parts.h"
#include "app/widgets.h"
#include "app/winctl.h"
#include "toolkit/ui/ui.h"
#include "toolkit/ui/window_state.h"
#include "toolkit/widgets/tooltip.h"
#include "tools/procs/procs.h"

namespace qelt::app {

using ui::Id;
using ui::NodeStyle;
using ui::SizeMode;
using ui::Ui;

namespace {

// The faint line between the action buttons and the window's own buttons.
constexpr ui::gfx::Color DIVIDER = rgb(243, 241, 236, 0.15f);
// The close button's hover fill, drawn at 0.92 × hover alpha.
constexpr ui::gfx::Color CLOSE_HOVER = rgb(196, 43, 28);

// What the title bar shows of the run state and the stores, read before anything is built.
struct TitleFacts {
  // The current thread's title, or empty when no known thread is current.
  std::string title;
  // Set while a run is in progress; the drag area then shows the activity instead of the counts.
  bool running = false;
  std::string activity;
  // The live_counts text, empty when nothing is running, scheduled or connected.
  std::string counts;
};

// Copies everything the title bar needs before any node is built, so no lock is held during
// building. The procs snapshot and the autonomy store are read outside the shared mutex.
TitleFacts read_title_facts(App& app) {
  TitleFacts f;
  {
    std::lock_guard lock(app.shared->mutex);
    f.title = workspace_title(app.current_thread, app.shared->threads);
  }
  {
    std::lock_guard lock(app.shared->mutex);
    f.activity = app.shared->activity;
    f.running = app.shared->running.has_value();
  }
  std::size_t running = 0;
  for (const procs::ProcessRow& p : procs::snapshot())
    if (p.running) ++running;
  const autonomy::Store store = app.autonomy.read();
  f.counts = live_counts(running, store.schedules.size(), store.hooks.size());
  return f;
}

// A row as wide as its content and as tall as the bar, with the given side padding and its
// children centred across.
NodeStyle centred_group(float left, float right) {
  NodeStyle g = NodeStyle::row();
  g.width = SizeMode::content();
  g.height = SizeMode::fill(1);
  g.padding = {left, 0, right, 0};
  g.cross_align = ui::CrossAlign::Center;
  return g;
}

// The pill of what QELT keeps going; a click turns the inspector on (never off).
void live_pill(App& app, Ui& ui, Id drag, const std::string& counts) {
  const Id id = ui::child_id(drag, "live");
  // Read before building, so hover and click come from the last frame.
  const ui::Response r = ui.window->response(id);
  report_button(ui, id, std::string(counts));
  NodeStyle pill = clickable_row(id);
  pill.padding = {10, 5, 10, 5};
  pill.gap = 8;
  pill.cross_align = ui::CrossAlign::Center;
  ui.node(pill, [&](Ui& p) {
    p.paint(fill(r.hovered ? colors::HOVER_FILL : colors::CARD, 6));
    p.paint_over(outline(colors::HAIRLINE, 6));
    p.node(fixed_box(6, 6), [](Ui& s) { s.paint(fill(colors::AMBER, 0)); });
    p.text(counts, text_style(colors::MUTED, 12.5f, 1.5f, 400, ui::FontFamily::Sans, false));
  });
  ui::tooltip(ui, id, "What QELT is keeping going. Open the inspector");
  // Settings are saved on every click, even when the inspector was already on.
  if (r.clicked) {
    app.settings.inspector = true;
    Settings::save(app.settings);
  }
}

// The drag area: the title, then what runs or what is kept going.
void drag_area(App& app, Ui& ui, Id bar, float width, const TitleFacts& facts) {
  NodeStyle area = NodeStyle::row();
  area.id = ui::child_id(bar, "top-drag");
  area.width = SizeMode::fill(1);
  area.height = SizeMode::fill(1);
  // Below 860 DIPs the rail toggle sits to the left, so the left padding drops from 28 to 6.
  area.padding = {width < 860 ? 6.0f : 28.0f, 0, 12, 0};
  area.gap = 14;
  area.cross_align = ui::CrossAlign::Center;
  // The Caption hit kind marks this row as the bar's drag region.
  area.hit = ui::HitKind::Caption;
  ui.node(area, [&](Ui& a) {
    if (!facts.title.empty()) {
      NodeStyle title;
      title.clip = 0.0f;
      // shrink lets a long title give up width to the other items in the row.
      title.shrink = true;
      a.add_text_node(title, display_safe(facts.title),
                      text_style(colors::TEXT, 13.5f, 1.5f, 600, ui::FontFamily::Sans, false));
    }
    a.fill();
    // A run in progress takes the pill's place. With nothing running and every count zero, this
    // side stays empty.
    if (facts.running) {
      NodeStyle row = NodeStyle::row();
      row.gap = 8;
      row.cross_align = ui::CrossAlign::Center;
      a.node(row, [&](Ui& r) {
        status_dot(r, 6, true);
        r.text(display_safe(facts.activity), text_style(colors::MUTED, 12.5f, 1.5f, 400, ui::FontFamily::Sans, false));
      });
    } else if (!facts.counts.empty()) {
      // The pill's id hangs off this area's node id.
      live_pill(app, a, a.current_node().id, facts.counts);
    }
  });
}

// The action buttons, in their order.
void action_buttons(App& app, Ui& ui, float width, bool fits) {
  NodeStyle group = centred_group(6, 6);
  group.gap = 2;
  ui.node(group, [&](Ui& g) {
    const Id at = g.current_node().id;
    // Below 600 DIPs the && short-circuits, so the mini and board buttons are not built at all: no
    // node, no accessibility entry and no click.
    if (width >= 600 &&
        icon_button(g, ui::child_id(at, "mini"), 28, mini_tooltip(winctl::hotkey_text().value_or(""))))
      (void)winctl::post_to_tray(winctl::TrayMessage::Mini, app.current_thread ? 1 : 0);
    if (icon_button(g, ui::child_id(at, "show-btn"), 76, "Show QELT how: do a task once and it learns it"))
      show_it_once(app);
    // Changes and board are exclusive: opening either one closes the other.
    if (icon_button(g, ui::child_id(at, "changes-btn"), 73, changes_tooltip(app.summarize_changes().size()))) {
      app.changes_page = !app.changes_page;
      app.board_page = false;
    }
    if (width >= 600 &&
        icon_button(g, ui::child_id(at, "board-btn"), app.board_page ? 38 : 39, board_tooltip(app.board_page))) {
      app.board_page = !app.board_page;
      app.changes_page = false;
    }
    // The toggle is saved at once. Whether the inspector actually shows also depends on fits.
    if (icon_button(g, ui::child_id(at, "insp"), 52, inspector_tooltip(fits))) {
      app.settings.inspector = !app.settings.inspector;
      Settings::save(app.settings);
    }
  });
}

// Minimise, maximise (restore while maximised) and close, as window requests.
void caption_buttons(Ui& ui) {
  const bool zoomed = ui.maximized != 0;
  for (std::uint64_t i = 0; i < 3; ++i) {
    // Ids win/0, win/1 and win/2 stand for minimise, maximise and close.
    const Id id = ui.id("win", i);
    const ui::Response r = ui.window->response(id);
    const float s = hover(ui, id);
    static constexpr std::array<std::string_view, 3> NAMES = {"Minimize", "Maximize", "Close"};
    // Maximize is announced as Restore while the window is maximised.
    report_button(ui, id, std::string(i == 1 && zoomed ? "Restore" : NAMES[i]));
    // A click only queues a request on ui.requests; nothing about the window changes here.
    if (r.clicked) {
      if (i == 0) ui.requests.emplace_back(std::in_place_type<ui::request::Minimize>);
      if (i == 1) ui.requests.emplace_back(std::in_place_type<ui::request::ToggleMaximize>);
      if (i == 2) ui.requests.emplace_back(std::in_place_type<ui::request::Close>);
    }
    NodeStyle b = NodeStyle::row();
    b.id = id;
    b.width = SizeMode::fixed(46);
    b.height = SizeMode::fill(1);
    b.cross_align = ui::CrossAlign::Center;
    b.main_align = ui::MainAlign::Center;
    // Only the middle button gets the Maximize hit kind; the other two are Normal.
    b.hit = i == 1 ? ui::HitKind::Maximize : ui::HitKind::Normal;
    ui.node(b, [&](Ui& n) {
      if (s > 0.01f)
        n.paint(i == 2 ? fill(with_alpha(CLOSE_HOVER, 0.92f * s), 0) : fill(with_alpha(colors::HOVER_FILL, s), 0));
      // Icons 35 minimise, 34 close, 37 restore while maximised and 36 maximise. Maximise and
      // restore are drawn at 12 DIPs, the others at 14.
      const std::uint8_t kind = i == 0 ? 35 : i == 2 ? 34 : zoomed ? 37 : 36;
      n.icon(kind, i == 1 ? 12.0f : 14.0f, mix(colors::MUTED, colors::TEXT, s));
    });
  }
}

void title_bar(App& app, Ui& ui, float width, bool fits, const TitleFacts& facts) {
  NodeStyle bar = NodeStyle::row();
  bar.width = SizeMode::fill(1);
  // The bar is a fixed 52 DIPs high, and Stretch makes every group as tall as the bar.
  bar.height = SizeMode::fixed(52);
  bar.cross_align = ui::CrossAlign::Stretch;
  ui.node(bar, [&](Ui& b) {
    const Id at = b.current_node().id;
    // Below 860 DIPs a Threads button leads the bar and flips rail_overlay.
    if (width < 860) {
      b.node(centred_group(10, 0), [&](Ui& g) {
        if (icon_button(g, ui::child_id(g.current_node().id, "rail-toggle"), 38, "Threads"))
          app.rail_overlay = !app.rail_overlay;
      });
    }
    drag_area(app, b, at, width, facts);
    action_buttons(app, b, width, fits);
    // A 1 × 16 divider, padded by 6 on each side, between the action buttons and the caption
    // buttons.
    b.node(centred_group(6, 6), [](Ui& d) { d.node(fixed_box(1, 16), [](Ui& l) { l.paint(fill(DIVIDER, 0)); }); });
    caption_buttons(b);
  });
}

}  // namespace

std::string workspace_title(const std::optional<std::string>& current, const std::vector<Thread>& threads) {
  // No current thread, or an id missing from the list, gives an empty title. A thread with an
  // empty title gives "Untitled".
  if (!current) return {};
  for (const Thread& t : threads)
    if (t.id == *current) return t.title.empty() ? std::string("Untitled") : ellipsize_title(t.title);
  return {};
}

std::string live_counts(std::size_t running, std::size_t scheduled, std::size_t connected) {
  std::string out;
  // Zero counts are left out and the rest are joined by " · ". So (2, 0, 3) gives "2 running · 3
  // connected", and (0, 0, 0) gives an empty string.
  auto add = [&](std::size_t n, std::string_view what) {
    if (n == 0) return;
    if (!out.empty()) out += " · ";
    out += fmt::format("{} {}", n, what);
  };
  add(running, "running");
  add(scheduled, "scheduled");
  add(connected, "connected");
  return out;
}

// Two spaces split the label from the hint for tooltip_label. With no hot key the label is still
// "Mini bar".
std::string mini_tooltip(std::string_view hotkey) { return fmt::format("Mini bar  {}", hotkey); }

std::string changes_tooltip(std::size_t changed_files) {
  // 0 gives "Changes  Ctrl D"; 3 gives "Changes (3)  Ctrl D".
  return changed_files == 0 ? std::string("Changes  Ctrl D") : fmt::format("Changes ({})  Ctrl D", changed_files);
}

std::string_view board_tooltip(bool board_open) {
  return board_open ? "Back to the thread  Ctrl B" : "Board: what QELT studied  Ctrl B";
}

std::string_view inspector_tooltip(bool fits) {
  // The narrow text has no double space, so the button is announced by all of it.
  return fits ? "What QELT is up to  Ctrl I" : "What QELT is up to: widen the window to see it";
}

void App::workspace_view(bool inspector_fits, Ui& ui) {
  // The viewport width drives every breakpoint below: 860 for the rail toggle and the drag
  // padding, 600 for the mini and board buttons.
  const float width = ui.viewport[0];
  // The facts are read once, before any node is built, and shared by the whole title bar.
  const TitleFacts facts = read_title_facts(*this);
  title_bar(*this, ui, width, inspector_fits, facts);
  hairline(ui);

  NodeStyle body = NodeStyle::row();
  body.width = SizeMode::fill(1);
  body.height = SizeMode::fill(1);
  body.cross_align = ui::CrossAlign::Stretch;
  ui.node(body, [&](Ui& b) {
    NodeStyle centre = NodeStyle::column();
    centre.width = SizeMode::fill(1);
    centre.height = SizeMode::fill(1);
    centre.cross_align = ui::CrossAlign::Stretch;
    b.node(centre, [&](Ui& c) { centre_view(current_thread.has_value(), c); });
    // The inspector shows only when the setting is on and it fits. A narrow window hides it
    // without changing the setting.
    if (inspector_fits && settings.inspector) {
      vertical_hairline(b);
      inspector_column(b);
    }
  });
}

}  // namespace qelt::app
