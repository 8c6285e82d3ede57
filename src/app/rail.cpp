// The side column and the thread rail: the logo strip that drags the window, New thread, the
// threads grouped by day with the current one marked, and the account row.
#include "app/rail.h"

#include <fmt/format.h>

#include <mutex>
#include <vector>

#include "app/app.h"
#include "app/display_text.h"
#include "app/palette.h"
#include "app/text_nodes.h"
#include "app/view_parts.h"
#include "app/widgets.h"
#include "base/text.h"
#include "state/clock.h"
#include "toolkit/ui/ui.h"
#include "toolkit/ui/window_state.h"
#include "toolkit/widgets/scroll_area.h"

namespace qelt::app {

using ui::Id;
using ui::NodeStyle;
using ui::SizeMode;
using ui::Ui;

namespace {

// The lighter amber that the New thread icon blends toward as hover rises.
constexpr ui::gfx::Color AMBER_HOVER = rgb(245, 204, 136);

// One thread as the rail draws it, copied under the shared lock.
struct RailEntry {
  std::string id;
  std::string title;
  std::uint64_t updated = 0;
};

struct RailSnapshot {
  std::vector<RailEntry> threads;
  std::optional<std::string> running;
};

// Titles and ids are copied under the lock, so the rail is drawn without holding the shared mutex.
// An empty title becomes "Untitled"; any other title is ellipsized.
RailSnapshot take_snapshot(agent::SharedState& shared) {
  RailSnapshot s;
  std::lock_guard lock(shared.mutex);
  s.threads.reserve(shared.threads.size());
  for (const Thread& t : shared.threads)
    s.threads.push_back({t.id, t.title.empty() ? std::string("Untitled") : ellipsize_title(t.title), t.updated});
  s.running = shared.running;
  return s;
}

std::int64_t local_day(std::uint64_t ms, std::int64_t offset) {
  const std::int64_t local = static_cast<std::int64_t>(ms) + offset;
  // This is floor division, so times before the epoch round down. For example, local -1 ms gives
  // -((1 + DAY_MS - 1) / DAY_MS) = -1, not 0.
  return local >= 0 ? local / clock::DAY_MS : -((-local + clock::DAY_MS - 1) / clock::DAY_MS);
}

ui::TextStyle sans(ui::gfx::Color color, float size, std::uint16_t weight) {
  return text_style(color, size, 1.5f, weight, ui::FontFamily::Sans, false);
}

// A clickable full-width row of the rail, its children centred across.
NodeStyle rail_row(Id id, float height, float left, float right, float gap) {
  NodeStyle row = clickable_row(id);
  row.width = SizeMode::fill(1);
  row.height = SizeMode::fixed(height);
  row.padding = {left, 0, right, 0};
  row.gap = gap;
  row.cross_align = ui::CrossAlign::Center;
  return row;
}

void drag_strip(Ui& ui, Id column, bool running) {
  NodeStyle row = NodeStyle::row();
  row.id = ui::child_id(column, "rail-drag");
  row.width = SizeMode::fill(1);
  row.height = SizeMode::fixed(54);
  row.padding = {16, 0, 12, 0};
  row.gap = 10;
  row.cross_align = ui::CrossAlign::Center;
  // A caption hit lets this strip drag the window. The cursor stays an arrow.
  row.hit = ui::HitKind::Caption;
  row.cursor = ui::Cursor::Arrow;
  ui.node(row, [&](Ui& u) {
    draw_logo(u, 24, running);
    ui::TextStyle name = sans(colors::TEXT, 18, 400);
    name.tracking = 0.18f;
    name.family = ui::FontFamily::Serif;
    u.text("QELT", name);
  });
}

// The block above the list with the New thread button; true when the button was clicked.
bool new_thread_button(Ui& ui) {
  bool clicked = false;
  NodeStyle block = NodeStyle::column();
  block.width = SizeMode::fill(1);
  block.padding = {10, 2, 10, 8};
  ui.node(block, [&](Ui& b) {
    const Id id = ui::child_id(b.current_node().id, "new");
    report_button(b, id, "New thread");
    // h blends the fill from CARD toward HOVER_FILL and the icon toward AMBER_HOVER.
    const float h = hover(b, id);
    const NodeStyle row = rail_row(id, 36, 12, 8, 9);
    b.node(row, [&](Ui& u) {
      u.paint(fill(mix(colors::CARD, colors::HOVER_FILL, h), 10));
      u.paint_over(outline(colors::HAIRLINE, 10));
      u.icon(68, 14, mix(colors::AMBER, AMBER_HOVER, h));
      u.text("New thread", sans(colors::TEXT, 13, 500));
      u.fill();
      key_caps(u, "Ctrl N");
    });
    // The click is read after the row's node has been added under this id.
    clicked = b.window->response(id).clicked;
  });
  return clicked;
}

void group_header(Ui& ui, std::string_view label) {
  NodeStyle row = NodeStyle::row();
  row.width = SizeMode::fill(1);
  row.padding = {10, 14, 10, 6};
  ui.node(row, [&](Ui& u) { u.text(label, sans(colors::FAINT, 11.5f, 600)); });
}


void thread_row(App& app, Ui& ui, const RailEntry& entry, bool runs, std::uint64_t now) {
  // The id is keyed by the thread's id, so hover and clicks follow the thread even when rows
  // reorder.
  const Id id = ui::key_pair_id("thread", entry.id);
  const bool selected = app.current_thread == entry.id;
  report_button(ui, id, entry.title, selected);
  const float h = hover(ui, id);
  const NodeStyle row = rail_row(id, 34, 10, 10, 9);
  ui.node(row, [&](Ui& u) {
    ui::TextStyle title = sans(colors::TEXT, 13, 500);
    if (selected) {
      u.paint(fill(colors::CARD, 6));
      u.paint_over(outline(colors::HAIRLINE, 6));
      NodeStyle bar = fixed_box(2, 16);
      // The amber 2×16 bar is placed absolutely at half height on the row's left edge.
      bar.position = ui::Position::absolute(0, 0.5f, 0, 0.5f);
      u.node(bar, [](Ui& b) { b.paint(fill(colors::AMBER, 1)); });
    } else {
      // Unselected rows get a card fill only above a small hover, with alpha 0.72·h. The title
      // colour blends from MUTED to TEXT as hover rises.
      if (h > 0.01f) u.paint(fill(with_alpha(colors::CARD, 0.72f * h), 6));
      title = sans(mix(colors::MUTED, colors::TEXT, h), 13, 400);
    }
    NodeStyle text;
    text.width = SizeMode::fill(1);
    text.clip = 0.0f;
    text.shrink = true;
    u.add_text_node(text, display_safe(entry.title), title);
    // A running thread shows a status dot. Otherwise the age appears only once hover passes one
    // half.
    if (runs) status_dot(u, 6, true);
    else if (h > 0.5f)
      u.text(relative_age(entry.updated, now), text_style(colors::FAINT, 10.5f, 1.5f, 400, ui::FontFamily::Mono, false));
  });
  const ui::Response r = ui.window->response(id);
  // A click makes the thread current, leaves the board and changes pages, and asks for the
  // conversation to follow the bottom with the composer focused.
  if (r.clicked) {
    app.current_thread = entry.id;
    app.follow_bottom = true;
    app.focus_composer = true;
    app.board_page = false;
    app.changes_page = false;
  }
  if (r.secondary_clicked) {
    // A secondary click opens the thread menu at the pointer and records which thread it acts on.
    app.thread_menu = {1, ui.pointer[0], ui.pointer[1]};
    app.thread_menu_target = entry.id;
  }
}

void account_row(App& app, Ui& ui, Id column) {
  const Id id = ui::child_id(column, "account-row");
  const float h = hover(ui, id);
  // The click is read before this frame's row node is added. It opens the account menu at the
  // pointer.
  if (ui.window->response(id).clicked) app.account_menu = {1, ui.pointer[0], ui.pointer[1]};
  report_button(ui, id, "Account");
  // The account cache's lock and the status lock, one after the other.
  const std::optional<account::Account> account = account::load_account();
  // The account and its status are loaded again on every frame that draws the row.
  const AccountLines lines = account_lines(account, account::read_account_status(), app.has_credentials);
  NodeStyle outer = NodeStyle::row();
  outer.width = SizeMode::fill(1);
  outer.padding = {8, 8, 8, 8};
  ui.node(outer, [&](Ui& o) {
    const NodeStyle row = rail_row(id, 44, 8, 8, 11);
    o.node(row, [&](Ui& u) {
      if (h > 0.01f) u.paint(fill(with_alpha(colors::CARD, h), 6));
      NodeStyle avatar = fixed_box(30, 30);
      avatar.main_align = ui::MainAlign::Center;
      avatar.cross_align = ui::CrossAlign::Center;
      u.node(avatar, [&](Ui& a) {
        a.paint(fill(with_alpha(colors::AMBER, 0.12f), 6));
        a.paint_over(outline(with_alpha(colors::AMBER, 0.28f), 6));
        a.text(avatar_initial(lines.name), sans(colors::AMBER, 12.5f, 600));
      });
      NodeStyle texts = NodeStyle::column();
      texts.width = SizeMode::fill(1);
      texts.gap = 1;
      u.node(texts, [&](Ui& t) {
        NodeStyle line;
        line.width = SizeMode::fill(1);
        line.clip = 0.0f;
        line.shrink = true;
        t.add_text_node(line, display_safe(lines.name), sans(colors::TEXT, 13, 500));
        t.add_text_node(line, display_safe(lines.detail), sans(colors::FAINT, 11.5f, 400));
      });
    });
  });
}

}  // namespace

std::string_view day_group(std::uint64_t updated, std::uint64_t now, std::int64_t offset) {
  // d counts local calendar days, not elapsed time. An update at 23:00 seen at 01:00 gives d = 1,
  // "Yesterday". A future update gives a negative d, which falls to "Earlier".
  const std::int64_t d = local_day(now, offset) - local_day(updated, offset);
  if (d == 0) return "Today";
  if (d == 1) return "Yesterday";
  if (d >= 2 && d <= 6) return "This week";
  return "Earlier";
}

std::string relative_age(std::uint64_t updated, std::uint64_t now) {
  // A future update clamps to 0 and reads "now". Units come from integer division: 5,400,000 ms
  // (90 minutes) gives "1h".
  const std::uint64_t a = now > updated ? now - updated : 0;
  if (a < 60'000) return "now";
  if (a < 3'600'000) return fmt::format("{}m", a / 60'000);
  if (a < 86'400'000) return fmt::format("{}h", a / 3'600'000);
  return fmt::format("{}d", a / 86'400'000);
}

AccountLines account_lines(const std::optional<account::Account>& account, const account::AccountStatus& status,
                           bool has_credentials) {
  // With no account, the credentials flag alone picks between the developer lines and the sign-in
  // prompt.
  if (!account)
    return has_credentials ? AccountLines{"Developer", "Your own API key"} : AccountLines{"Not signed in", "Sign in to start"};
  // An empty name falls back to the email. status.plan true gives "QELT plan"; false gives the
  // free-message count; no value leaves the email as the detail.
  AccountLines lines{account->name.empty() ? account->email : account->name, account->email};
  if (status.plan)
    lines.detail = *status.plan ? std::string("QELT plan") : fmt::format("{} free messages left", status.free_left);
  return lines;
}

std::string avatar_initial(std::string_view name) {
  if (name.empty()) return "Q";
  std::size_t end = 0;
  const char32_t c = text::next_code_point(name, end);
  // ASCII a–z are upper-cased directly. Below U+00B5, any other character is returned unchanged;
  // from U+00B5 on, text::to_upper handles it.
  if (c >= U'a' && c <= U'z') return std::string(1, static_cast<char>(c - U'a' + U'A'));
  std::string first;
  text::append_utf8(first, c);
  return c >= 0xB5 ? text::to_upper(first) : first;
}

void App::side_column(Ui& ui) {
  const bool running = app::is_run_active(*shared);
  NodeStyle column = NodeStyle::column();
  column.width = SizeMode::fixed(252);
  column.height = SizeMode::fill(1);
  ui.node(column, [&](Ui& c) { rail_view(running, c); });
}

void App::rail_view(bool running, Ui& ui) {
  const Id column = ui.current_node().id;
  ui.paint(fill(colors::RAIL, 0));
  drag_strip(ui, column, running);
  // New thread clears the current thread and the composer text rather than creating a thread here.
  if (new_thread_button(ui)) {
    current_thread.reset();
    composer_text.clear();
    follow_bottom = true;
    focus_composer = true;
  }

  const RailSnapshot snap = take_snapshot(*shared);
  const std::uint64_t now = clock::read_now_ms();
  const Id list = ui::child_id(column, "threads");
  // The wheel is read for the list id before its scroll node is built.
  ui::wheel_delta(ui, list);
  NodeStyle scroller = NodeStyle::column();
  scroller.id = list;
  scroller.width = SizeMode::fill(1);
  scroller.height = SizeMode::fill(1);
  scroller.clip = 0.0f;
  scroller.scroll = true;
  scroller.padding = {10, 4, 10, 8};
  scroller.gap = 2;
  ui.node(scroller, [&](Ui& l) {
    if (snap.threads.empty()) {
      NodeStyle block = NodeStyle::column();
      block.width = SizeMode::fill(1);
      block.padding = {10, 12, 10, 12};
      l.node(block, [](Ui& b) {
        ui::TextStyle s = sans(colors::FAINT, 12.5f, 400);
        s.wrap = true;
        add_text(b, "Your threads will gather here.", s, SizeMode::fill(1));
      });
    }
    std::string_view previous;
    for (const RailEntry& entry : snap.threads) {
      // The first entry always gets a header, because previous starts empty. After that, a header
      // is emitted whenever the group changes from the one before. Headers follow the shared order
      // of threads, and the local offset is read again for each entry.
      const std::string_view group = day_group(entry.updated, now, clock::read_local_offset());
      if (group != previous) group_header(l, group);
      previous = group;
      // A row shows as running when the snapshot's running id equals its id.
      thread_row(*this, l, entry, snap.running == entry.id, now);
    }
  });
  // The scrollbar, hairline and account row come after the list, so the account row sits below it.
  ui::scrollbar(ui, list);
  hairline(ui);
  account_row(*this, ui, column);
}

}  // namespace qelt::app
