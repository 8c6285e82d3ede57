/*
 * Draws the inspector column each frame. App::inspector_column paints the rail, loads memory,
 * works out whether anything is active, draws the tab bar and then one scroll area per tab, in
 * which inspector_view picks a tab builder by app.inspector_tab. The "Now" builders copy what they
 * show from shared stores under each store's own lock, then draw after the lock is released.
 * Clicks and hovers are read from the window's responses of the last frame, so a click changes
 * state while this frame is still being built.
 */
#include "app/inspector.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <utility>

#include "agent/crew.h"
#include "agent/tool_round.h"
#include "app/app.h"
#include "app/board.h"
#include "app/display_text.h"
#include "app/inspector_text.h"
#include "app/palette.h"
#include "app/text_nodes.h"
#include "app/widgets.h"
#include "base/siphash.h"
#include "computer/capture.h"
#include "computer/recorder.h"
#include "os/time.h"
#include "state/clock.h"
#include "state/memory.h"
#include "toolkit/ui/ui.h"
#include "toolkit/ui/window_state.h"
#include "toolkit/widgets/scroll_area.h"
#include "tools/procs/procs.h"

namespace qelt::app {

using ui::Id;
using ui::NodeStyle;
using ui::SizeMode;
using ui::Ui;

namespace {

constexpr float PANEL_WIDTH = 320;
constexpr float SHOT_WIDTH = 276;
// Indexed by app.inspector_tab: tab_bar loops over exactly these three, inspector_view sends 0 and
// 1 to their builders and anything else to Memory, and tab_bar adds the status dot to index 0 and
// the memory count to index 2.
constexpr std::string_view TAB_LABELS[] = {"Now", "On its own", "Memory"};

// Icon kinds of the toolkit's table used here.
constexpr std::uint8_t ICON_CLOSE = 34;
constexpr std::uint8_t ICON_OPEN = 42;
constexpr std::uint8_t ICON_BOARD = 39;
constexpr std::uint8_t ICON_SHOW = 76;

ui::TextStyle paragraph(ui::gfx::Color c, float size, float line_height, std::uint16_t weight, bool wrap) {
  return text_style(c, size, line_height, weight, ui::FontFamily::Sans, wrap);
}
const ui::TextStyle EMPTY_NOTE = paragraph(colors::FAINT, 12.5f, 1.45f, 400, true);
const ui::TextStyle MEMORY_NOTE = paragraph(colors::MUTED, 13, 1.5f, 400, true);
const ui::TextStyle SMALL_NOTE = paragraph(colors::FAINT, 12, 1.4f, 400, true);
const ui::TextStyle CAPTION = paragraph(colors::FAINT, 12, 1.5f, 400, false);
const ui::TextStyle SECTION_HEADER = paragraph(colors::MUTED, 12.5f, 1.5f, 600, false);
const ui::TextStyle STATEMENT = paragraph(colors::TEXT, 13, 1.5f, 400, true);

// A zero-width box, so in the column's vertical layout it only adds `height` of space.
void spacer(Ui& ui, float height) { ui.add_node(fixed_box(0, height)); }

// Fills the width so that wrapping styles break at the column's width and not at the text's own
// width.
void note(Ui& ui, std::string_view text, const ui::TextStyle& style) { add_text(ui, text, style, SizeMode::fill(1)); }

// With no cache callback set, every key counts as uncached, so last_screenshot queues an upload
// unless one is already queued.
bool image_cached(const Ui& ui, std::uint64_t key) { return ui.image_cached && ui.image_cached(key); }

// The scroll area of one tab: (node id, "insp-scroll", 0xFF, tab).
Id tab_scroll_id(Id node, std::uint8_t tab) {
  // The 0xFF byte and then the tab index give each tab of the same column its own id, so switching
  // tabs keeps every tab's scroll offset apart.
  siphash::Hasher13 h;
  h.write_u64(node);
  h.write(std::string_view("insp-scroll"));
  const std::uint8_t tail[2] = {0xFF, tab};
  h.write(tail, 2);
  return h.finish();
}

// Whether the pointer, while it is over the window, lies inside the widget's rectangle of the last
// frame (after the pointer leaves the window its last position is kept).
bool pointer_inside(const Ui& ui, Id id) {
  if (!ui.window->inside) return false;
  const ui::gfx::Rect r = ui.window->response(id).rect;
  const auto [x, y] = ui.pointer;
  // A rectangle of zero width or height, such as a widget not laid out last frame, never contains
  // the pointer; the right and bottom edges are exclusive, so x=10, w=20 covers 10 up to but not
  // including 30.
  return r.w > 0 && r.h > 0 && x >= r.x && y >= r.y && x < r.x + r.w && y < r.y + r.h;
}

// A row with the quiet buttons moved left so their labels line up with the text above.
template <typename Body>
void button_row(Ui& ui, float gap, Body&& body) {
  NodeStyle row = NodeStyle::row();
  row.offset = {-10, 0};
  row.gap = gap;
  row.cross_align = ui::CrossAlign::Center;
  ui.node(row, std::forward<Body>(body));
}

// ---- Now ----

void running_turn(Ui& ui, App& app) {
  // Activity, running thread id and title are copied under the shared mutex and drawn only after
  // it is released. If the running thread is not found, the title stays empty and running_detail
  // gives no detail line.
  std::string activity;
  std::optional<std::string> running;
  std::string title;
  {
    agent::SharedState& s = *app.shared;
    std::lock_guard lock(s.mutex);
    activity = s.activity;
    running = s.running;
    if (running)
      if (const Thread* t = s.find_thread(*running)) title = t->title;
  }
  if (running) draw_busy_indicator(ui, true, activity + ".", running_detail(title));
}

void crew_rows(Ui& ui) {
  // Taken before the lock, so one timestamp serves the elapsed time of every row in this frame.
  const std::uint64_t now = os::system_now_ms();
  // Held while the rows are built, so a worker's change waits for this frame's copy.
  std::lock_guard lock(crew::CREW_TABLE.mutex);
  for (const crew::CrewEntry& e : crew::CREW_TABLE.rows)
    if (e.state == crew::CrewState::Running) draw_busy_indicator(ui, true, crew_headline(e), crew_detail(e, now));
}

void process_rows(Ui& ui) {
  for (const procs::ProcessRow& p : procs::snapshot()) {
    if (!p.running) continue;
    // Keyed by the process id and not by position, so a row keeps its hover and buttons when other
    // processes stop or start.
    const Id row_id = ui::key_index_id("proc-row", p.id);
    // The row stays hovered while the pointer is on its buttons, which are hit targets of their own.
    const bool hovered = ui.window->response(row_id).hovered || pointer_inside(ui, row_id);
    NodeStyle row;
    row.id = row_id;
    row.width = SizeMode::fill(1);
    row.hit = ui::HitKind::Normal;
    ui.node(row, [&](Ui& u) {
      draw_busy_indicator(u, true, process_headline(p), std::nullopt);
      // The Open and Stop buttons exist only while the row was hovered last frame; Open appears
      // only for a process with a URL, and Stop's result is ignored.
      if (!hovered) return;
      NodeStyle actions = NodeStyle::row();
      actions.padding = {13, 0, 0, 8};
      actions.gap = 2;
      actions.cross_align = ui::CrossAlign::Center;
      u.node(actions, [&](Ui& a) {
        if (p.url && text_button(a, ui::key_index_id("proc-open", p.id), ICON_OPEN, "Open")) open_in_background(*p.url);
        if (text_button(a, ui::key_index_id("proc-stop", p.id), ICON_CLOSE, "Stop")) (void)procs::stop_process(p.id);
      });
    });
  }
}

// Reads only the generation and size under the lock first; the pixel buffer is copied only when
// that generation is neither cached nor queued for upload, so the large copy happens once per
// screenshot.
void last_screenshot(Ui& ui) {
  std::optional<std::uint64_t> serial;
  std::uint32_t width = 0, height = 0;
  {
    std::lock_guard lock(computer::LAST_SHOT.lock);
    if (const auto& shot = computer::LAST_SHOT.shot) {
      serial = shot->generation;
      width = shot->width;
      height = shot->height;
    }
  }
  if (!serial) return;
  // The image key comes from the generation, so a new screenshot gets a new key and never reuses
  // the old texture.
  const std::uint64_t key = ui::keyed_id("shot", *serial);
  if (!image_cached(ui, key) && !upload_queued(ui, key)) {
    std::vector<std::uint8_t> pixels;
    {
      std::lock_guard lock(computer::LAST_SHOT.lock);
      // A newer screenshot may have replaced it meanwhile: it is uploaded under its own key next frame.
      if (computer::LAST_SHOT.shot && computer::LAST_SHOT.shot->generation == *serial)
        pixels = computer::LAST_SHOT.shot->pixels;
    }
    if (!pixels.empty()) ui.uploads.push_back({key, width, height, std::move(pixels)});
  }
  // Keeps the aspect ratio at a fixed width, with a width of 0 taken as 1 to avoid dividing by
  // zero; e.g. 1920×1080 gives 276 × 1080 / 1920 = 155.25.
  const float h = SHOT_WIDTH * static_cast<float>(height) / static_cast<float>(std::max<std::uint32_t>(width, 1));
  ui.node(fixed_box(SHOT_WIDTH, h), [&](Ui& u) {
    u.paint(ui::cmd::Image{key, 0, 1});
    u.paint_over(outline(colors::HAIRLINE, 0));
  });
  spacer(ui, 6);
  ui.text("What QELT saw last.", CAPTION);
}

void board_link(Ui& ui, App& app) {
  const std::size_t n = app.current_captures().size();
  // The board link only shows when the current thread has page captures; clicking it opens the
  // board page.
  if (n == 0) return;
  spacer(ui, 8);
  if (text_button(ui, ui::child_id(ui.current_node().id, "open-board"), ICON_BOARD, board_link_label(n)))
    app.board_page = true;
}

void gauge(Ui& ui, std::uint64_t context, std::uint64_t compact_at) {
  // The number of filled squares comes from gauge_filled. The filled squares take one colour from
  // 18 squares up and another below that; unfilled squares are a faint outline.
  const int filled = gauge_filled(context, compact_at);
  const ui::gfx::Color on = filled >= 18 ? colors::TEXT : colors::AMBER;
  NodeStyle row = NodeStyle::row();
  row.gap = 3;
  row.cross_align = ui::CrossAlign::Center;
  ui.node(row, [&](Ui& u) {
    for (int k = 1; k <= GAUGE_SQUARES; ++k)
      u.node(fixed_box(8, 8), [&](Ui& sq) {
        if (k <= filled) sq.paint(fill(on, 0));
        else sq.paint(outline(with_alpha(colors::TEXT, 0.15f), 0));
      });
  });
}

// Skipped with no current thread. The header is drawn before the thread is looked up, so if the
// thread is gone from shared state only the header shows.
void this_thread(Ui& ui, App& app) {
  if (!app.current_thread) return;
  spacer(ui, 28);
  ui.text("This thread", SECTION_HEADER);
  spacer(ui, 12);
  std::size_t steps = 0;
  Usage usage;
  {
    agent::SharedState& s = *app.shared;
    std::lock_guard lock(s.mutex);
    const Thread* t = s.find_thread(*app.current_thread);
    if (!t) return;
    // Steps are the thread's tool items; other item kinds are not counted.
    for (const SharedItem& item : t->items)
      if (std::holds_alternative<item::Tool>(*item)) ++steps;
    usage = t->usage;
  }
  note(ui, thread_statement(steps, agent::thread_spend(usage)), STATEMENT);
  spacer(ui, 12);
  gauge(ui, usage.context, app.settings.compact_at);
  spacer(ui, 8);
  note(ui, gauge_note(usage.context, app.settings.compact_at), SMALL_NOTE);
}

void now_tab(InspectorContext& ctx, Ui& ui) {
  App& app = ctx.app;
  if (!ctx.has_activity) {
    note(ui, "Nothing running right now. When QELT works, starts a server or sends out its crew, it shows here.",
         EMPTY_NOTE);
  } else {
    running_turn(ui, app);
    crew_rows(ui);
    process_rows(ui);
    last_screenshot(ui);
    board_link(ui, app);
  }
  // Shown in both branches, so an idle inspector still reports the current thread.
  this_thread(ui, app);
}

// ---- On its own ----

void own_tab(InspectorContext& ctx, Ui& ui) {
  App& app = ctx.app;
  // Works on a copy of the store; a toggle below goes through the store's writer and shows in the
  // next frame's read.
  const autonomy::Store store = app.autonomy.read();
  for (const autonomy::Schedule& s : due_schedules(store.schedules))
    draw_busy_indicator(ui, false, schedule_headline(s), schedule_detail(s));
  // Hooks are listed in stored order, the first SHOWN_HOOKS only, while schedules and wakes are
  // sorted and cut by their helpers.
  for (std::size_t i = 0; i < store.hooks.size() && i < SHOWN_HOOKS; ++i)
    draw_busy_indicator(ui, false, hook_headline(store.hooks[i]), hook_detail(store.hooks[i]));
  for (const autonomy::Event& e : recent_wakes(store.log))
    draw_busy_indicator(ui, false, wake_headline(e), clock::format_short_stamp(static_cast<std::int64_t>(e.when)));
  // Recent wakes do not count here: a store with only logged wakes still gets the prompt.
  if (store.schedules.empty() && store.hooks.empty()) {
    note(ui, "Ask QELT to check back later or keep an eye on something, and it'll show here.", EMPTY_NOTE);
    spacer(ui, 12);
  }
  const Id node = ui.current_node().id;
  // Changed through the store's writer: a file that did not read is moved aside, never
  // overwritten with defaults.
  if (toggle_switch(ui, ui::child_id(node, "watch-notes"), store.watch_notifications, watch_notes_label()))
    app.autonomy.change([](autonomy::Store& s) { s.watch_notifications = !s.watch_notifications; });
  if (toggle_switch(ui, ui::child_id(node, "auto-hooks"), app.settings.auto_hooks,
                    "Connects services it sees are worth watching")) {
    // Settings are flipped and saved to file at once, in the frame the switch is clicked.
    app.settings.auto_hooks = !app.settings.auto_hooks;
    Settings::save(app.settings);
  }
  // Chosen by the prefix of the store's status text, so any other status shows no note.
  if (store.email_status.starts_with("Email isn't set up")) {
    spacer(ui, 4);
    note(ui, "Email isn't connected, so it can't write to you or read your replies yet.", SMALL_NOTE);
  }
}

// ---- Memory ----

void skill_row(Ui& ui, const Skill& skill) {
  // A fixed 44-wide icon column and a filling text column; the name stays on one clipped,
  // shrinkable line, while the detail wraps.
  NodeStyle row = NodeStyle::row();
  row.width = SizeMode::fill(1);
  row.padding = {0, 0, 0, 10};
  row.gap = 12;
  row.cross_align = ui::CrossAlign::Start;
  ui.node(row, [&](Ui& u) {
    NodeStyle mark;
    mark.width = SizeMode::fixed(44);
    mark.padding = {0, 2, 0, 0};
    u.node(mark, [](Ui& m) { m.icon(ICON_SHOW, 13, colors::AMBER); });
    NodeStyle texts;
    texts.width = SizeMode::fill(1);
    texts.gap = 2;
    u.node(texts, [&](Ui& t) {
      NodeStyle name;
      name.width = SizeMode::fill(1);
      name.clip = 0.0f;
      name.shrink = true;
      t.add_text_node(name, display_safe(humanize_identifier(skill.name)),
                      paragraph(colors::TEXT, 12.5f, 1.5f, 500, false));
      add_text(t, skill_detail(skill), paragraph(colors::FAINT, 11.5f, 1.5f, 400, true), SizeMode::fill(1));
    });
  });
}

void memory_tab(InspectorContext& ctx, Ui& ui) {
  App& app = ctx.app;
  const Memory& memory = ctx.memory;
  const Id node = ui.current_node().id;
  // With neither facts nor skills the tab shows only the prompt and the record button, then
  // returns.
  if (memory.facts.empty() && memory.skills.empty()) {
    note(ui,
         "Nothing yet. Tell QELT how you like things done, about your people and projects, or show it a task once: it "
         "keeps that for every thread.",
         MEMORY_NOTE);
    spacer(ui, 12);
    button_row(ui, 0, [&](Ui& r) {
      if (text_button(r, ui::child_id(node, "show-how"), ICON_SHOW, "Show it once")) show_it_once(app);
    });
    return;
  }
  for (const Fact& fact : newest_facts(memory.facts)) memory_row(ui, fact, 12.5f, false);
  if (!memory.skills.empty()) {
    spacer(ui, 14);
    for (std::size_t i = 0; i < memory.skills.size() && i < SHOWN_SKILLS; ++i) skill_row(ui, memory.skills[i]);
  }
  spacer(ui, 6);
  // Counts every fact and skill, not only the ones listed above.
  const std::size_t n = memory.facts.size() + memory.skills.size();
  button_row(ui, 2, [&](Ui& r) {
    if (text_button(r, ui::child_id(node, "memory-page"), NO_ICON, "See everything (" + std::to_string(n) + ")")) {
      // Opening the memory page clears the board and changes pages, so only one of them is set.
      app.memory_page = true;
      app.board_page = false;
      app.changes_page = false;
    }
    // Shares the "show-how" id with the empty-state button; the two are never drawn in the same
    // frame because the empty branch returns early.
    if (text_button(r, ui::child_id(node, "show-how"), ICON_SHOW, "Show it once")) show_it_once(app);
  });
}

// ---- the column ----

void tab_bar(Ui& ui, App& app, bool activity, const Memory& memory) {
  NodeStyle bar = NodeStyle::row();
  bar.width = SizeMode::fill(1);
  bar.height = SizeMode::fixed(48);
  bar.padding = {14, 0, 14, 0};
  bar.gap = 2;
  ui.node(bar, [&](Ui& b) {
    const bool run_active = app::is_run_active(*app.shared);
    for (std::uint8_t j = 0; j < 3; ++j) {
      const Id id = b.id("panel-tab", j);
      const ui::Response r = b.window->response(id);
      const bool current = j == app.inspector_tab;
      const float h = hover(b, id);
      const float u_target = current ? 1.0f : 0.0f;
      // The underline width springs between 0 and 22 DIPs as the tab becomes current or stops
      // being current.
      const float u = b.spring(ui::child_id(id, "u"), u_target, u_target, 20, 1);
      b.a11y.push_back(ui::A11yNode{std::string(TAB_LABELS[j]), std::nullopt, id, static_cast<std::uint8_t>(current),
                                    0, 1, ui::kNotToggle, ui::A11yRole::TabItem});
      NodeStyle tab;
      tab.id = id;
      tab.padding = {10, 0, 10, 0};
      tab.cross_align = ui::CrossAlign::Center;
      tab.main_align = ui::MainAlign::Center;
      tab.hit = ui::HitKind::Normal;
      tab.cursor = ui::Cursor::Hand;
      b.node(tab, [&](Ui& t) {
        NodeStyle label = NodeStyle::row();
        label.gap = 6;
        label.cross_align = ui::CrossAlign::Center;
        t.node(label, [&](Ui& l) {
          const ui::gfx::Color c = current ? colors::TEXT : mix(colors::FAINT, rgb(163, 160, 154), h);
          l.text(TAB_LABELS[j], paragraph(c, 13, 1.5f, current ? 600 : 500, false));
          if (j == 0 && activity) status_dot(l, 5, run_active);
          // The same fact-and-skill total that memory_tab shows on its "See everything" button.
          const std::size_t n = memory.facts.size() + memory.skills.size();
          if (j == 2 && n > 0)
            l.text(std::to_string(n), text_style(colors::FAINT, 10.5f, 1.5f, 400, ui::FontFamily::Mono, false));
        });
        NodeStyle line = fixed_box(22 * u, 2);
        line.position = ui::Position::absolute(0.5f, 1, 0.5f, 1);
        t.node(line, [](Ui& x) { x.paint(fill(colors::AMBER, 1)); });
      });
      // Applied after the tab is drawn, from last frame's response, so the new tab's content
      // appears in the next frame.
      if (r.clicked) app.inspector_tab = j;
    }
  });
}

}  // namespace

// Exposes the same id the column uses, so other code can address a tab's scroll area.
Id inspector_scroll_id(Id column, std::uint8_t tab) { return tab_scroll_id(column, tab); }

// Below 860 DIPs, fitting would need width − 321 ≥ 560, or width ≥ 881, which never holds; from
// 860 it needs width − 574 ≥ 560, so 1134 fits and 1133 does not.
bool inspector_fits(float width) { return width - (width >= 860 ? 253.0f : 0.0f) - PANEL_WIDTH - 1 >= 560; }

bool has_activity(App& app) {
  if (app::is_run_active(*app.shared)) return true;
  for (const procs::ProcessRow& p : procs::snapshot())
    if (p.running) return true;
  {
    std::lock_guard lock(crew::CREW_TABLE.mutex);
    for (const crew::CrewEntry& e : crew::CREW_TABLE.rows)
      if (e.state == crew::CrewState::Running) return true;
  }
  {
    std::lock_guard lock(computer::LAST_SHOT.lock);
    if (computer::LAST_SHOT.shot) return true;
  }
  return !app.current_captures().empty();
}

void App::inspector_column(Ui& ui) {
  NodeStyle column;
  column.width = SizeMode::fixed(PANEL_WIDTH);
  column.height = SizeMode::fill(1);
  column.cross_align = ui::CrossAlign::Stretch;
  ui.node(column, [&](Ui& c) {
    c.paint(fill(colors::RAIL, 0));
    // The memory file is read on every frame that draws the column; the same copy feeds the tab
    // bar's count and the Memory tab.
    const Memory memory = memory::load_memory();
    // Computed once and shared by the tab bar's dot and the "Now" content, so both agree within a
    // frame.
    const bool activity = has_activity(*this);
    tab_bar(c, *this, activity, memory);
    hairline(c);
    const Id scroll = tab_scroll_id(c.current_node().id, inspector_tab);
    // The wheel is routed to this tab's scroll id before the scroll node is declared; the
    // scrollbar is drawn last, above the content.
    ui::wheel_delta(c, scroll);
    NodeStyle area;
    area.id = scroll;
    area.clip = 0.0f;
    area.width = SizeMode::fill(1);
    area.height = SizeMode::fill(1);
    area.padding = {22, 22, 22, 24};
    area.scroll = true;
    area.cross_align = ui::CrossAlign::Stretch;
    c.node(area, [&](Ui& s) {
      InspectorContext ctx{*this, activity, memory, scroll};
      inspector_view(ctx, s);
      ui::scrollbar(s, scroll);
    });
  });
}

void App::inspector_view(InspectorContext& ctx, Ui& ui) {
  switch (ctx.app.inspector_tab) {
    case 0: now_tab(ctx, ui); break;
    case 1: own_tab(ctx, ui); break;
    default: memory_tab(ctx, ui); break;
  }
}

void show_it_once(App& app) {
  // When the recorder calls the callback, it moves the composer's text into show_how_label and
  // leaves the composer empty; `app` is captured by reference, so it must outlive the recording.
  recorder::start_recording(*app.shared, [&app] { app.show_how_label = std::exchange(app.composer_text, {}); });
}

}  // namespace qelt::app
