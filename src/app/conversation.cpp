// The conversation view: the current thread's items as message cards, wake notices, replies,
// notices, runs of work (full view) or thinking toggles and tool rows (compact view), and the
// current thread's page captures.
#include "app/conversation.h"

#include <mutex>
#include <variant>

#include "app/conversation_text.h"
#include "app/md.h"
#include "app/palette.h"
#include "app/text_nodes.h"
#include "app/widgets.h"
#include "base/text.h"
#include "toolkit/platform/window.h"
#include "toolkit/ui/window_state.h"

namespace qelt::app {

using ui::NodeStyle;
using ui::SizeMode;
using ui::Ui;

namespace {

bool is_blank_text(const Item& item) {
  const auto* t = std::get_if<item::Text>(&item);
  return t && text::trim(t->text).empty();
}

// Thinking, tool calls and blank replies: what a run folds together.
bool is_run_item(const Item& item) {
  return std::holds_alternative<item::Thinking>(item) || std::holds_alternative<item::Tool>(item) || is_blank_text(item);
}

struct Walk {
  App& app;
  Ui& ui;
  const std::string& thread;
  const Items& items;
  bool compact;
  bool running;
  std::optional<std::size_t> last_reply;

  void user(std::size_t i, const std::string& text, float a) {
    NodeStyle outer = NodeStyle::row();
    outer.width = SizeMode::fill(1);
    outer.padding = {0, i == 0 ? 0.0f : 14.0f, 0, 2};
    outer.offset = {0, (1 - a) * 6};
    outer.opacity = a;
    ui.node(outer, [&](Ui& o) {
      NodeStyle card = NodeStyle::row();
      card.width = SizeMode::fill(1);
      card.padding = {16, 12, 16, 12};
      card.gap = 12;
      o.node(card, [&](Ui& c) {
        c.paint(fill(colors::CARD, 10));
        c.paint_over(outline(colors::HAIRLINE, 10));
        NodeStyle bar;
        bar.width = SizeMode::fixed(2);
        c.node(bar, [](Ui& b) { b.paint(fill(colors::AMBER, 1)); });
        add_text(c, text, text_style(colors::TEXT, 14, 1.6f, 500, ui::FontFamily::Sans, true), SizeMode::fill(1));
      });
    });
  }

  void wake(std::size_t i, const std::string& text) {
    const WakeText w = split_wake_text(text);
    NodeStyle column;
    column.width = SizeMode::fill(1);
    column.padding = {0, i == 0 ? 0.0f : 14.0f, 0, 2};
    column.gap = 6;
    ui.node(column, [&](Ui& c) {
      NodeStyle row = NodeStyle::row();
      row.width = SizeMode::fill(1);
      row.gap = 10;
      row.cross_align = ui::CrossAlign::Center;
      c.node(row, [&](Ui& r) {
        r.node(fixed_box(5, 5), [](Ui& s) { s.paint(fill(colors::AMBER, 0)); });
        NodeStyle label;
        label.width = SizeMode::fill(1);
        label.shrink = true;
        label.clip = 0.0f;
        r.add_text_node(label, display_safe("Woke for " + w.source),
                        text_style(colors::AMBER, 11, 1.5f, 400, ui::FontFamily::Mono, false));
      });
      NodeStyle preview;
      preview.width = SizeMode::fill(1);
      preview.padding = {15, 0, 0, 0};
      preview.shrink = true;
      c.add_text_node(preview, display_safe(w.preview), text_style(colors::MUTED, 13, 1.6f, 400, ui::FontFamily::Sans, true));
    });
  }

  // No person's message and no tool call after i.
  bool nothing_answers_after(std::size_t i) const {
    for (std::size_t j = i + 1; j < items.size(); ++j)
      if (std::holds_alternative<item::User>(*items[j]) || std::holds_alternative<item::Tool>(*items[j])) return false;
    return true;
  }

  void reply(std::size_t i, const std::string& text, float a) {
    if (text::trim(text).empty()) return;
    NodeStyle column;
    column.width = SizeMode::fill(1);
    column.offset = {0, (1 - a) * 4};
    column.opacity = a;
    ui.node(column, [&](Ui& c) { md::render(c, text); });
    if (i + 1 == items.size() && running) {
      NodeStyle live;
      live.offset = {0, -10};
      live.cross_align = ui::CrossAlign::Center;
      ui.node(live, [](Ui& l) { status_dot(l, 7, true); });
    }
    if (last_reply == i && nothing_answers_after(i) && !compact && !running) {
      NodeStyle row = NodeStyle::row();
      row.offset = {-10, 0};
      row.gap = 4;
      row.cross_align = ui::CrossAlign::Center;
      bool clicked = false;
      ui.node(row, [&](Ui& r) { clicked = text_button(r, item_id("copy", thread, i), icons::COPY, "Copy"); });
      if (clicked && ui.window->window) ui.window->window->set_clipboard_text(text);
    }
  }

  void thought(std::size_t i, const std::string& text) {
    const bool blank = text::trim(text).empty();
    if (blank && !(i + 1 == items.size() && running)) return;
    const ui::Id id = item_id("think", thread, i);
    const ui::Response r = ui.window->response(id);
    const bool open = toggle(app, thread, i, r.clicked);
    NodeStyle header = NodeStyle::row();
    header.id = id;
    header.height = SizeMode::fixed(24);
    header.gap = 8;
    header.cross_align = ui::CrossAlign::Center;
    header.hit = ui::HitKind::Normal;
    header.cursor = ui::Cursor::Hand;
    ui.node(header, [&](Ui& h) {
      h.icon(open ? icons::CHEVRON_DOWN : icons::CHEVRON_RIGHT, 12, colors::FAINT);
      h.text("Thought", text_style(r.hovered ? colors::MUTED : colors::FAINT, 12.5f, 1.5f, 400, ui::FontFamily::Sans, false));
    });
    if (!open || blank) return;
    NodeStyle body;
    body.width = SizeMode::fill(1);
    body.padding = {20, 0, 0, 4};
    ui.node(body, [&](Ui& b) {
      add_text(b, md::inline_spans(text), text_style(colors::FAINT, 13, 1.6f, 400, ui::FontFamily::Sans, true), SizeMode::fill(1));
    });
  }

  void notice(const item::Notice& n) {
    NodeStyle row = NodeStyle::row();
    row.width = SizeMode::fill(1);
    row.gap = 11;
    row.cross_align = ui::CrossAlign::Start;
    ui.node(row, [&](Ui& r) {
      NodeStyle mark = fixed_box(6, 19);
      mark.main_align = ui::MainAlign::Center;
      r.node(mark, [&](Ui& m) {
        m.node(fixed_box(6, 6), [&](Ui& s) { s.paint(fill(n.error ? colors::RED : with_alpha(colors::FAINT, 0.6f), 0)); });
      });
      add_text(r, n.text, text_style(n.error ? colors::RED : colors::MUTED, 13, 1.45f, 400, ui::FontFamily::Sans, true),
               SizeMode::fill(1));
    });
  }

  void single(std::size_t i) {
    const float a = ui.spring(item_id("arrive", thread, i), 0, 1, 20, 1);
    if (a < 0.999f) ui.repaint_after_at_most(0);
    const Item& item = *items[i];
    if (const auto* u = std::get_if<item::User>(&item)) {
      if (is_wake_text(u->text)) wake(i, u->text);
      else user(i, u->text, a);
    } else if (const auto* t = std::get_if<item::Text>(&item)) {
      reply(i, t->text, a);
    } else if (const auto* th = std::get_if<item::Thinking>(&item)) {
      if (compact) thought(i, th->text);
    } else if (const auto* n = std::get_if<item::Notice>(&item)) {
      notice(*n);
    }
  }

  void run() {
    const std::size_t n = items.size();
    for (std::size_t i = n; i-- > 0;)
      if (std::holds_alternative<item::Text>(*items[i])) {
        last_reply = i;
        break;
      }
    std::size_t i = 0;
    if (compact)
      for (std::size_t j = n; j-- > 0;)
        if (std::holds_alternative<item::User>(*items[j])) {
          i = j;
          break;
        }
    while (i < n) {
      const Item& item = *items[i];
      if (!compact && is_run_item(item)) {
        std::size_t e = i + 1;
        while (e < n && is_run_item(*items[e])) ++e;
        run_summary(app, ui, thread, i, e, items, n, e == n && running);
        i = e;
      } else if (compact && std::holds_alternative<item::Tool>(item)) {
        std::size_t e = i + 1;
        while (e < n && std::holds_alternative<item::Tool>(*items[e])) ++e;
        NodeStyle column;
        column.width = SizeMode::fill(1);
        ui.node(column, [&](Ui& c) {
          for (std::size_t j = i; j < e; ++j) tool_row(app, c, thread, j, *items[j]);
        });
        i = e;
      } else {
        single(i);
        ++i;
      }
    }
  }
};

}  // namespace

void App::conversation_view(Ui& ui, bool compact) {
  if (!current_thread) return;
  Items items;
  {
    std::lock_guard lock(shared->mutex);
    const Thread* thread = shared->find_thread(*current_thread);
    if (!thread) return;
    items = thread->items;
  }
  const bool running = agent::is_run_active(*shared);
  const std::string thread = *current_thread;
  Walk{*this, ui, thread, items, compact, running, std::nullopt}.run();
}

std::vector<Capture> App::current_captures() {
  if (!current_thread) return {};
  std::lock_guard lock(shared->mutex);
  const Thread* thread = shared->find_thread(*current_thread);
  return thread ? thread->captures : std::vector<Capture>{};
}

}  // namespace qelt::app
