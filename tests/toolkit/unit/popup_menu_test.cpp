// Popup menus driven through the frame driver: placement, keys, pointer, styles, and choices
// after the item list changed.
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "toolkit/ui/layout.h"
#include "toolkit/widgets/popup_menu.h"
#include "widget_harness.h"

namespace qelt::ui {
namespace {

// The menu's highlight, catch rectangle and open spring are looked up as child_id(kMenu, ...) of
// this id.
constexpr Id kMenu = 0x3e40;
constexpr Id kBelow = 0xbe10;

PopupItem item(std::string label, bool enabled = true) {
  PopupItem i;
  i.label = std::move(label);
  i.enabled = enabled;
  return i;
}

// Each label takes the vector's size before its push, so "Item n" is always at index n.
std::vector<PopupItem> items_of(std::initializer_list<bool> enabled) {
  std::vector<PopupItem> out;
  for (bool e : enabled) out.push_back(item("Item " + std::to_string(out.size()), e));
  return out;
}

// A window whose whole viewport is a button (counting its clicks) with one menu above it.
struct MenuWindow {
  // w is the last member, so items, compact and the counters the view reads are already
  // constructed when the body's first frame runs the view with the menu closed.
  explicit MenuWindow(std::vector<PopupItem> list, bool compact_style = false, std::array<std::uint32_t, 2> size = {400, 300})
      : items(std::move(list)), compact(compact_style), w([this](Ui& ui) { view(ui); }, size) {
    w.frame();
  }

  // The button is added before the menu, so the menu lies over it; a click counted here means a
  // press got past the menu.
  void view(Ui& ui) {
    NodeStyle button;
    button.id = kBelow;
    button.width = SizeMode::fill(1);
    button.height = SizeMode::fill(1);
    button.hit = HitKind::Normal;
    ui.add_node(button);
    if (ui.window->response(kBelow).clicked) ++below_clicks;
    // popup_menu returns the index of a chosen item, at most one per frame, and writes back to
    // state when it closes.
    if (auto c = popup_menu(ui, kMenu, state, items, compact)) chosen.push_back(*c);
    // Runs after the menu, so only unmodified arrows the menu left unclaimed reach keys_left.
    for (KeyKind k : {KeyKind::Up, KeyKind::Down})
      if (ui.take_key(k, 0, {})) ++keys_left;
  }

  // Setting open to 1 with the anchor opens the menu; the frames let its open spring advance, and
  // the tests that measure the panel use the default 40.
  void open(float x, float y, int settle = 40) {
    state = PopupState{1, x, y};
    w.frames(settle);
  }
  // The key is queued first and handled in the single frame that follows.
  void press_key(KeyKind k) {
    w.key(k);
    w.frame();
  }
  // The highlight is widget memory, so it outlives a closed menu and a changed item list.
  PopupHighlight highlight() { return w.state.widget_memory<PopupHighlight>(child_id(kMenu, "hl")); }
  std::optional<std::size_t> highlighted() {
    PopupHighlight h = highlight();
    if (!h.has) return std::nullopt;
    return static_cast<std::size_t>(h.index);
  }
  // The panel as painted: the regular style's glass, the compact style's filled box.
  std::optional<gfx::Rect> panel() {
    for (const gfx::Call& c : w.calls()) {
      if (!compact && c.kind == gfx::CallKind::Glass) return c.rect;
      if (compact && c.kind == gfx::CallKind::FillRect && c.radius == 10) return c.rect;
    }
    return std::nullopt;
  }
  // value() throws std::bad_optional_access if the row had no rectangle in the last frame.
  gfx::Rect row(std::size_t i) { return w.rect(popup_item_id(kMenu, i)).value(); }

  // Read anew on every frame, so a test may replace or edit the list between frames.
  std::vector<PopupItem> items;
  bool compact;
  PopupState state;
  std::vector<std::size_t> chosen;
  int below_clicks = 0;
  int keys_left = 0;
  testing::WidgetWindow w;
};

// Regular height is rows × 32 + 2 × 6, e.g. 3 rows give 108 and 8 rows 268; compact 3 rows give 3
// × 30 + 2 × 4 = 98.
TEST(PopupMenu, Placement) {
  struct Case {
    const char* what;
    bool compact;
    std::size_t count;
    bool first_separator;
    float ax, ay;
    gfx::Rect expected;
  };
  // 400 x 300 window; regular: 236 wide, rows 32, padding 6; compact: 220, 30, 4.
  const Case cases[] = {
      {"at its anchor", false, 3, false, 20, 20, {20, 20, 236, 108}},
      {"pushed left from the right edge", false, 3, false, 300, 20, {156, 20, 236, 108}},
      {"kept off the left edge", false, 3, false, -40, 20, {8, 20, 236, 108}},
      {"upwards near the bottom", false, 3, false, 20, 250, {20, 142, 236, 108}},
      {"upwards but not above 8", false, 8, false, 20, 60, {20, 8, 236, 268}},
      {"the first item's separator counts", false, 3, true, 20, 180, {20, 63, 236, 108}},
      {"without it the menu fits below", false, 3, false, 20, 180, {20, 180, 236, 108}},
      {"compact near the right edge", true, 3, false, 390, 20, {172, 20, 220, 98}},
      {"compact upwards", true, 3, false, 20, 250, {20, 148, 220, 98}},
  };
  // Traces: 300 + 236 overruns 400, so x = 400 - 8 - 236 = 156 (compact 400 - 8 - 220 = 172); 250
  // + 108 overruns, so y = 250 - 108 = 142; a separator before the first item adds 9, so 180 + 117
  // = 297 does not fit and y = 180 - 117 = 63, while 180 + 108 = 288 does.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<PopupItem> list = items_of({true, true, true, true, true, true, true, true});
    // Cut down from eight enabled items so each case can pick its row count.
    list.resize(c.count);
    list[0].separator_before = c.first_separator;
    MenuWindow m(list, c.compact);
    m.open(c.ax, c.ay);
    auto panel = m.panel();
    ASSERT_TRUE(panel.has_value());
    EXPECT_NEAR(panel->x, c.expected.x, 0.01);
    EXPECT_NEAR(panel->y, c.expected.y, 0.01);
    EXPECT_NEAR(panel->w, c.expected.w, 0.01);
    EXPECT_NEAR(panel->h, c.expected.h, 0.01);
  }
}

// With no highlight Down lands on the first enabled item and Up on the last; moves skip 1 and 4
// and wrap, e.g. Down ×4 goes 0, 2, 3, then back to 0, and Down then Up wraps from 0 to 3.
TEST(PopupMenu, ArrowKeysSkipDisabledItemsAndWrap) {
  struct Case {
    std::vector<KeyKind> keys;
    std::optional<std::size_t> expected;
  };
  using K = KeyKind;
  // Items 0, 2 and 3 are enabled; 1 and 4 are not.
  const Case cases[] = {
      {{K::Down}, 0},
      {{K::Up}, 3},
      {{K::Down, K::Down}, 2},
      {{K::Down, K::Down, K::Down}, 3},
      {{K::Down, K::Down, K::Down, K::Down}, 0},
      {{K::Up, K::Up}, 2},
      {{K::Up, K::Up, K::Up}, 0},
      {{K::Up, K::Up, K::Up, K::Up}, 3},
      {{K::Down, K::Up}, 3},
  };
  for (const Case& c : cases) {
    // A fresh window per case, so each key sequence starts with no highlight.
    MenuWindow m(items_of({true, false, true, true, false}));
    m.open(20, 20);
    for (KeyKind k : c.keys) m.press_key(k);
    EXPECT_EQ(m.highlighted(), c.expected) << c.keys.size() << " keys";
    EXPECT_EQ(m.keys_left, 0) << "the menu takes its arrow keys";
  }

  // Modified arrows are not the menu's.
  MenuWindow m(items_of({true, true}));
  m.open(20, 20);
  // With one modifier set the Down key is not the menu's, so no highlight appears.
  m.w.key(KeyKind::Down, Modifiers{0, 1, 0});
  m.w.frame();
  EXPECT_EQ(m.highlighted(), std::nullopt);
}

TEST(PopupMenu, EnterChoosesTheHighlightAndEscapeClosesKeepingIt) {
  MenuWindow m(items_of({true, true, true}));
  m.open(20, 20);
  // Enter with nothing highlighted neither chooses nor closes.
  m.press_key(KeyKind::Enter);
  EXPECT_TRUE(m.chosen.empty()) << "Enter without a highlight";
  EXPECT_EQ(m.state.open, 1u);

  m.press_key(KeyKind::Down);
  m.press_key(KeyKind::Down);
  // Two Downs highlight item 1 before Escape closes the menu.
  m.press_key(KeyKind::Escape);
  EXPECT_EQ(m.state.open, 0u);
  EXPECT_FALSE(m.panel().has_value()) << "nothing drawn in the Escape frame";
  // The catch rectangle is gone too, so the closed menu no longer blocks presses.
  EXPECT_FALSE(m.w.rect(child_id(kMenu, "catch")).has_value());
  EXPECT_EQ(m.highlighted(), 1u) << "an Escape close keeps the highlight";

  // Reopening finds item 1 still highlighted, so Enter chooses it.
  m.open(20, 20);
  m.press_key(KeyKind::Enter);
  EXPECT_EQ(m.chosen, std::vector<std::size_t>{1});
  EXPECT_EQ(m.state.open, 0u);
  EXPECT_EQ(m.highlighted(), std::nullopt) << "a choice clears the highlight";
}

// The arrows find no enabled item, so the highlight stays empty, yet keys_left shows they are
// still consumed; only Escape closes.
TEST(PopupMenu, AllDisabledMenuTakesArrowsAndClosesAsUsual) {
  MenuWindow m(items_of({false, false}));
  m.open(20, 20);
  ASSERT_TRUE(m.panel().has_value());
  for (KeyKind k : {KeyKind::Down, KeyKind::Up, KeyKind::Enter}) m.press_key(k);
  EXPECT_EQ(m.keys_left, 0);
  EXPECT_EQ(m.highlighted(), std::nullopt);
  EXPECT_TRUE(m.chosen.empty());
  EXPECT_EQ(m.state.open, 1u);
  m.press_key(KeyKind::Escape);
  EXPECT_EQ(m.state.open, 0u);
}

TEST(PopupMenu, ClickBeatsEnterOfTheSameFrame) {
  MenuWindow m(items_of({true, true, true}));
  m.open(20, 20);
  m.press_key(KeyKind::Down);
  ASSERT_EQ(m.highlighted(), 0u);
  // Row 2 differs from the highlighted row 0, so the result shows which input won.
  const auto [x, y] = testing::centre(m.row(2));
  m.w.click(x, y);
  m.w.key(KeyKind::Enter);
  m.w.frame();
  // The click on row 2 is chosen, not Enter's row 0, and the button beneath gets nothing.
  EXPECT_EQ(m.chosen, std::vector<std::size_t>{2});
  EXPECT_EQ(m.below_clicks, 0);
}

TEST(PopupMenu, HoverMovesTheHighlightOnlyToEnabledItems) {
  MenuWindow m(items_of({true, false, true}));
  m.open(20, 20);
  auto [x2, y2] = testing::centre(m.row(2));
  m.w.move(x2, y2);
  m.w.frames(2);
  EXPECT_EQ(m.highlighted(), 2u);
  // The disabled row has no hit rectangle of its own: the panel's blocker is under the pointer.
  const gfx::Rect disabled = m.row(1);
  m.w.move(disabled.x + 20, disabled.y + disabled.h / 2);
  m.w.frames(2);
  EXPECT_EQ(m.highlighted(), 2u);
  // A press on a disabled row neither chooses nor closes.
  m.w.click(disabled.x + 20, disabled.y + disabled.h / 2);
  m.w.frames(2);
  EXPECT_TRUE(m.chosen.empty());
  EXPECT_EQ(m.state.open, 1u);
}

TEST(PopupMenu, PressesOutsideCloseWithoutReachingTheButtonBeneath) {
  for (std::uint8_t button : {kButtonLeft, kButtonRight}) {
    MenuWindow m(items_of({true, true}));
    m.open(20, 20);
    // (380, 280) is outside the panel, which spans x 20-256 and y 20-96 for two regular rows.
    m.w.click(380, 280, button);
    m.w.frames(3);
    EXPECT_EQ(m.state.open, 0u) << int(button);
    EXPECT_EQ(m.below_clicks, 0) << int(button);
    EXPECT_TRUE(m.chosen.empty());
    // Closed, the button takes clicks again.
    m.w.click(380, 280);
    m.w.frames(2);
    EXPECT_EQ(m.below_clicks, 1);
  }

  // A press that starts outside closes the menu at once, before its release.
  MenuWindow m(items_of({true, true}));
  m.open(20, 20);
  m.w.down(380, 280);
  m.w.frames(2);
  EXPECT_EQ(m.state.open, 0u);
  // The release lands on the button after the menu has closed, yet the button counts no click, its
  // press having gone to the menu.
  m.w.up(380, 280);
  m.w.frames(2);
  EXPECT_EQ(m.below_clicks, 0);
}

TEST(PopupMenu, PressesOnPaddingAndSeparatorsDoNothing) {
  std::vector<PopupItem> list = items_of({true, true});
  list[1].separator_before = true;
  MenuWindow m(list);
  m.open(20, 20);
  const gfx::Rect panel = m.panel().value();
  const gfx::Rect first = m.row(0), second = m.row(1);
  // 3 DIPs is inside the 6-DIP padding; the middle of the gap between the rows is the separator; 2
  // from the right edge is inside the side padding.
  const std::array<float, 2> points[] = {
      {panel.x + 3, panel.y + 3},                               // padding
      {panel.x + panel.w / 2, (first.y + first.h + second.y) / 2},  // separator
      {panel.x + panel.w - 2, second.y + 5},                    // side padding
  };
  for (auto [x, y] : points) {
    m.w.click(x, y);
    m.w.frames(2);
    EXPECT_EQ(m.state.open, 1u) << x << "," << y;
  }
  EXPECT_TRUE(m.chosen.empty());
  EXPECT_EQ(m.below_clicks, 0);
  // The separator band is 9 DIPs, the same amount the placement test adds for a separator.
  EXPECT_EQ(second.y - (first.y + first.h), 9) << "the separator band";
}

TEST(PopupMenu, StyleRowsWidthsAndColours) {
  for (bool compact : {false, true}) {
    SCOPED_TRACE(compact ? "compact" : "regular");
    std::vector<PopupItem> list = items_of({true, true, false});
    list[0].danger = true;
    list[1].hint = "Ctrl+K";
    MenuWindow m(list, compact);
    m.open(20, 20);
    // Down highlights row 0, the danger row, so its highlight fill is drawn.
    m.press_key(KeyKind::Down);
    m.w.frames(2);
    const float row_h = compact ? 30 : 32, panel_w = compact ? 220 : 236, pad = compact ? 4 : 6;
    EXPECT_EQ(m.row(0).h, row_h);
    // A row spans the panel minus padding on both sides: 236 - 12 = 224 regular, 220 - 8 = 212
    // compact.
    EXPECT_EQ(m.row(0).w, panel_w - 2 * pad);
    EXPECT_EQ(m.panel()->w, panel_w);

    // The danger row's highlight and label are red; the disabled label is dimmed.
    const gfx::Rect danger = m.row(0);
    bool red_fill = false, red_label = false, dim = false, mono_hint = false;
    for (const gfx::Call& c : m.w.calls()) {
      if (c.kind == gfx::CallKind::FillRect && c.rect == danger) {
        red_fill = c.paint == gfx::Paint{gfx::Solid{0.933f, 0.463f, 0.525f, 0.12f}};
      }
      if (c.kind == gfx::CallKind::Text && c.text == "Item 0") {
        red_label = c.color == gfx::Color{0.933f, 0.463f, 0.525f, 1};
      }
      // Only the alpha is checked for the disabled label.
      if (c.kind == gfx::CallKind::Text && c.text == "Item 2") dim = c.color[3] == 0.6f;
      if (c.kind == gfx::CallKind::Text && c.text == "Ctrl+K") {
        mono_hint = c.color == gfx::Color{0.431f, 0.431f, 0.471f, 1};
      }
    }
    EXPECT_TRUE(red_fill);
    EXPECT_TRUE(red_label);
    EXPECT_TRUE(dim);
    EXPECT_TRUE(mono_hint);
  }

  // The hint's text style, read from the tree.
  testing::FakeClock clock;
  WindowState state(clock, false);
  gfx::RecordingGfx g;
  Ui ui(state, &g, {400, 300});
  PopupState open{1, 10, 10};
  std::vector<PopupItem> list = items_of({true});
  list[0].hint = "F2";
  (void)popup_menu(ui, kMenu, open, list, true);
  bool found = false;
  for (const Node& n : ui.nodes) {
    if (n.text && n.text->text == "F2") {
      found = true;
      EXPECT_EQ(n.text->style.family, FontFamily::Mono);
      EXPECT_EQ(n.text->style.size, 10.5f);
    }
  }
  EXPECT_TRUE(found);
}

// Both cases need Escape between the frames, since Escape keeps the highlight while a choice
// clears it.
TEST(PopupMenu, HighlightFromAnEarlierListIsNeverChosen) {
  // Highlight the fifth of six items, close with Escape (the highlight stays), reopen with two.
  MenuWindow m(items_of({true, true, true, true, true, true}));
  m.open(20, 20);
  for (int i = 0; i < 5; ++i) m.press_key(KeyKind::Down);
  ASSERT_EQ(m.highlighted(), 4u);
  m.press_key(KeyKind::Escape);
  m.items = items_of({true, true});
  m.open(20, 20);
  // Index 4 lies beyond the two-item list, so the highlight is dropped when the menu is drawn.
  EXPECT_EQ(m.highlighted(), std::nullopt) << "dropped when drawn";
  m.press_key(KeyKind::Enter);
  EXPECT_TRUE(m.chosen.empty());
  EXPECT_EQ(m.state.open, 1u);

  // A highlighted item that has been disabled since.
  MenuWindow d(items_of({true, true, true}));
  d.open(20, 20);
  d.press_key(KeyKind::Down);
  d.press_key(KeyKind::Down);
  d.press_key(KeyKind::Escape);
  // Item 1 is highlighted when it is disabled, with the menu closed.
  d.items[1].enabled = false;
  d.open(20, 20);
  d.press_key(KeyKind::Enter);
  EXPECT_TRUE(d.chosen.empty());
  // The arrows still move on from there.
  d.press_key(KeyKind::Down);
  // Down from the kept index 1 moves on to item 2.
  EXPECT_EQ(d.highlighted(), 2u);
}

TEST(PopupMenu, ClosedMenuRestsItsSpringAndDrawsNothing) {
  MenuWindow m(items_of({true}));
  // Three frames leave the open spring short of 1.
  m.open(20, 20, 3);
  // Closes by writing the state directly, not through a key.
  m.state.open = 0;
  m.w.frame();
  EXPECT_FALSE(m.panel().has_value());
  // The spring rests at exactly 0 and needs_frame is false, so a closed menu asks for no more
  // frames.
  EXPECT_EQ(m.w.state.springs.at(child_id(kMenu, "open")).value, 0.0f);
  EXPECT_FALSE(m.w.state.needs_frame);
  m.open(20, 20, 1);
  EXPECT_LT(m.w.state.springs.at(child_id(kMenu, "open")).value, 0.5f) << "opens from 0 again";
}

}  // namespace
}  // namespace qelt::ui
