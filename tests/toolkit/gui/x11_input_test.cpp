// Keyboard, pointer and wheel input of the X window, driven with XTest on a private display.
#include <clocale>

#include "x11_window_support.h"

#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#undef Status

namespace {

using namespace qelt;
using namespace qelt::ui;
using namespace qelt::ui::testing;

class X11Input : public X11Test {};

std::vector<std::uint32_t> texts(const std::vector<InputEvent>& events) {
  std::vector<std::uint32_t> out;
  for (const auto& e : events)
    if (auto* t = std::get_if<event::Text>(&e)) out.push_back(t->ch);
  return out;
}

std::vector<event::Key> keys(const std::vector<InputEvent>& events) {
  std::vector<event::Key> out;
  for (const auto& e : events)
    if (auto* k = std::get_if<event::Key>(&e)) out.push_back(*k);
  return out;
}

// Collects the window's events until an Enter key arrives: the driver sends Enter last and the
// window keeps the server's order, so once it is in, all is in.
bool events_until_enter(LiveWindow& w, std::vector<InputEvent>& events) {
  return eventually([&] {
    auto more = w.app->take_events();
    events.insert(events.end(), more.begin(), more.end());
    auto k = keys(events);
    return !k.empty() && k.back().key.kind == KeyKind::Enter;
  });
}

TEST_F(X11Input, AnyCharacterArrivesAsOneTextEventInOrder) {
  const std::u32string typed = U"aé€✓Ωz";
  Driver drv;
  drv.borrow_keys(typed);
  LiveWindow w(window_options());
  ASSERT_TRUE(drv.activate(w.xid));
  for (char32_t c : typed) drv.type_char(c);
  std::vector<std::uint32_t> got;
  ASSERT_TRUE(eventually([&] {
    for (auto c : texts(w.app->take_events())) got.push_back(c);
    return got.size() >= typed.size();
  })) << ::testing::PrintToString(got);
  EXPECT_EQ(got, std::vector<std::uint32_t>(typed.begin(), typed.end()));
}

TEST_F(X11Input, CtrlAndAltGiveKeysWithoutTextAndModifiersAloneNothing) {
  LiveWindow w(window_options());
  Driver drv;
  ASSERT_TRUE(drv.activate(w.xid));
  drv.tap(XK_Shift_L);
  drv.key(XK_Control_L, true);
  drv.tap(XK_a);
  drv.key(XK_Control_L, false);
  drv.key(XK_Alt_L, true);
  drv.tap(XK_a);
  drv.key(XK_Alt_L, false);
  drv.tap(XK_Return);
  std::vector<InputEvent> events;
  ASSERT_TRUE(events_until_enter(w, events));
  auto k = keys(events);
  ASSERT_EQ(k.size(), 3u);  // Shift, Ctrl and Alt alone queue nothing
  EXPECT_EQ(k[0].key, (Key{KeyKind::Char, 0x41}));
  EXPECT_EQ(k[0].mods, (Modifiers{1, 0, 0}));
  EXPECT_EQ(k[1].key, (Key{KeyKind::Char, 0x41}));
  EXPECT_EQ(k[1].mods, (Modifiers{0, 0, 1}));
  EXPECT_EQ(k[2].key, (Key{KeyKind::Enter, 0}));
  EXPECT_TRUE(texts(events).empty());  // no control character, no Alt text, Enter is no text
}

TEST_F(X11Input, AKeyHeldDownRepeats) {
  LiveWindow w(window_options());
  Driver drv;
  ASSERT_TRUE(drv.activate(w.xid));
  drv.key(XK_Left, true);
  std::vector<event::Key> k;
  ASSERT_TRUE(eventually([&] {  // the server repeats a held key after its delay
    for (auto e : keys(w.app->take_events())) k.push_back(e);
    return k.size() >= 3;
  }));
  drv.key(XK_Left, false);
  drv.tap(XK_Left);
  ASSERT_TRUE(eventually([&] {
    auto more = keys(w.app->take_events());
    k.insert(k.end(), more.begin(), more.end());
    return !more.empty() && more.back().repeat == 0;
  }));
  EXPECT_EQ(k.front().repeat, 0);
  for (std::size_t i = 1; i + 1 < k.size(); ++i) EXPECT_EQ(k[i].repeat, 1) << i;
  EXPECT_EQ(k.back().repeat, 0);  // pressed anew after the release
}

TEST_F(X11Input, WheelTiltAndExtraButtons) {
  LiveWindow w(window_options());
  Driver drv;
  ASSERT_TRUE(drv.activate(w.xid));
  auto g = drv.geometry(w.xid);
  drv.move(g[0] + 200, g[1] + 200);
  for (unsigned b : {4u, 5u, 6u, 7u, 8u, 9u, 2u, 3u}) {
    drv.button(b, true);
    drv.button(b, false);
  }
  std::vector<InputEvent> events;
  ASSERT_TRUE(eventually([&] {
    auto more = w.app->take_events();
    events.insert(events.end(), more.begin(), more.end());
    return events.size() >= 12;
  }));
  std::vector<std::array<float, 2>> scrolls;
  std::vector<std::pair<int, std::uint8_t>> buttons;  // 2 down, 3 up
  for (const auto& e : events) {
    if (auto* s = std::get_if<event::Scroll>(&e)) scrolls.push_back({s->dx, s->dy});
    if (auto* p = std::get_if<event::PointerDown>(&e)) buttons.push_back({2, p->button});
    if (auto* p = std::get_if<event::PointerUp>(&e)) buttons.push_back({3, p->button});
  }
  EXPECT_EQ(scrolls, (std::vector<std::array<float, 2>>{{0, -102}, {0, 102}, {-102, 0}, {102, 0}}));
  EXPECT_EQ(buttons, (std::vector<std::pair<int, std::uint8_t>>{
                         {2, 3}, {3, 3}, {2, 4}, {3, 4}, {2, 2}, {3, 2}, {2, 1}, {3, 1}}));
}

TEST_F(X11Input, AtDpi144PositionsArriveInDips) {
  Driver drv;
  RootDpi at144(drv, "144");
  LiveWindow w(window_options());
  ASSERT_TRUE(drv.activate(w.xid));
  auto g = drv.geometry(w.xid);
  drv.move(g[0] + 150, g[1] + 300);
  drv.button(1, true);
  drv.button(1, false);
  std::vector<InputEvent> events;
  ASSERT_TRUE(eventually([&] {
    auto more = w.app->take_events();
    events.insert(events.end(), more.begin(), more.end());
    return events.size() >= 2;
  }));
  auto* down = std::get_if<event::PointerDown>(&events[0]);
  ASSERT_NE(down, nullptr);
  EXPECT_FLOAT_EQ(down->pos[0], 100);
  EXPECT_FLOAT_EQ(down->pos[1], 200);
  float dpi = 0;
  ASSERT_TRUE(w.run_in_frame([&](Ui&) { dpi = w.state.window->dpi(); }));
  EXPECT_EQ(dpi, 144);
  // The minimum size follows the DPI: 420 x 60 DIPs are 630 x 90 pixels.
  XSizeHints hints{};
  long supplied = 0;
  XGetWMNormalHints(drv.d, w.xid, &hints, &supplied);
  EXPECT_EQ(hints.min_width, 630);
  EXPECT_EQ(hints.min_height, 90);
}

}  // namespace

TEST_F(X11Input, KeypadGivesDigitsWithNumLockOnAndMovesWithItOff) {
  LiveWindow w(window_options());
  Driver drv;
  ASSERT_TRUE(drv.activate(w.xid));
  drv.tap(XK_KP_1);  // Num Lock off: the key moves
  drv.tap(XK_Num_Lock);
  drv.tap(XK_KP_1);  // Num Lock on: the digit, with its text
  drv.tap(XK_Num_Lock);
  drv.tap(XK_Return);
  std::vector<InputEvent> events;
  ASSERT_TRUE(events_until_enter(w, events));
  auto k = keys(events);
  ASSERT_EQ(k.size(), 5u) << ::testing::PrintToString(texts(events));  // End, Num Lock, 1, Num Lock, Enter
  EXPECT_EQ(k[0].key, (Key{KeyKind::End, 0}));
  EXPECT_EQ(k[2].key, (Key{KeyKind::Other, 0x61}));
  EXPECT_EQ(texts(events), std::vector<std::uint32_t>{'1'});
}

TEST_F(X11Input, TheInputMethodComposesBeyondLatin1) {
  // A process left in the "C" locale composes only Latin-1; the window takes a UTF-8 one.
  LiveWindow w(window_options());
  const char* ctype = std::setlocale(LC_CTYPE, nullptr);
  ASSERT_NE(ctype, nullptr);
  EXPECT_STRNE(ctype, "C");
  EXPECT_TRUE(XSupportsLocale());
}
