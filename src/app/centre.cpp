// The centre pane: which page fills the middle of the window, the bottom-following of the
// conversation, the board's columns and the home card.
#include "app/centre.h"

#include <algorithm>
#include <array>
#include <bit>
#include <optional>

#include <fmt/format.h>

#include "app/app.h"
#include "app/board.h"
#include "app/conversation.h"
#include "app/palette.h"
#include "app/pages.h"
#include "app/text_nodes.h"
#include "app/widgets.h"
#include "base/siphash.h"
#include "base/text.h"
#include "model/account.h"
#include "toolkit/ui/window_state.h"
#include "toolkit/widgets/scroll_area.h"

namespace qelt::app {

namespace {

using ui::NodeStyle;
using ui::SizeMode;
using ui::Ui;

// One home-screen suggestion. `icon` is the glyph index passed to `icon()`. `accent` gives the
// card an amber tint, a lifted resting fill and an amber outline.
struct Suggestion {
  std::string_view title;
  std::string_view subtitle;
  std::optional<std::string_view> request;  // none: the card starts a recording
  std::uint8_t icon;
  bool accent;
};

// The cards are laid out one or two to a row. The row loop reads index `r * per_row + col` with no
// bound check, so this count must stay a multiple of both 1 and 2. With four cards and two to a
// row, rows 0 and 1 read indexes 0 to 3.
constexpr std::array<Suggestion, 4> SUGGESTIONS = {{
    {"Tidy Downloads", "Sort files into folders and report what moved",
     "Tidy my Downloads folder and tell me what you moved", 20, false},
    {"Diagnose this PC", "Check what's using CPU, memory, or disk", "What's slowing this PC down?", 19, false},
    {"Watch my repo", "Monitor builds and alert me when one fails", "Watch my repo and tell me when a build fails", 73,
     false},
    {"Show QELT how", "Do a task once and QELT learns the steps", std::nullopt, 76, true},
}};

// A column stretched to its parent's width. It is the base of the page paddings and content
// columns below.
NodeStyle fill_column() {
  NodeStyle s = NodeStyle::column();
  s.width = SizeMode::fill();
  return s;
}

// A `size` × `size` box filled with corner radius `size / 2`, which makes it a circle.
void dot(Ui& ui, float size, ui::gfx::Color color) {
  ui.node(fixed_box(size, size), [&](Ui& u) { u.paint(fill(color, size / 2)); });
}

// One suggestion card; its click is handled by the caller.
void suggestion_card(Ui& ui, ui::Id id, const Suggestion& card) {
  // The hover amount drives every colour blend below. The accessibility node is pushed under the
  // card's id and title, so the card reads as a button.
  const float h = hover(ui, id);
  ui.a11y.push_back(ui::A11yNode{std::string(card.title), std::nullopt, id, 0, 0, 1, ui::kNotToggle,
                                 ui::A11yRole::Button});
  NodeStyle s = NodeStyle::row();
  s.id = id;
  s.width = SizeMode::fill();
  s.padding = {14, 12, 14, 12};
  s.gap = 12;
  s.cross_align = ui::CrossAlign::Start;
  s.hit = ui::HitKind::Normal;
  s.cursor = ui::Cursor::Hand;
  ui.node(s, [&](Ui& u) {
    // The accent card never rests flat. At h = 0 its lift is 0.45, and at h = 1 it is 1.0. A plain
    // card's lift simply follows h.
    const float k = card.accent ? 0.45f + 0.55f * h : h;
    u.paint(fill(lift(colors::RAIL, k, 6, 6, 7), 10));
    u.paint_over(card.accent ? outline(with_alpha(colors::AMBER, 0.24f + 0.28f * h), 10)
                             : outline(with_alpha(colors::TEXT, 0.08f + 0.07f * h), 10));
    NodeStyle tile = fixed_box(30, 30);
    tile.main_align = ui::MainAlign::Center;
    tile.cross_align = ui::CrossAlign::Center;
    u.node(tile, [&](Ui& t) {
      t.paint(fill(card.accent ? with_alpha(colors::AMBER, 0.12f) : lift(colors::CARD, h, 7, 7, 9), 6));
      t.icon(card.icon, 14, card.accent ? colors::AMBER : mix(colors::MUTED, colors::AMBER, h));
    });
    NodeStyle texts = NodeStyle::column();
    texts.width = SizeMode::fill();
    texts.gap = 2;
    u.node(texts, [&](Ui& t) {
      add_text(t, card.title,
               text_style(with_alpha(colors::TEXT, card.accent ? 1.0f : 0.92f + 0.08f * h), 13, 1.5f, 600,
                          ui::FontFamily::Sans, false),
               SizeMode::content());
      add_text(t, card.subtitle,
               text_style(lift(colors::FAINT, h, 46, 46, 46), 12, 1.38f, 400, ui::FontFamily::Sans, true),
               SizeMode::fill());
    });
  });
}

}  // namespace

// A scroll area filling the pane. Each caller calls `wheel_delta` with the same id before building
// it and `scrollbar` after it.
NodeStyle page_scroller(ui::Id id) {
  NodeStyle s = NodeStyle::column();
  s.id = id;
  s.clip = 0.0f;
  s.width = SizeMode::fill();
  s.height = SizeMode::fill();
  s.scroll = true;
  return s;
}

float centre_padding(float width) { return width < 600 ? 16 : width < 860 ? 24 : 40; }

// The `% 7` and `% 12` keep any field value inside the arrays. For example, `tm_wday` 6, `tm_mon`
// 11 and `tm_mday` 12 give "Saturday, December 12".
std::string home_date_line(const std::tm& local) {
  static constexpr std::array<std::string_view, 7> DAYS = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                           "Thursday", "Friday", "Saturday"};
  static constexpr std::array<std::string_view, 12> MONTHS = {"January", "February", "March",     "April",
                                                              "May",     "June",     "July",      "August",
                                                              "September", "October", "November", "December"};
  return fmt::format("{}, {} {}", DAYS[static_cast<std::size_t>(local.tm_wday) % 7],
                     MONTHS[static_cast<std::size_t>(local.tm_mon) % 12], local.tm_mday);
}

std::string home_greeting(int hour, std::string_view name) {
  // Hours 5–11 are morning and 12–17 are afternoon. Everything else, including 0–4, is evening;
  // for example, hour 4 gives "Good evening".
  std::string out = hour >= 5 && hour <= 11 ? "Good morning" : hour >= 12 && hour <= 17 ? "Good afternoon" : "Good evening";
  std::optional<std::string_view> first;
  // Only the first word is kept. A name with no words leaves `first` empty, so the greeting stands
  // alone.
  for_each_word(name, [&](std::string_view word) {
    if (!first) first = word;
  });
  return first ? fmt::format("{}, {}", out, *first) : out;
}

// The 0xFF byte ends the label so that its bytes cannot run into the row and column numbers hashed
// after it. The row's own id already differs between rows, so r and c separate cards within it.
ui::Id home_card_id(ui::Id row, std::uint64_t r, std::uint64_t c) {
  static constexpr unsigned char END = 0xFF;
  siphash::Hasher13 h;
  h.write_u64(row);
  h.write(std::string_view("home-card"));
  h.write(&END, 1);
  h.write_u64(r);
  h.write_u64(c);
  return h.finish();
}

// The 80 DIPs are the board page's 40-DIP side paddings, and the clamp's upper bound matches its
// 1080 max width. For example, a last width of 800 gives w = 720: two cards of 346. A last width
// of 600 gives 520: one card of 520. No last width gives 880: two of 426.
BoardColumns board_columns(const float* last_width) {
  const float w = last_width ? std::clamp(*last_width - 80, 320.0f, 1080.0f) : 880.0f;
  if (w >= 640) return {true, (w - 28) / 2};
  return {false, w};
}

// The wheel counts only when the pointer lay inside the rect recorded for `conv`, so wheeling over
// other panes leaves following alone.
void follow_conversation(Ui& ui, ui::Id conv, bool& follow_bottom) {
  float sum = 0;
  if (auto r = ui.window->rects.find(conv); r != ui.window->rects.end()) {
    const ui::gfx::Rect& rect = r->second;
    const auto [px, py] = ui.pointer;
    if (px >= rect.x && px < rect.x + rect.w && py >= rect.y && py < rect.y + rect.h)
      for (const ui::InputEvent& e : ui.events)
        if (const auto* s = std::get_if<ui::event::Scroll>(&e)) sum += s->dy;
  }
  ui::ScrollState& rec = ui.window->scrolls[conv];
  // For example, content 1000 and viewport 600 put the bottom at 400. A target of 390 with sum 9
  // reaches 399 ≥ 398, so following stays on. With no wheel, a following view snaps to the bottom
  // as content grows.
  const float bottom = std::max(rec.content - rec.viewport, 0.0f);
  if (sum != 0) follow_bottom = rec.target + sum >= bottom - 2;
  else if (follow_bottom) rec.target = bottom;
}

// DIPs above and below the conversation's column in its scroll area.
constexpr float CONVERSATION_PAD = 32;

// Following is updated every frame before a page is chosen, even while another page covers the
// conversation. The page flags are checked in a fixed order: memory, then board, then changes,
// then the thread.
void App::centre_view(bool has_thread, Ui& ui) {
  const ui::Id conv = ui::child_id(ui.current_node().id, "conv");
  follow_conversation(ui, conv, follow_bottom);

  if (memory_page) memory_page_view(*this, ui);
  else if (board_page) board_page_view(*this, ui);
  else if (changes_page) changes_page_view(*this, ui);
  else if (has_thread) {
    ui::wheel_delta(ui, conv);
    ui.node(page_scroller(conv), [&](Ui& u) {
      NodeStyle pad = fill_column();
      const float side = centre_padding(u.viewport[0]);
      pad.padding = {side, CONVERSATION_PAD, side, CONVERSATION_PAD};
      pad.cross_align = ui::CrossAlign::Center;
      u.node(pad, [&](Ui& p) {
        NodeStyle column = fill_column();
        column.max_width = 760;
        column.gap = 14;
        // The column's width follows the window's width and whether the inspector is shown.
        const ConversationWindow window{conv, CONVERSATION_PAD, column.gap,
                                        (std::uint64_t{std::bit_cast<std::uint32_t>(u.viewport[0])} << 1) |
                                            (settings.inspector ? 1u : 0u)};
        // The window key puts the viewport width's float bits above the inspector flag in bit 0,
        // so a change in either gives a different key.
        p.node(column, [&](Ui& c) { conversation_view(c, false, &window); });
      });
    });
    ui::scrollbar(ui, conv);
  } else {
    const auto account = account::load_account();
    // Sign-in is shown only when there is neither a stored account nor credentials. Both early
    // returns skip `composer_dock`; the home card draws its own composer.
    if (!account && !has_credentials) {
      signin_view(hwnd, ui);
      return;
    }
    home_card_view(*this, account ? account->name : std::string(), ui);
    return;
  }
  // Reached by the memory, board and changes pages and by the conversation, each getting the dock
  // below it.
  composer_dock(ui, false);
}

// Columns come from the board's width in the last frame. On its first frame there is no rect, and
// `board_columns` falls back to 880.
void board_page_view(App& app, Ui& ui) {
  const ui::Id board = ui::child_id(ui.current_node().id, "board");
  const auto last = ui.window->rects.find(board);
  const float last_width = last != ui.window->rects.end() ? last->second.w : 0;
  const BoardColumns cols = board_columns(last != ui.window->rects.end() ? &last_width : nullptr);
  ui::wheel_delta(ui, board);
  ui.node(page_scroller(board), [&](Ui& u) {
    NodeStyle pad = fill_column();
    pad.padding = {40, 34, 40, 36};
    pad.cross_align = ui::CrossAlign::Center;
    u.node(pad, [&](Ui& p) {
      NodeStyle column = fill_column();
      column.max_width = 1080;
      column.gap = 16;
      p.node(column, [&](Ui& c) {
        // The thread's captures are copied into the context on every frame.
        BoardContext ctx{app, app.current_captures(), cols.two, app.current_thread.value_or(std::string()),
                         cols.width};
        App::board_view(ctx, c);
      });
    });
  });
  ui::scrollbar(ui, board);
}

void home_card_view(App& app, std::string_view name, Ui& ui) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  const float vw = ui.viewport[0];

  NodeStyle outer = NodeStyle::column();
  outer.width = SizeMode::fill();
  outer.height = SizeMode::fill();
  const float side = centre_padding(vw);
  outer.padding = {side, 0, side, 32};
  outer.main_align = ui::MainAlign::Center;
  outer.cross_align = ui::CrossAlign::Center;
  ui.node(outer, [&](Ui& u) {
    NodeStyle column = fill_column();
    column.max_width = 700;
    u.node(column, [&](Ui& c) {
      NodeStyle line = NodeStyle::row();
      line.gap = 10;
      line.cross_align = ui::CrossAlign::Center;
      c.node(line, [&](Ui& l) {
        add_text(l, home_date_line(local), text_style(colors::MUTED, 12.5f, 1.5f, 500, ui::FontFamily::Sans, false),
                 SizeMode::content());
        dot(l, 3, with_alpha(colors::FAINT, 0.6f));
        NodeStyle local_row = NodeStyle::row();
        local_row.gap = 6;
        local_row.cross_align = ui::CrossAlign::Center;
        l.node(local_row, [&](Ui& r) {
          dot(r, 5, colors::AMBER);
          add_text(r, "Local & private", text_style(colors::FAINT, 11, 1.5f, 400, ui::FontFamily::Mono, false),
                   SizeMode::content());
        });
      });
      c.space(0, 10);
      // The greeting is 48 DIPs when the viewport is at least 700 wide, and 36 DIPs otherwise.
      add_text(c, home_greeting(local.tm_hour, name),
               text_style(colors::TEXT, vw >= 700 ? 48 : 36, 1.5f, 400, ui::FontFamily::Serif, true), SizeMode::fill());
      c.space(0, 6);
      add_text(c, "What should we work on, automate, or figure out today?",
               text_style(colors::MUTED, 14.5f, 1.5f, 400, ui::FontFamily::Sans, true), SizeMode::fill());
      c.space(0, 26);
      app.composer_view(c, false);
      c.space(0, 22);

      NodeStyle cards = fill_column();
      cards.gap = 10;
      c.node(cards, [&](Ui& cs) {
        // Two cards per row from a viewport width of 720, one below it.
        const bool wide = vw >= 720;
        const std::size_t per_row = wide ? 2 : 1;
        for (std::size_t r = 0; r * per_row < SUGGESTIONS.size(); ++r) {
          NodeStyle row = NodeStyle::row();
          row.width = SizeMode::fill();
          row.gap = 10;
          row.cross_align = ui::CrossAlign::Stretch;
          cs.node(row, [&](Ui& rw) {
            const ui::Id row_id = rw.current_node().id;
            for (std::size_t col = 0; col < per_row; ++col) {
              const Suggestion& card = SUGGESTIONS[r * per_row + col];
              const ui::Id id = home_card_id(row_id, r, col);
              // The click is read before the card is built. A request card only fills the composer
              // and asks for focus, so nothing is sent until the user submits. The recording card
              // calls `show_it_once` instead.
              const bool clicked = rw.window->response(id).clicked;
              suggestion_card(rw, id, card);
              if (!clicked) continue;
              if (card.request) {
                app.composer_text = std::string(*card.request);
                app.focus_composer = true;
              } else {
                show_it_once(app);
              }
            }
          });
        }
      });
    });
  });
}

}  // namespace qelt::app
