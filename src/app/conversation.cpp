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

// One top-level unit of the full view: the run [start, end) or the single item start.
struct Block {
  std::size_t start = 0, end = 0;
  bool run = false;
};

// What decides a block's layout besides its items and the column's width: for a single item
// whether it is the first, has the live dot, has the copy button; for a run whether it is live
// and open, and which of its shown rows are open.
struct BlockState {
  std::uint8_t flags = 0;
  std::vector<std::uint8_t> rows_open;
  bool operator==(const BlockState&) const = default;
};

}  // namespace

// The laid-out sizes of the full view's blocks, from the frames they were last built in full.
struct ConversationCache {
  struct Entry {
    std::size_t start = 0, end = 0;
    BlockState state;
    Items items;                      // held, so that an item changed since is another value
    std::size_t nodes = 0;            // its top-level nodes
    std::vector<ui::KeptSize> sizes;  // theirs, once laid out
  };
  std::string thread;
  std::uint64_t width_key = 0;
  std::optional<float> width;  // the column's width the sizes were laid out at
  std::vector<Entry> blocks;   // by block order
};

namespace {

// DIPs beyond what the area can show within which blocks are still built in full.
constexpr float kBuildMargin = 200;

// The key of a block's top-level node `node` in WindowState::kept_sizes.
ui::Id size_key(const std::string& thread, std::size_t start, std::size_t node) {
  return ui::keyed_child_id(item_id("size", thread, start), "node", node);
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

  std::optional<std::size_t> find_last_reply() const {
    for (std::size_t i = items.size(); i-- > 0;)
      if (std::holds_alternative<item::Text>(*items[i])) return i;
    return std::nullopt;
  }

  // The full view's top-level units in order: runs of work and single items.
  std::vector<Block> blocks() const {
    std::vector<Block> out;
    const std::size_t n = items.size();
    for (std::size_t i = 0; i < n;) {
      if (is_run_item(*items[i])) {
        std::size_t e = i + 1;
        while (e < n && is_run_item(*items[e])) ++e;
        out.push_back({i, e, true});
        i = e;
      } else {
        out.push_back({i, i + 1, false});
        ++i;
      }
    }
    return out;
  }

  void draw(const Block& b) {
    if (b.run) run_summary(app, ui, thread, b.start, b.end, items, items.size(), b.end == items.size() && running);
    else single(b.start);
  }

  bool copy_shown(std::size_t i) const { return last_reply == i && nothing_answers_after(i) && !compact && !running; }

  // Whatever besides its items and the column's width decides how a block is laid out.
  BlockState state_of(const Block& b) const {
    BlockState s;
    const std::size_t n = items.size();
    if (!b.run) {
      s.flags = static_cast<std::uint8_t>((b.start == 0 ? 1 : 0) | (b.start + 1 == n && running ? 2 : 0) |
                                          (copy_shown(b.start) ? 4 : 0));
      return s;
    }
    const bool live = b.end == n && running;
    const bool open = app.expanded_rows.contains({thread, b.start + RUN_KEY_OFFSET}) || app.summaries_open || live;
    s.flags = static_cast<std::uint8_t>((live ? 1 : 0) | (open ? 2 : 0));
    if (open)
      for (std::size_t j = run_first_shown(b.start, b.end, live); j < b.end; ++j)
        s.rows_open.push_back(app.expanded_rows.contains({thread, j}) ? 1 : 0);
    return s;
  }

  // Whether this frame's click lands on one of the block's controls: the block is then built, so
  // that the click acts even when the area moved the block away in the same frame.
  bool clicked_in(const Block& b) const {
    const std::optional<ui::Id>& clicked = ui.window->clicked;
    if (!clicked) return false;
    if (!b.run) return *clicked == item_id("copy", thread, b.start);
    if (*clicked == item_id("run", thread, b.start)) return true;
    for (std::size_t j = b.start; j < b.end; ++j)
      if (*clicked == item_id("tool", thread, j) || *clicked == item_id("think", thread, j)) return true;
    return false;
  }

  // Whether a block's size may be kept: not while it is still written to, nor with a live crew panel.
  bool keepable(const Block& b) const {
    if (running && b.end == items.size()) return false;
    for (std::size_t j = b.start; j < b.end; ++j)
      if (const auto* t = std::get_if<item::Tool>(&*items[j]);
          t && t->name == "delegate" && t->status == ToolStatus::Running)
        return false;
    return true;
  }

  // What a block built in full does besides its nodes, for a block that keeps only its size: its
  // springs go on, and the copy button stays known to accessibility.
  void keep_alive(const Block& b, const BlockState& s) {
    if (!b.run) {
      const float a = ui.spring(item_id("arrive", thread, b.start), 0, 1, 20, 1);
      if (a < 0.999f) ui.repaint_after_at_most(0);
      if (s.flags & 4) {
        const ui::Id copy = item_id("copy", thread, b.start);
        ui::A11yNode node;
        node.name = "Copy";
        node.id = copy;
        node.role = ui::A11yRole::Button;
        ui.a11y.push_back(std::move(node));
        (void)hover(ui, copy);
      }
      return;
    }
    (void)hover(ui, item_id("run", thread, b.start));
    (void)ui.spring(item_id("arrive-run", thread, b.start), 0, 1, 20, 1);
    if (!(s.flags & 2)) return;
    for (std::size_t j = run_first_shown(b.start, b.end, (s.flags & 1) != 0); j < b.end; ++j)
      if (std::holds_alternative<item::Tool>(*items[j])) (void)hover(ui, item_id("tool", thread, j));
  }

  void run() {
    const std::size_t n = items.size();
    last_reply = find_last_reply();
    if (!compact) {
      for (const Block& b : blocks()) draw(b);
      return;
    }
    std::size_t i = 0;
    for (std::size_t j = n; j-- > 0;)
      if (std::holds_alternative<item::User>(*items[j])) {
        i = j;
        break;
      }
    while (i < n) {
      const Item& item = *items[i];
      if (std::holds_alternative<item::Tool>(item)) {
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

  void run_windowed(ConversationCache& cache, const ConversationWindow& window);
};

void Walk::run_windowed(ConversationCache& cache, const ConversationWindow& window) {
  last_reply = find_last_reply();
  const std::vector<Block> list = blocks();
  if (cache.thread != thread || cache.width_key != window.width_key) cache = ConversationCache{thread, window.width_key};
  cache.blocks.resize(std::min(cache.blocks.size(), list.size()));

  // Last frame's layout of the blocks built in full then.
  for (ConversationCache::Entry& e : cache.blocks) {
    if (!e.sizes.empty() || e.nodes == 0) continue;
    for (std::size_t k = 0; k < e.nodes; ++k) {
      const auto found = ui.window->kept_sizes.find(size_key(thread, e.start, k));
      if (found == ui.window->kept_sizes.end()) break;
      e.sizes.push_back(found->second);
    }
    if (e.sizes.size() != e.nodes) {
      e.nodes = 0;
      e.sizes.clear();
      continue;
    }
    // Every block stretches across the column; another width than the sizes were taken at
    // means the width key missed a change: nothing kept is trusted.
    for (const ui::KeptSize& size : e.sizes) {
      if (!cache.width) cache.width = size.w;
      if (size.w != *cache.width) {
        cache = ConversationCache{thread, window.width_key};
        break;
      }
    }
    if (cache.blocks.empty()) break;
  }

  // Which blocks keep only their size: known, unchanged and away from anything the area can
  // show this frame. The offset can still fall to what the content allows (never below what the
  // known sizes give), and the area is never taller than the window. A dragged thumb moves the
  // offset after this build: then everything is built.
  const auto scroll = ui.window->scrolls.find(window.area);
  const bool dragged = ui.window->response(ui::child_id(window.area, "bar")).pressed;
  std::vector<BlockState> states(list.size());
  std::vector<std::uint8_t> sized(list.size(), 0);
  std::vector<float> top(list.size(), 0), span(list.size(), 0);
  float known = 0;
  std::size_t unknown_from = list.size();
  for (std::size_t k = 0; k < list.size(); ++k) {
    states[k] = state_of(list[k]);
    if (k >= cache.blocks.size() || dragged || scroll == ui.window->scrolls.end()) continue;
    const ConversationCache::Entry& e = cache.blocks[k];
    bool same = e.nodes > 0 && e.sizes.size() == e.nodes && e.start == list[k].start && e.end == list[k].end &&
                e.state == states[k] && keepable(list[k]);
    for (std::size_t j = 0; same && j < e.items.size(); ++j) same = e.items[j].shares_with(items[e.start + j]);
    if (!same || clicked_in(list[k])) continue;
    sized[k] = 1;
    float s = 0;
    for (const ui::KeptSize& size : e.sizes) s += size.h;
    span[k] = s + window.gap * static_cast<float>(e.sizes.size() - 1);
  }
  float y = 0;
  for (std::size_t k = 0; k < list.size(); ++k) {
    if (!sized[k] && unknown_from == list.size()) unknown_from = k;
    top[k] = y;
    if (sized[k]) y += span[k] + window.gap;
  }
  known = window.top + y;
  float lo = 0, hi = 0;
  if (scroll != ui.window->scrolls.end()) {
    const float offset = scroll->second.offset;
    const float high = ui.viewport[1];
    lo = std::min(offset, known - high) - window.top - kBuildMargin;
    hi = offset + high - window.top + kBuildMargin;
  }

  std::vector<ConversationCache::Entry> next(list.size());
  for (std::size_t k = 0; k < list.size(); ++k) {
    const Block& b = list[k];
    const bool away = sized[k] && k < unknown_from && (top[k] + span[k] < lo || top[k] > hi);
    if (away) {
      keep_alive(b, states[k]);
      for (const ui::KeptSize& size : cache.blocks[k].sizes) {
        NodeStyle spacer;
        spacer.height = SizeMode::fixed(size.h);
        spacer.min_width = size.intrinsic_w;
        ui.add_node(spacer);
      }
      next[k] = std::move(cache.blocks[k]);
      continue;
    }
    const std::size_t before = ui.current_node().children.size();
    draw(b);
    const std::vector<ui::NodeIndex>& children = ui.current_node().children;
    ConversationCache::Entry& e = next[k];
    e.start = b.start;
    e.end = b.end;
    e.nodes = children.size() - before;
    if (!keepable(b)) {
      e.nodes = 0;
      continue;
    }
    e.state = std::move(states[k]);
    e.items.assign(items.begin() + static_cast<std::ptrdiff_t>(b.start),
                   items.begin() + static_cast<std::ptrdiff_t>(b.end));
    for (std::size_t j = 0; j < e.nodes; ++j) ui.keep_size(children[before + j], size_key(thread, b.start, j));
  }
  cache.blocks = std::move(next);
}

}  // namespace

void App::conversation_view(Ui& ui, bool compact, const ConversationWindow* window) {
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
  Walk walk{*this, ui, thread, items, compact, running, std::nullopt};
  if (!window || compact) return walk.run();
  if (!conversation_cache) conversation_cache = std::make_shared<ConversationCache>();
  walk.run_windowed(*conversation_cache, *window);
}

std::vector<Capture> App::current_captures() {
  if (!current_thread) return {};
  std::lock_guard lock(shared->mutex);
  const Thread* thread = shared->find_thread(*current_thread);
  return thread ? thread->captures : std::vector<Capture>{};
}

}  // namespace qelt::app
