// Tool-call rows, the live crew panel, thinking rows and run summary lines.
#include <algorithm>
#include <cmath>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "app/conversation.h"
#include "app/conversation_text.h"
#include "app/md.h"
#include "app/palette.h"
#include "app/text_nodes.h"
#include "app/widgets.h"
#include "base/text.h"
#include "state/clock.h"
#include "toolkit/ui/window_state.h"

namespace qelt::app {

using ui::NodeStyle;
using ui::SizeMode;
using ui::Ui;

namespace {

// A 5 × 5 square (no rounding) of one colour.
void square(Ui& ui, ui::gfx::Color color) {
  ui.node(fixed_box(5, 5), [&](Ui& u) { u.paint(fill(color, 0)); });
}

// A one-line text node: the given width, clipped to its box, shrinkable.
ui::NodeIndex line_text(Ui& ui, std::string_view text, const ui::TextStyle& style, SizeMode width, bool clip = true) {
  // Every text passes through display_safe before it becomes a node, so callers hand over raw item
  // text; with `clip` false the node keeps no clip setting and only shrinks.
  NodeStyle node;
  node.width = width;
  node.shrink = true;
  if (clip) node.clip = 0.0f;
  return ui.add_text_node(node, display_safe(text), style);
}

// Line height defaults to 1.5; only the open thinking body passes 1.6 for wrapped paragraphs.
ui::TextStyle sans(ui::gfx::Color c, float size, std::uint16_t weight, bool wrap, float line_height = 1.5f) {
  return text_style(c, size, line_height, weight, ui::FontFamily::Sans, wrap);
}
ui::TextStyle mono(ui::gfx::Color c, float size) { return text_style(c, size, 1.5f, 400, ui::FontFamily::Mono, false); }

// A clickable row: its id, hit-testable, the hand cursor, centred across.
NodeStyle clickable_row(ui::Id id, float height, float gap) {
  NodeStyle s = NodeStyle::row();
  s.id = id;
  s.hit = ui::HitKind::Normal;
  s.cursor = ui::Cursor::Hand;
  s.height = SizeMode::fixed(height);
  s.gap = gap;
  s.cross_align = ui::CrossAlign::Center;
  return s;
}

// A column across the width with this padding, its children stretched.
NodeStyle padded_column(float left, float top, float right, float bottom) {
  NodeStyle s;
  s.width = SizeMode::fill(1);
  s.padding = {left, top, right, bottom};
  return s;
}

// Draws one 22-DIP row per entry of recent_crew(now): a short dash, the title and crew_line's
// text. It is reached only from tool_row under a delegate call that is still running, with now
// read from the clock.
void crew_panel(Ui& ui, std::uint64_t now) {
  const std::vector<crew::CrewEntry> entries = recent_crew(now);
  NodeStyle column = padded_column(23, 2, 8, 6);
  column.gap = 2;
  ui.node(column, [&](Ui& c) {
    for (const crew::CrewEntry& e : entries) {
      const bool running = e.state == crew::CrewState::Running;
      NodeStyle row = NodeStyle::row();
      row.width = SizeMode::fill(1);
      row.height = SizeMode::fixed(22);
      row.gap = 10;
      row.cross_align = ui::CrossAlign::Center;
      c.node(row, [&](Ui& r) {
        NodeStyle dash = fixed_box(14, 1);
        dash.offset = {0, 1};
        // The pulse maps sin's range of -1 to 1 onto 0.45 to 1.0 (sin = -1 gives 0 × 0.55 + 0.45).
        // The phase comes from `started`, so entries begun at different times do not pulse in
        // step. Finished entries stay at 0.5.
        const float a = running ? static_cast<float>((std::sin(static_cast<double>(e.started) * 0.001 + 3 * r.time) * 0.5 + 0.5) * 0.55 + 0.45)
                                : 0.5f;
        r.node(dash, [&](Ui& d) { d.paint(fill(with_alpha(running ? colors::AMBER : colors::FAINT, a), 0)); });
        line_text(r, e.title, sans(running ? colors::TEXT : colors::MUTED, 12.5f, 400, false), SizeMode::content());
        line_text(r, crew_line(e, now), mono(colors::FAINT, 10.5f), SizeMode::fill(1));
      });
    }
  });
  // Asks for a frame within 0.1 s so the pulse and the times from crew_line move on without input.
  ui.repaint_after_at_most(0.1f);
}

// A thinking row inside an open run.
void thinking_row(App& app, Ui& ui, const std::string& thread, std::uint64_t index, const std::string& text) {
  // The "think" key matches the compact view's thought header, so a thinking item's open state in
  // expanded_rows is shared by both views, and the click test in conversation.cpp finds this id.
  const ui::Id id = item_id("think", thread, index);
  const ui::Response r = ui.window->response(id);
  const bool open = toggle(app, thread, index, r.clicked);
  NodeStyle row = clickable_row(id, 28, 10);
  row.padding = {8, 0, 8, 0};
  ui.node(row, [&](Ui& u) {
    u.node(fixed_box(5, 5), [&](Ui& s) { s.paint(outline(colors::FAINT, 0)); });
    line_text(u, "Thought", sans(r.hovered ? colors::MUTED : colors::FAINT, 12.5f, 500, false), SizeMode::content(), false);
    const auto lines = text::split_lines(text);
    const std::string_view first = lines.empty() ? std::string_view() : lines[0];
    // The first line cut to 90 characters of the source, then its inline spans.
    const std::string preview = md::inline_spans(text::take_chars(first, 90));
    line_text(u, preview, sans(colors::FAINT, 12, 400, false), SizeMode::fill(1));
  });
  if (!open) return;
  // The indent of 23 is the row's 8 of padding plus the 5-DIP square plus the 10 gap, which lines
  // the body up under "Thought".
  ui.node(padded_column(23, 0, 0, 6),
          [&](Ui& c) { add_text(c, md::inline_spans(text), sans(colors::FAINT, 13, 400, true, 1.6f), SizeMode::fill(1)); });
}

}  // namespace

// The id has no parent, so a row gets the same id whether it sits in a run's body or the compact
// column. Code elsewhere rebuilds it to match clicks.
ui::Id item_id(std::string_view key, const std::string& thread, std::uint64_t index) {
  return ui::key_pair_id(key, thread, index);
}

// Returns the state from before the click. For example, with the pair absent and a click, the pair
// is inserted and false is returned, so the row opens on the next frame.
bool toggle(App& app, const std::string& thread, std::uint64_t key, bool clicked) {
  const std::pair<std::string, std::uint64_t> pair{thread, key};
  const bool open = app.expanded_rows.contains(pair);
  if (clicked) {
    if (open) app.expanded_rows.erase(pair);
    else app.expanded_rows.insert(pair);
  }
  return open;
}

void tool_row(App& app, Ui& ui, const std::string& thread, std::uint64_t index, const Item& item) {
  const auto* tool = std::get_if<item::Tool>(&item);
  if (!tool) return;
  const ui::Id id = item_id("tool", thread, index);
  const ui::Response r = ui.window->response(id);
  // h is the hover fade for this id; it sets the strength of the background fill and how far the
  // argument text moves from faint to muted.
  const float h = hover(ui, id);
  const bool open = toggle(app, thread, index, r.clicked);

  NodeStyle row = clickable_row(id, 28, 10);
  row.width = SizeMode::fill(1);
  row.padding = {8, 0, 8, 0};
  ui.node(row, [&](Ui& u) {
    if (h > 0.01f) u.paint(fill(with_alpha(colors::CARD, h), 6));
    // Any status other than Running or Failed gets the green dot. Running pulses amber between
    // 0.55 and 1.0.
    ui::gfx::Color dot = with_alpha(colors::GREEN, 0.78f);
    if (tool->status == ToolStatus::Running)
      dot = with_alpha(colors::AMBER, static_cast<float>((std::sin(4 * u.time) * 0.5 + 0.5) * 0.45 + 0.55));
    else if (tool->status == ToolStatus::Failed) dot = colors::ROSE;
    u.node(fixed_box(6, 6), [&](Ui& d) { d.paint(fill(dot, 3)); });
    NodeStyle verb;
    verb.offset = {0, 1};
    verb.shrink = true;
    u.add_text_node(verb, std::string(tool_verb(tool->name)), sans(colors::MUTED, 12.5f, 500, false));
    line_text(u, argument_text(*tool), mono(mix(colors::FAINT, colors::MUTED, h), 11.5f), SizeMode::fill(1));
    // The summary is cut to 48 characters and keeps its full box instead of clipping.
    if (!tool->summary.empty())
      line_text(u, text::take_chars(tool->summary, 48),
                mono(tool->status == ToolStatus::Failed ? colors::ROSE : colors::FAINT, 10.5f), SizeMode::content(), false);
  });

  const bool delegate = tool->name == "delegate";
  // A running delegate call always shows the crew panel, open or not. Its detail appears only once
  // it is no longer running.
  if (delegate && tool->status == ToolStatus::Running) return crew_panel(ui, clock::read_now_ms());
  if (!open) return;
  // A delegate's detail is rendered as markdown; any other tool's detail_text goes in a plain code
  // block, and a blank one shows nothing.
  if (delegate && !tool->detail.empty()) {
    ui.node(padded_column(23, 4, 0, 8), [&](Ui& c) { md::render(c, tool->detail); });
    return;
  }
  const std::string detail = detail_text(*tool);
  if (text::trim(detail).empty()) return;
  ui.node(padded_column(23, 2, 0, 6), [&](Ui& c) { md::code_block(c, "text", display_safe(detail)); });
}

// Gathers the run's tool calls, their names and how many failed, then draws a summary header and,
// when open, a railed column of tool and thinking rows.
void run_summary(App& app, Ui& ui, const std::string& thread, std::size_t start, std::size_t end, const Items& items,
                 std::size_t count, bool live) {
  (void)count;
  std::vector<const item::Tool*> calls;
  std::vector<std::string_view> names;
  std::size_t failed = 0;
  for (std::size_t j = start; j < end; ++j)
    if (const auto* t = std::get_if<item::Tool>(&*items[j])) {
      calls.push_back(t);
      names.push_back(t->name);
      failed += t->status == ToolStatus::Failed;
    }

  const ui::Id id = item_id("run", thread, start);
  const ui::Response r = ui.window->response(id);
  const float h = hover(ui, id);
  // keep_alive in conversation.cpp runs this same spring id for runs kept only as a size, so the
  // fade-in finishes even off screen.
  const float a = ui.spring(item_id("arrive-run", thread, start), 0, 1, 20, 1);
  // Clicks toggle the run only while it is not live, so a live run cannot be folded. The same open
  // rule is worked out again by state_of in conversation.cpp, and the two must agree.
  const bool was_open = toggle(app, thread, start + RUN_KEY_OFFSET, r.clicked && !live);
  const bool open = was_open || app.summaries_open || live;

  NodeStyle outer;
  outer.width = SizeMode::fill(1);
  outer.offset = {0, (1 - a) * 4};
  outer.opacity = a;
  ui.node(outer, [&](Ui& o) {
    NodeStyle header = clickable_row(id, 30, 12);
    header.width = SizeMode::fill(1);
    o.node(header, [&](Ui& hd) {
      NodeStyle strip = NodeStyle::row();
      strip.gap = 2;
      strip.cross_align = ui::CrossAlign::Center;
      const Strip shown = strip_of(calls.size());
      hd.node(strip, [&](Ui& s) {
        // A run with no tool calls (only thinking or blank replies) shows one square that pulses
        // amber while live and is faint otherwise.
        if (calls.empty()) {
          const float alpha = static_cast<float>((std::sin(4 * s.time) * 0.5 + 0.5) * 0.65 + 0.35);
          square(s, live ? with_alpha(colors::AMBER, alpha) : with_alpha(colors::FAINT, 0.6f));
        }
        for (std::size_t k = 0; shown.first + k < calls.size(); ++k) {
          switch (calls[shown.first + k]->status) {
            case ToolStatus::Running:
              // Each square's phase lags by 0.1 × k, so running calls ripple along the strip;
              // alpha ranges from 0.35 to 1.0.
              square(s, with_alpha(colors::AMBER,
                                   static_cast<float>((std::sin(4 * s.time - 0.1 * static_cast<double>(k)) * 0.5 + 0.5) * 0.65 + 0.35)));
              break;
            // Done squares brighten with hover, from 0.55 at rest to 1.0 at full hover.
            case ToolStatus::Done: square(s, with_alpha(colors::AMBER, 0.55f + 0.45f * h)); break;
            case ToolStatus::Failed: square(s, colors::ROSE); break;
          }
        }
        if (shown.more > 0) line_text(s, fmt::format("+{}", shown.more), mono(colors::FAINT, 10), SizeMode::content(), false);
      });
      line_text(hd, run_line(live, run_sentence(names)), sans(mix(colors::MUTED, colors::TEXT, h), 12.5f, 500, false),
                SizeMode::content());
      if (failed > 0) line_text(hd, fmt::format("{} failed", failed), sans(colors::RED, 12.5f, 400, false), SizeMode::content(), false);
      // A live run shows no chevron since it cannot be folded. Otherwise the chevron fades in with
      // hover, or shows fully while open.
      if (!live && (h > 0.05f || open)) {
        NodeStyle chevron;
        chevron.offset = {-4, 1};
        chevron.opacity = open ? 1 : h;
        hd.node(chevron, [&](Ui& c) { c.icon(open ? icons::CHEVRON_UP : icons::CHEVRON_DOWN, 12, colors::MUTED); });
      }
      hd.fill();
    });
    if (!open) return;
    // Live with start 3 and end 10 gives max(3, 6) = 6, so items 6 to 9 show. A finished run shows
    // from 3.
    const std::size_t first = run_first_shown(start, end, live);
    NodeStyle body = NodeStyle::row();
    body.width = SizeMode::fill(1);
    body.padding = {2, 2, 0, 4};
    o.node(body, [&](Ui& b) {
      NodeStyle rail;
      rail.width = SizeMode::fixed(1);
      b.node(rail, [&](Ui& rl) { rl.paint(fill(live ? with_alpha(colors::AMBER, 0.6f) : with_alpha(colors::TEXT, 0.15f), 0)); });
      b.node(padded_column(10, 0, 0, 0), [&](Ui& steps) {
        for (std::size_t j = first; j < end; ++j) {
          const Item& item = *items[j];
          // Blank thinking is skipped, and blank replies folded into the run draw nothing here.
          if (std::holds_alternative<item::Tool>(item)) tool_row(app, steps, thread, j, item);
          else if (const auto* t = std::get_if<item::Thinking>(&item); t && !text::trim(t->text).empty())
            thinking_row(app, steps, thread, j, t->text);
        }
      });
    });
  });
}

}  // namespace qelt::app
