/*
 * Draws an open popup menu above the whole view and reports the chosen item. Each frame,
 * popup_menu reads last frame's Responses of a full-window catcher and of every item row. It moves
 * a local copy of the highlight with the keyboard, then with hover. It builds the catcher and an
 * absolutely placed panel in an overlay, and writes the highlight back to widget memory. An
 * opening spring drives the panel's slide, scale and opacity. It is forced back to 0 whenever the
 * menu is closed, so every opening animates from the start.
 */
#include "toolkit/widgets/popup_menu.h"

#include <algorithm>
#include <vector>

#include "toolkit/ui/ui.h"
#include "toolkit/ui/window_state.h"
#include "toolkit/widgets/dark_glass.h"

namespace qelt::ui {
namespace {

// The two looks of the menu; `row` is the fixed item height, and popup_menu also uses it to
// estimate the panel height before layout.
struct MenuStyle {
  float width;
  float row;
  float padding;
  float slide;  // vertical offset at the start of the opening
  bool scales;  // grows from 0.97 while opening
  cmd::Shadow shadow;
  gfx::Color highlight;
  float highlight_radius;
  gfx::Color label_highlighted;
  gfx::Color label;
  gfx::Color label_disabled;
  gfx::Color separator;
  float icon;
};

constexpr gfx::Color kDangerHighlight{0.933f, 0.463f, 0.525f, 0.12f};
constexpr gfx::Color kDangerLabel{0.933f, 0.463f, 0.525f, 1};
constexpr gfx::Color kHint{0.431f, 0.431f, 0.471f, 1};

const MenuStyle kRegular{236, 32, 6, -6, true, cmd::Shadow{{0, 0, 0, 0.7f}, 0, 18, 50, -10},
                         {1, 1, 1, 0.08f}, 9, {0.929f, 0.929f, 0.937f, 1}, {0.755f, 0.755f, 0.777f, 1},
                         {0.431f, 0.431f, 0.471f, 0.6f}, {1, 1, 1, 0.08f}, 15};
const MenuStyle kCompact{220, 30, 4, -3, false, cmd::Shadow{{0, 0, 0, 0.65f}, 0, 12, 32, -6},
                         {0.106f, 0.106f, 0.129f, 1}, 6, {0.953f, 0.945f, 0.925f, 1},
                         {0.639f, 0.627f, 0.604f, 1}, {0.459f, 0.447f, 0.424f, 0.6f},
                         {0.953f, 0.945f, 0.925f, 0.08f}, 14};

constexpr Modifiers kPlain{};

// The first enabled index after `from` (wrapping), or the first enabled one without a highlight.
std::optional<std::size_t> next_enabled(const std::vector<std::size_t>& enabled, const PopupHighlight& hl) {
  // `enabled` is in ascending index order, so the first index above the highlight is the next one.
  // Example: enabled {0, 2, 5}: highlight 2 gives 5, highlight 5 wraps to 0, and no highlight
  // gives 0.
  if (enabled.empty()) return std::nullopt;
  if (hl.has) {
    for (std::size_t i : enabled)
      if (i > hl.index) return i;
  }
  return enabled.front();
}

std::optional<std::size_t> previous_enabled(const std::vector<std::size_t>& enabled, const PopupHighlight& hl) {
  // The mirror of next_enabled, scanning backwards. Example: enabled {0, 2, 5}: highlight 2 gives
  // 0, highlight 0 wraps to 5, and no highlight gives 5.
  if (enabled.empty()) return std::nullopt;
  if (hl.has) {
    for (auto it = enabled.rbegin(); it != enabled.rend(); ++it)
      if (*it < hl.index) return *it;
  }
  return enabled.back();
}

// Arrow keys move the highlight over the enabled items; Enter chooses the highlight when it names
// an enabled item of this list.
std::optional<std::size_t> keyboard(Ui& ui, std::span<const PopupItem> items, PopupHighlight& hl) {
  // Collected in index order, which next_enabled and previous_enabled rely on.
  std::vector<std::size_t> enabled;
  for (std::size_t i = 0; i < items.size(); ++i)
    if (items[i].enabled) enabled.push_back(i);
  // A list with no enabled items yields none, and the highlight is then left untouched.
  auto set = [&](std::optional<std::size_t> i) {
    if (!i) return;
    hl.has = 1;
    hl.index = *i;
  };
  // Down and Up can both be taken in one frame; Up then steps back from where Down left the
  // highlight.
  if (ui.take_key(KeyKind::Down, 0, kPlain)) set(next_enabled(enabled, hl));
  if (ui.take_key(KeyKind::Up, 0, kPlain)) set(previous_enabled(enabled, hl));
  // The stored highlight can name an item that has since been disabled, so enabledness is checked
  // again here.
  if (ui.take_key(KeyKind::Enter, 0, kPlain) && hl.has && hl.index < items.size() && items[hl.index].enabled) {
    return static_cast<std::size_t>(hl.index);
  }
  return std::nullopt;
}

// A 9-DIP band holding a centred 1-DIP line, inset 10 DIPs on each side. The 9 matches the
// per-separator height that popup_menu adds into its estimate.
void separator(Ui& ui, const MenuStyle& st) {
  NodeStyle band;
  band.width = SizeMode::fill(1);
  band.height = SizeMode::fixed(9);
  band.padding = {10, 0, 10, 0};
  band.main_align = MainAlign::Center;
  ui.node(band, [&](Ui& u) {
    NodeStyle line;
    line.width = SizeMode::fill(1);
    line.height = SizeMode::fixed(1);
    u.node(line, [&](Ui& l) { l.paint(cmd::FillRect{gfx::solid(st.separator), 0, 0}); });
  });
}

// The row carries the item's id so that next frame's Response for popup_item_id reports its hover
// and clicks. Disabled rows get HitKind::None. Disabled colouring wins over the highlight, and
// `danger` only changes the highlighted colours.
void item_row(Ui& ui, Id id, const PopupItem& item, bool highlighted, const MenuStyle& st) {
  NodeStyle row = NodeStyle::row();
  row.id = id;
  row.width = SizeMode::fill(1);
  row.height = SizeMode::fixed(st.row);
  row.padding = {10, 0, 10, 0};
  row.cross_align = CrossAlign::Center;
  row.gap = 10;
  row.hit = item.enabled ? HitKind::Normal : HitKind::None;
  row.cursor = item.enabled ? Cursor::Hand : Cursor::None;
  const gfx::Color color = !item.enabled ? st.label_disabled
                           : highlighted ? (item.danger ? kDangerLabel : st.label_highlighted)
                                         : st.label;
  ui.node(row, [&](Ui& r) {
    if (highlighted) {
      r.paint(cmd::FillRect{gfx::solid(item.danger ? kDangerHighlight : st.highlight), st.highlight_radius, 0});
    }
    if (item.icon != kNoIcon) r.icon(item.icon, st.icon, color);
    TextStyle label;
    label.color = color;
    label.size = 13;
    label.line_height = 1.5f;
    label.weight = 400;
    label.family = FontFamily::Sans;
    NodeStyle text;
    text.shrink = true;
    text.width = SizeMode::fill(1);
    r.add_text_node(text, item.label, label);
    if (item.hint) {
      TextStyle hint = label;
      hint.family = FontFamily::Mono;
      hint.size = 10.5f;
      hint.color = kHint;
      NodeStyle h;
      h.shrink = true;
      r.add_text_node(h, *item.hint, hint);
    }
  });
}

}  // namespace

// Depends only on the menu id and the index, so a row of one frame and the same row of the next
// share an identifier.
Id popup_item_id(Id menu, std::size_t index) { return keyed_child_id(menu, "item", index); }

std::optional<std::size_t> popup_menu(Ui& ui, Id id, PopupState& state, std::span<const PopupItem> items,
                                      bool compact) {
  // A closed menu draws nothing and takes no input; resting the spring at 0 makes the next opening
  // start from the closed pose.
  const Id open_id = child_id(id, "open");
  if (state.open != 1) {
    ui.set_spring(open_id, 0);
    return std::nullopt;
  }
  const MenuStyle& st = compact ? kCompact : kRegular;
  const float open = ui.spring(open_id, 0, 1, 14, 0.82f);

  std::size_t separators = 0;
  for (const PopupItem& item : items) separators += item.separator_before;
  // Example, regular style with 5 items and 1 separator: 9 + 32·5 + 12 = 181 DIPs. This estimate
  // only decides whether the panel fits below the point.
  const float h = 9.0f * static_cast<float>(separators) + st.row * static_cast<float>(items.size()) + 12;

  WindowState& window = *ui.window;
  const Id catch_id = child_id(id, "catch");
  // The catcher lies under the panel, and the panel is a blocker, so a press that reaches the
  // catcher landed outside the panel.
  const Response caught = window.response(catch_id);
  const bool catch_pressed = caught.press_started || caught.secondary_clicked;

  const Id hl_id = child_id(id, "hl");
  // Copied out so the whole frame edits a local; it is stored again only at the end. The Escape
  // return below skips that store.
  PopupHighlight hl = window.widget_memory<PopupHighlight>(hl_id);

  // Checked before the arrows and Enter, so Escape wins when several keys arrive in one frame.
  if (ui.take_key(KeyKind::Escape, 0, kPlain)) {
    state.open = 0;
    return std::nullopt;
  }
  // The list may have changed since the highlight was set: one past its end is dropped.
  if (hl.has && hl.index >= items.size()) hl = PopupHighlight{};
  std::optional<std::size_t> choice = keyboard(ui, items, hl);

  ui.overlay([&](Ui& o) {
    NodeStyle catcher;
    catcher.id = catch_id;
    catcher.width = SizeMode::fill(1);
    catcher.height = SizeMode::fill(1);
    catcher.hit = HitKind::Normal;
    catcher.cursor = Cursor::None;
    o.add_node(catcher);

    const float vw = o.viewport[0], vh = o.viewport[1];
    // Keeps the panel 8 DIPs inside the right edge; when the window is too narrow, the 8-DIP left
    // margin wins.
    const float x = std::max(std::min(state.x, vw - st.width - 8), 8.0f);
    // Flips above the point when the panel would pass 8 DIPs short of the bottom. Example: vh 600,
    // y 500, h 181: 681 > 592, so the top is max(319, 8) = 319.
    float y = state.y + h <= vh - 8 ? state.y : std::max(state.y - h, 8.0f);
    y += st.slide * (1 - open);

    NodeStyle panel;
    panel.position = Position::absolute(0, 0, 0, 0, x, y);
    panel.width = SizeMode::fixed(st.width);
    panel.height = SizeMode::content();
    panel.padding = {st.padding, st.padding, st.padding, st.padding};
    panel.direction = Direction::Column;
    panel.cross_align = CrossAlign::Stretch;
    // The regular panel grows from 0.97 to 1 and slides down from 6 DIPs above as `open` rises.
    // Opacity is kept at 1 at most.
    panel.scale = st.scales ? 0.97f + 0.03f * open : 1.0f;
    panel.opacity = std::min(open, 1.0f);
    panel.hit = HitKind::Blocker;
    o.node(panel, [&](Ui& p) {
      p.paint(st.shadow);
      if (compact) {
        p.paint(cmd::FillRect{gfx::Solid{20 / 255.0f, 20 / 255.0f, 24 / 255.0f, 1}, 10, 0});
        p.paint_over(cmd::StrokeRect{gfx::Solid{0.953f, 0.945f, 0.925f, 0.15f}, 10, 1, 0.5f});
      } else {
        p.paint(cmd::Glass{dark_glass(14, 12)});
      }
      for (std::size_t i = 0; i < items.size(); ++i) {
        const PopupItem& item = items[i];
        if (i > 0 && item.separator_before) separator(p, st);
        const Id item_id = popup_item_id(id, i);
        p.a11y.push_back(A11yNode{item.label, std::nullopt, item_id, 0, 0, item.enabled, kNotToggle,
                                  A11yRole::MenuItem});
        const Response r = window.response(item_id);
        // Runs after the keyboard step, so pointer hover overrides an arrow key of the same frame,
        // and a click overrides an Enter choice.
        if (item.enabled && r.hovered) hl = PopupHighlight{1, i};
        if (item.enabled && r.clicked) choice = i;
        item_row(p, item_id, item, item.enabled && hl.has && hl.index == i, st);
      }
    });
  });

  // A choice or an outside press closes the menu and clears the highlight, so the next opening
  // starts with none.
  if (choice || catch_pressed) {
    state.open = 0;
    hl.has = 0;
  }
  window.widget_memory<PopupHighlight>(hl_id) = hl;
  return choice;
}

}  // namespace qelt::ui
