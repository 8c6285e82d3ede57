// The memory page: the facts QELT remembers, newest first, each with a cross to forget it, and
// the skills the person taught it with their steps on demand.
#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "app/app.h"
#include "app/centre.h"
#include "app/display_text.h"
#include "app/md.h"
#include "app/pages.h"
#include "app/palette.h"
#include "app/text_nodes.h"
#include "app/widgets.h"
#include "base/text.h"
#include "state/clock.h"
#include "state/memory.h"
#include "toolkit/ui/window_state.h"
#include "toolkit/widgets/scroll_area.h"

namespace qelt::app {

namespace {

using ui::NodeStyle;
using ui::SizeMode;
using ui::Ui;

constexpr std::uint8_t ICON_BACK = 29;
constexpr std::uint8_t ICON_CROSS = 34;
constexpr std::uint8_t ICON_SKILL = 76;
constexpr std::uint8_t ICON_CLOSED = 27;
constexpr std::uint8_t ICON_OPEN = 28;

// A number from two digits of the text at `at`; 1 when they are not two digits.
unsigned two_digits(std::string_view s, std::size_t at) {
  if (at + 2 > s.size()) return 1;
  const char a = s[at], b = s[at + 1];
  if (a < '0' || a > '9' || b < '0' || b > '9') return 1;
  return static_cast<unsigned>((a - '0') * 10 + (b - '0'));
}

void skill_row(App& app, Ui& ui, const Skill& skill) {
  const ui::Id id = ui::key_pair_id("skill", skill.name);
  const bool open = app.open_skills.contains(skill.name);
  const float h = hover(ui, id);
  if (ui.window->response(id).clicked) {
    if (open) app.open_skills.erase(skill.name);
    else app.open_skills.insert(skill.name);
  }
  NodeStyle row = NodeStyle::row();
  row.id = id;
  row.width = SizeMode::fill();
  row.padding = {0, 0, 0, 12};
  row.gap = 12;
  row.cross_align = ui::CrossAlign::Start;
  row.hit = ui::HitKind::Normal;
  row.cursor = ui::Cursor::Hand;
  ui.node(row, [&](Ui& r) {
    NodeStyle icon_col = NodeStyle::column();
    icon_col.width = SizeMode::fixed(64);
    icon_col.padding = {0, 3, 0, 0};
    r.node(icon_col, [&](Ui& c) { c.icon(ICON_SKILL, 14, colors::AMBER); });
    NodeStyle texts = NodeStyle::column();
    texts.width = SizeMode::fill();
    texts.gap = 3;
    r.node(texts, [&](Ui& t) {
      add_text(t, humanize_identifier(skill.name), text_style(colors::TEXT, 14, 1.5f, 500, ui::FontFamily::Sans, true),
               SizeMode::fill());
      add_text(t, skill_line(skill.when, skill.uses),
               text_style(colors::FAINT, 12.5f, 1.45f, 400, ui::FontFamily::Sans, true), SizeMode::fill());
    });
    r.icon(open ? ICON_OPEN : ICON_CLOSED, 13, lift(colors::FAINT, h, 46, 46, 46));
  });
  if (!open) return;
  NodeStyle steps = NodeStyle::column();
  steps.width = SizeMode::fill();
  steps.padding = {76, 0, 0, 16};
  ui.node(steps, [&](Ui& s) { md::render(s, skill.steps); });
}

}  // namespace

std::vector<Fact> facts_newest_first(std::vector<Fact> facts) {
  std::stable_sort(facts.begin(), facts.end(), [](const Fact& a, const Fact& b) { return a.added > b.added; });
  return facts;
}

std::string fact_date_label(std::string_view local_time) {
  static constexpr std::array<std::string_view, 12> MONTHS = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // "YYYY-MM-DD HH:MM": characters 6 and 7 are the month, 9 and 10 the day (counting from 1).
  const unsigned month = two_digits(local_time, 5);
  const unsigned day = two_digits(local_time, 8);
  return fmt::format("{} {}", MONTHS[(month + 11) % 12], day);
}

std::string skill_line(std::string_view when, std::uint32_t uses) {
  while (!when.empty() && when.back() == '.') when.remove_suffix(1);
  const std::string suffix =
      uses == 0 ? std::string(". Not used yet.") : fmt::format(". Used {} time{}.", uses, uses == 1 ? "" : "s");
  return fmt::format("{}{}", when, suffix);
}

std::string compact_fact_text(std::string_view text) {
  if (text::count_chars(text) <= 84) return std::string(text);
  return fmt::format("{}…", text::take_chars(text, 80));
}

void memory_row(Ui& ui, const Fact& fact, float text_size, bool page) {
  const std::uint8_t form = page ? 1 : 0;
  const ui::Id id = ui::key_pair_id("fact", fact.id, form);
  const ui::Id forget = ui::key_pair_id("forget", fact.id, form);
  // The row counts as hovered while the pointer is on it or on its cross, so the cross stays.
  const bool over = ui.window->response(id).hovered || ui.window->response(forget).hovered;
  const float target = over ? 1.0f : 0.0f;
  const float h = ui.spring(ui::child_id(id, "h"), target, target, 34, 1);

  NodeStyle row = NodeStyle::row();
  row.id = id;
  row.width = SizeMode::fill();
  row.padding = {0, 0, 0, page ? 14.0f : 11.0f};
  row.gap = 12;
  row.cross_align = ui::CrossAlign::Start;
  row.hit = ui::HitKind::Normal;
  ui.node(row, [&](Ui& r) {
    NodeStyle date = NodeStyle::column();
    date.width = SizeMode::fixed(page ? 64 : 44);
    date.padding = {0, 3, 0, 0};
    r.node(date, [&](Ui& d) {
      const std::string label = fact_date_label(clock::format_local_time(static_cast<std::int64_t>(fact.added)));
      add_text(d, label,
               text_style(with_alpha(colors::AMBER, 0.85f), page ? 11.5f : 10.5f, 1.5f, 400, ui::FontFamily::Mono, false),
               SizeMode::content());
    });
    const float k = page ? 0.6f * h + 0.4f : 0.6f * h;
    add_text(r, page ? fact.text : compact_fact_text(fact.text),
             text_style(lift(colors::MUTED, k, 80, 81, 82), text_size, 1.5f, 400, ui::FontFamily::Sans, true),
             SizeMode::fill());
    NodeStyle box = NodeStyle::column();
    box.width = SizeMode::fixed(26);
    box.cross_align = ui::CrossAlign::Center;
    r.node(box, [&](Ui& b) {
      if (h <= 0.3f) return;
      // Exactly this fact goes; the answer is not shown (the next frame reads the file again).
      if (icon_button(b, forget, ICON_CROSS, "Forget this")) (void)memory::forget_fact(fact.id);
    });
  });
}

void memory_page_view(App& app, Ui& ui) {
  const Memory memory = memory::load_memory();
  const std::vector<Fact> facts = facts_newest_first(memory.facts);

  const ui::Id area = ui::child_id(ui.current_node().id, "memory-scroll");
  ui::wheel_delta(ui, area);
  ui.node(page_scroller(area), [&](Ui& u) {
    NodeStyle pad = NodeStyle::column();
    pad.width = SizeMode::fill();
    const float side = centre_padding(u.viewport[0]);
    pad.padding = {side, 34, side, 36};
    pad.cross_align = ui::CrossAlign::Center;
    u.node(pad, [&](Ui& p) {
      NodeStyle column = NodeStyle::column();
      column.width = SizeMode::fill();
      column.max_width = 720;
      p.node(column, [&](Ui& c) {
        const ui::Id back = ui::child_id(c.current_node().id, "memory-back");
        NodeStyle header = NodeStyle::row();
        header.offset = {-10, 0};
        header.cross_align = ui::CrossAlign::Center;
        c.node(header, [&](Ui& h) {
          if (text_button(h, back, ICON_BACK, "Back to the thread")) app.memory_page = false;
        });
        c.space(0, 18);
        add_text(c, "What QELT knows", text_style(colors::TEXT, 38, 1.5f, 400, ui::FontFamily::Serif, true),
                 SizeMode::fill());
        c.space(0, 8);
        add_text(c,
                 "Everything here goes into every thread, so you never repeat yourself. It stays on this computer. "
                 "Forget anything with the cross.",
                 text_style(colors::MUTED, 14, 1.55f, 400, ui::FontFamily::Sans, true), SizeMode::fill());
        c.space(0, 30);
        for (const Fact& fact : facts) memory_row(c, fact, 14, true);
        if (facts.empty())
          add_text(c, "Nothing yet.", text_style(colors::FAINT, 14, 1.5f, 400, ui::FontFamily::Sans, true),
                   SizeMode::fill());
        if (!memory.skills.empty()) {
          c.space(0, 26);
          add_text(c, "Skills you taught it", text_style(colors::MUTED, 12.5f, 1.5f, 600, ui::FontFamily::Sans, false),
                   SizeMode::content());
          c.space(0, 14);
          for (const Skill& skill : memory.skills) skill_row(app, c, skill);
        }
      });
    });
  });
  ui::scrollbar(ui, area);
}

}  // namespace qelt::app
