// The text field through the frame driver on a fake window, clock and clipboard: editing scripts,
// the event queue, focus, the pointer, the blink, the painter, and geometry with real fonts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <variant>
#include <string>
#include <vector>

#include "toolkit/text/pango_text.h"
#include "toolkit/widgets/text_field.h"
#include "widget_harness.h"

namespace qelt::ui {
namespace {

using testing::WidgetWindow;

// Drives a text_field through FieldWindow, which wraps a WidgetWindow and rebuilds view on each
// frame. Each test sets the text, focus, caret and anchor, pushes input events or pointer actions,
// draws one or more frames, then reads several results: the edited string, the TextFieldState kept
// under kField, the outcome flags of the last frame and the events the field left queued. Table
// cases cover keyboard editing and word boundaries. The other tests check clipboard writes,
// gaining and losing focus, pointer hits, the blink's repaint requests, painter calls and
// scrolling with real fonts. The fixed-advance constants below let caret positions and scroll be
// worked out by hand.
constexpr Id kField = 0x7f1e;
// Fixed-advance text at 13 DIPs: 6.5 DIPs a character; the field at (0, 0) has padding 11.
constexpr float kAdvance = 6.5f;
// Character i starts at kInnerX + i * kAdvance, so the caret after two characters sits at 11 + 13
// = 24.
constexpr float kInnerX = 11;

// Only kind and modifiers are set and the payload is zero, so this suits keys that carry no
// character.
event::Key key(KeyKind kind, Modifiers mods = {}) { return event::Key{{kind, 0}, mods, 0}; }
// The payload is the letter's code, ctrl is set and shift comes from the argument, so ctrl('A', 1)
// is ctrl shift a.
event::Key ctrl(char letter, std::uint8_t shift = 0) {
  return event::Key{{KeyKind::Char, static_cast<std::uint32_t>(letter)}, {1, shift, 0}, 0};
}
constexpr Modifiers kCtrl{1, 0, 0};
constexpr Modifiers kShift{0, 1, 0};

// A 200 x 32 field at the window's top left corner whose focus the test gives or takes.
struct FieldWindow {
  // The view callback captures this, so a FieldWindow must stay where it was built. The text and
  // options are ready before w, because members initialise in declaration order and w comes last.
  explicit FieldWindow(std::string initial = "", TextFieldOptions opts = default_options())
      : text(std::move(initial)), options(std::move(opts)), w([this](Ui& ui) { view(ui); }) {}

  // A fixed 200 by 32 field with a placeholder: the geometry checks below compute from this width,
  // and the style test expects this placeholder on an empty field.
  static TextFieldOptions default_options() {
    TextFieldOptions o;
    o.placeholder = "Ask anything";
    o.width = SizeMode::fixed(200);
    o.height = 32;
    return o;
  }

  // Each frame wraps the field in a start-aligned row so it keeps its fixed width at the top left.
  // It stores the frame's outcome in last and copies the events still queued after the field into
  // left.
  void view(Ui& ui) {
    // Lets a test give focus from inside the view, as a caller would, instead of through w.state
    // before the frame.
    if (focus_each_frame) ui.window->focus = kField;
    NodeStyle top = NodeStyle::row();
    top.cross_align = CrossAlign::Start;
    ui.node(top, [&](Ui& u) { last = text_field(u, kField, text, options); });
    left = ui.events;
  }

  // Gives the focus and draws the frame that takes it.
  void focus() {
    // Focus is set before the frame so the field draws itself focused in that same frame.
    w.state.focus = kField;
    w.frame();
  }
  // Focused, with caret and anchor where the test wants them.
  void place(std::size_t cursor, std::size_t anchor) {
    // The focusing frame runs first, so whatever it does to the caret is already done; the caret
    // and anchor set afterwards hold for the frame that send draws.
    focus();
    TextFieldState& s = state();
    s.cursor = cursor;
    s.anchor = anchor;
  }
  void send(std::vector<InputEvent> events) {
    // All events are queued before a single frame, so the field handles them in order and last
    // reports their combined outcome.
    for (auto& e : events) w.state.push_event(std::move(e));
    w.frame();
  }
  // Tests write cursor and anchor through this reference to set up a case between frames.
  TextFieldState& state() { return w.state.widget_memory<TextFieldState>(kField); }

  std::string text;
  TextFieldOptions options;
  bool focus_each_frame = false;
  // This is the outcome of the most recent frame only: flags such as gained_focus read 0 again on
  // the next frame.
  TextFieldOutcome last;
  std::vector<InputEvent> left;
  WidgetWindow w;
};

// One editing script. It gives the starting text and selection as byte offsets, the events sent in
// one frame, and the expected text, selection and flags. The clipboard is what the fake window
// holds beforehand; nullopt means it has no text.
struct EditCase {
  const char* name;
  std::string text;
  std::size_t cursor, anchor;
  std::vector<InputEvent> input;
  std::string want_text;
  std::size_t want_cursor, want_anchor;
  bool changed = false, submitted = false, cancelled = false;
  std::optional<std::string> clipboard = std::nullopt;
};

TEST(TextField, EditingScripts) {
  const std::string emoji = "a\xF0\x9F\x98\x80" "b";  // a U+1F600 b: the emoji is bytes 1..5
  // Ctrl right lands at the start of the next word, past the separators: in "é日本 x" the word takes
  // 2 + 3 + 3 = 8 bytes and the space brings the caret to 9. Paste replaces the selection 1..3 of
  // "aXXb" with the 11 bytes of "onetwothree", which puts the caret at 12. Typing é (2 bytes) and
  // then ! over 1..3 leaves the caret at 4.
  const std::vector<EditCase> cases = {
      {"ctrl backspace deletes the last word", "one two", 7, 7, {key(KeyKind::Backspace, kCtrl)}, "one ", 4, 4, true},
      {"ctrl backspace takes the trailing space too", "one two ", 8, 8, {key(KeyKind::Backspace, kCtrl)}, "one ", 4, 4,
       true},
      {"ctrl right skips a comma and a space", "a, b", 0, 0, {key(KeyKind::Right, kCtrl)}, "a, b", 3, 3},
      {"underscore separates words", "snake_case", 10, 10, {key(KeyKind::Left, kCtrl)}, "snake_case", 6, 6},
      {"a digit run is a word", "ab 1234 cd", 3, 3, {key(KeyKind::Right, kCtrl)}, "ab 1234 cd", 8, 8},
      {"accented and CJK letters are one word", "é日本 x", 0, 0, {key(KeyKind::Right, kCtrl)}, "é日本 x", 9, 9},
      {"ctrl delete to the next word", "one two", 0, 0, {key(KeyKind::Delete, kCtrl)}, "two", 0, 0, true},
      {"left steps over an emoji", emoji, 5, 5, {key(KeyKind::Left)}, emoji, 1, 1},
      {"right steps over an emoji", emoji, 1, 1, {key(KeyKind::Right)}, emoji, 5, 5},
      {"backspace deletes an emoji whole", emoji, 5, 5, {key(KeyKind::Backspace)}, "ab", 1, 1, true},
      {"delete deletes an emoji whole", emoji, 1, 1, {key(KeyKind::Delete)}, "ab", 1, 1, true},
      {"shift left shrinks from the caret's side", "abcd", 0, 0,
       {key(KeyKind::Right, kShift), key(KeyKind::Right, kShift), key(KeyKind::Left, kShift)}, "abcd", 1, 0},
      {"left collapses to the left end only", "abcd", 3, 1, {key(KeyKind::Left)}, "abcd", 1, 1},
      {"ctrl left collapses too", "abcd", 3, 1, {key(KeyKind::Left, kCtrl)}, "abcd", 1, 1},
      {"right collapses to the right end", "abcd", 1, 3, {key(KeyKind::Right)}, "abcd", 3, 3},
      {"home", "abcd", 2, 2, {key(KeyKind::Home)}, "abcd", 0, 0},
      {"shift end", "abcd", 2, 2, {key(KeyKind::End, kShift)}, "abcd", 4, 2},
      {"shift home then end", "abcd", 2, 2, {key(KeyKind::Home, kShift), key(KeyKind::End)}, "abcd", 4, 4},
      {"ctrl shift a selects all", "abcd", 2, 2, {ctrl('A', 1)}, "abcd", 4, 0},
      {"paste drops line breaks and tabs over the selection", "aXXb", 1, 3, {ctrl('V')}, "aonetwothreeb", 12, 12, true,
       false, false, "one\r\ntwo\tthree"},
      {"paste with no clipboard text", "ab", 1, 1, {ctrl('V')}, "ab", 1, 1},
      {"paste of an empty clipboard keeps the selection", "abcd", 3, 1, {ctrl('V')}, "abcd", 3, 1, false, false,
       false, ""},
      {"typing replaces the selection", "abcd", 1, 3, {event::Text{0xE9}, event::Text{'!'}}, "aé!d", 4, 4, true},
      {"backspace at the start changes nothing but counts", "ab", 0, 0, {key(KeyKind::Backspace)}, "ab", 0, 0, true},
      {"delete at the end", "ab", 2, 2, {key(KeyKind::Delete)}, "ab", 2, 2, true},
      {"shift enter submits", "ab", 1, 1, {key(KeyKind::Enter, kShift)}, "ab", 1, 1, false, true},
      {"escape with any modifiers cancels", "ab", 1, 0, {key(KeyKind::Escape, {1, 1, 1})}, "ab", 1, 0, false, false,
       true},
      {"alt is not looked at", "abc", 3, 3, {key(KeyKind::Left, {0, 0, 1})}, "abc", 2, 2},
  };
  // Each case gets a fresh window, so no selection, clipboard or field state carries over from the
  // previous case.
  for (const EditCase& c : cases) {
    SCOPED_TRACE(c.name);
    FieldWindow f(c.text);
    f.w.window.clipboard = c.clipboard;
    f.place(c.cursor, c.anchor);
    f.send(c.input);
    EXPECT_EQ(f.text, c.want_text);
    EXPECT_EQ(f.state().cursor, c.want_cursor);
    EXPECT_EQ(f.state().anchor, c.want_anchor);
    EXPECT_EQ(f.last.changed, c.changed);
    EXPECT_EQ(f.last.submitted, c.submitted);
    EXPECT_EQ(f.last.cancelled, c.cancelled);
    // Every event in these scripts is consumed by the focused field, so nothing is left queued for
    // the rest of the view.
    EXPECT_TRUE(f.left.empty());
    EXPECT_EQ(f.w.state.focus, kField) << "the focus stays";
  }
}

// Both functions take and return byte offsets. In "one two", next from 0 is 4, after the word and
// its space, and prev from 7 is 4. In "ÉTÉ été", next from 0 is 2 + 1 + 2 plus the space, which is
// 6. On empty text both stay at 0.
TEST(TextField, WordBoundariesOverLettersDigitsAndSeparators) {
  struct Step {
    std::string text;
    std::size_t from, next, prev;
  };
  const std::vector<Step> steps = {
      {"one two", 0, 4, 0},          {"one two", 7, 7, 4},        {"one-two.three/four\\x", 4, 8, 0},
      {"snake_case", 5, 6, 0},       {"x 42 y", 2, 5, 0},          {"", 0, 0, 0},
      {"  ", 1, 2, 0},               {"ÉTÉ été", 0, 6, 0},        {"日本語 テキスト", 4, 10, 0},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.text + " @ " + std::to_string(s.from));
    EXPECT_EQ(widgets::next_word_boundary(s.text, s.from), s.next);
    EXPECT_EQ(widgets::prev_word_boundary(s.text, s.from), s.prev);
  }
}

// Copy and cut with a clipboard that takes the text and with one that refuses it.
TEST(TextField, CutMovesTheTextOnlyWhenTheClipboardTookIt) {
  // The fake window either stores what is written or refuses it, and clipboard_writes counts
  // attempts either way. That is why one copy and one cut give 2 in both passes.
  for (bool refuse : {false, true}) {
    SCOPED_TRACE(refuse ? "refusing clipboard" : "working clipboard");
    FieldWindow f("abcd");
    f.w.window.refuse_clipboard = refuse;
    f.place(3, 1);
    f.send({ctrl('C')});
    EXPECT_EQ(f.text, "abcd");
    EXPECT_FALSE(f.last.changed);
    EXPECT_EQ(f.w.window.clipboard, refuse ? std::nullopt : std::optional<std::string>("bc"));

    // Cleared so that what the checks below find comes from the cut's own write.
    f.w.window.clipboard.reset();
    f.send({ctrl('X')});
    EXPECT_EQ(f.w.window.clipboard_writes, 2);
    // A refused write leaves the text and selection as they were and reports no change, so cutting
    // never loses text.
    if (refuse) {
      EXPECT_EQ(f.text, "abcd");
      EXPECT_EQ(f.state().cursor, 3u);
      EXPECT_EQ(f.state().anchor, 1u);
      EXPECT_FALSE(f.last.changed);
    } else {
      EXPECT_EQ(f.text, "ad");
      EXPECT_EQ(f.state().cursor, 1u);
      EXPECT_EQ(f.state().anchor, 1u);
      EXPECT_TRUE(f.last.changed);
      EXPECT_EQ(f.w.window.clipboard, "bc");
    }
    // Without a selection both are consumed and write nothing.
    f.place(1, 1);
    f.send({ctrl('C'), ctrl('X')});
    EXPECT_EQ(f.w.window.clipboard_writes, 2);
    EXPECT_TRUE(f.left.empty());
  }
}

// Renders each event as text: a key's kind, payload and ctrl/shift/alt flags, or a text event's
// character. Queues can then be compared in order without comparing InputEvent values directly.
// Any other alternative renders only as "other".
std::string describe(const std::vector<InputEvent>& events) {
  std::string out;
  for (const InputEvent& e : events) {
    if (const auto* k = std::get_if<event::Key>(&e)) {
      out += "key" + std::to_string(static_cast<int>(k->key.kind)) + ":" + std::to_string(k->key.payload) + ":" +
             std::to_string(k->mods.ctrl) + std::to_string(k->mods.shift) + std::to_string(k->mods.alt) + " ";
    } else if (const auto* t = std::get_if<event::Text>(&e)) {
      out += "text" + std::to_string(t->ch) + " ";
    } else if (std::holds_alternative<event::Scroll>(e)) {
      out += "scroll ";
    } else {
      out += "other ";
    }
  }
  return out;
}

// A text event follows each unused event. The focused field consumes those, so left must equal
// others exactly and in order.
TEST(TextField, KeysItDoesNotUseStayQueuedInOrder) {
  const std::vector<InputEvent> others = {
      key(KeyKind::Tab),           key(KeyKind::Up),        event::Scroll{0, 3},       key(KeyKind::Down),
      key(KeyKind::PageUp),        key(KeyKind::PageDown),  key(KeyKind::F2),          key(KeyKind::F5),
      key(KeyKind::Space),         event::Key{{KeyKind::Char, 'B'}, {0, 0, 1}, 0},       event::Key{{KeyKind::Char, 'C'}, {}, 0},
      event::Key{{KeyKind::Other, 0x2f}, kCtrl, 0},       ctrl('Z'),
  };
  FieldWindow f("ab");
  f.place(2, 2);
  std::vector<InputEvent> mixed;
  for (std::size_t i = 0; i < others.size(); ++i) {
    mixed.push_back(others[i]);
    // 'c' + i % 3 cycles through c, d and e, each one byte long.
    mixed.push_back(event::Text{static_cast<std::uint32_t>('c' + i % 3)});
  }
  f.send(mixed);
  EXPECT_EQ(describe(f.left), describe(others));
  // The 2 starting bytes plus one byte for each interleaved text event.
  EXPECT_EQ(f.text.size(), 2 + others.size());

  // Unfocused: everything stays, text included, and the loss is told once.
  const std::string before = f.text;
  // Focus is dropped directly, so this is the first unfocused frame and reports lost_focus once;
  // the following send reports 0.
  f.w.state.focus.reset();
  f.send(mixed);
  EXPECT_EQ(describe(f.left), describe(mixed));
  EXPECT_EQ(f.text, before);
  EXPECT_EQ(f.last.lost_focus, 1);
  EXPECT_EQ(f.last.focused, 0);
  f.send(mixed);
  EXPECT_EQ(f.last.lost_focus, 0);
  EXPECT_EQ(describe(f.left), describe(mixed));
}

// The field repairs caret and anchor on each frame. An offset inside a multi-byte character moves
// back to that character's start, and one past the end is clamped to the end. Edits therefore
// always land on character boundaries.
TEST(TextField, ACaretLeftInsideACharacterByTheCallerMovesToItsStart) {
  FieldWindow f("x");
  f.place(1, 1);
  f.text = "日本";  // the caller replaced the text: offset 1 is inside 日
  f.state().anchor = 4;  // inside 本
  // An empty send still draws a frame, and the frame is where the repair happens.
  f.send({});
  EXPECT_EQ(f.state().cursor, 0u);
  EXPECT_EQ(f.state().anchor, 3u);
  // The selection 0..3 covers 日, so typing replaces it and leaves the caret after the one-byte
  // hyphen.
  f.send({event::Text{'-'}});
  EXPECT_EQ(f.text, "-本");
  EXPECT_EQ(f.state().cursor, 1u);
  f.text = "é";
  f.state().cursor = f.state().anchor = 9;  // past the end
  // The caret is clamped to 2, the end of é, so backspace removes both of its bytes.
  f.send({key(KeyKind::Backspace)});
  EXPECT_EQ(f.text, "");
}

// gained_focus is reported on the first focused frame only. With select_all_on_focus the anchor
// goes to 0 and the caret to the end, 5 for "hello"; otherwise both go to the end.
TEST(TextField, FocusGivenByTheCallerPlacesTheCaretOrSelectsAll) {
  for (bool select_all : {false, true}) {
    TextFieldOptions o = FieldWindow::default_options();
    o.select_all_on_focus = select_all;
    FieldWindow f("hello", o);
    // An unfocused frame first, so the next frame sees focus arrive rather than a field that began
    // focused.
    f.w.frame();
    EXPECT_EQ(f.last.focused, 0);
    f.focus_each_frame = true;
    f.w.frame();
    EXPECT_EQ(f.last.gained_focus, 1);
    EXPECT_EQ(f.last.focused, 1);
    EXPECT_EQ(f.state().cursor, 5u);
    EXPECT_EQ(f.state().anchor, select_all ? 0u : 5u);
    f.w.frame();
    EXPECT_EQ(f.last.gained_focus, 0) << "told once";
    f.focus_each_frame = false;
    f.w.state.focus.reset();
    f.w.frame();
    EXPECT_EQ(f.last.lost_focus, 1);
  }
}

TEST(TextField, PressesClicksAndDragsPlaceTheCaretAndSelect) {
  TextFieldOptions o = FieldWindow::default_options();
  o.select_all_on_focus = true;  // a press decides, not the option
  FieldWindow f("abcdefgh", o);
  f.w.frame();
  // One DIP past the left edge of character pos, inside its left half, so the hit resolves to pos:
  // at(2) = 11 + 13 + 1 = 25.
  auto at = [](std::size_t pos) { return kInnerX + kAdvance * static_cast<float>(pos) + 1; };

  // A press takes the focus and puts the caret at the pressed character; the drag extends it.
  f.w.down(at(2), 16);
  // Pointer actions take effect on the frame drawn after them.
  f.w.frame();
  EXPECT_EQ(f.w.state.focus, kField);
  EXPECT_EQ(f.last.gained_focus, 1);
  EXPECT_EQ(f.state().cursor, 2u);
  EXPECT_EQ(f.state().anchor, 2u);
  f.w.move(at(5), 16);
  f.w.frame();
  EXPECT_EQ(f.state().cursor, 5u);
  EXPECT_EQ(f.state().anchor, 2u);
  f.w.up(at(6), 16);
  f.w.frame();
  // After release, moving the pointer no longer extends the selection.
  f.w.move(at(7), 16);
  f.w.frame();
  EXPECT_EQ(f.state().cursor, 5u) << "released: no longer selecting";
  EXPECT_EQ(f.state().selecting, 0);

  // A press is placed where it happened even when the pointer moved on before the frame.
  f.w.frame(1.0);
  f.w.down(at(1), 16);
  f.w.move(at(4), 16);
  f.w.frame();
  EXPECT_EQ(f.state().anchor, 1u);
  EXPECT_EQ(f.state().cursor, 4u);
  f.w.up(at(4), 16);
  f.w.frame();

  // Shift-click keeps the anchor.
  f.w.state.shift = true;
  f.w.click(at(7), 16);
  f.w.frame();
  f.w.state.shift = false;
  EXPECT_EQ(f.state().cursor, 7u);
  EXPECT_EQ(f.state().anchor, 1u);

  // A double-click selects the whole text.
  f.w.frame(1.0);
  f.w.click(at(3), 16);
  f.w.frame(0.05);
  f.w.click(at(3), 16);
  f.w.frame(0.1);
  EXPECT_EQ(f.state().anchor, 0u);
  EXPECT_EQ(f.state().cursor, 8u);

  // A press elsewhere in the window takes the focus away.
  f.w.click(300, 200);
  f.w.frame();
  f.w.frame();
  EXPECT_FALSE(f.w.state.focus.has_value());
  EXPECT_EQ(f.last.focused, 0);
}

// The timers list holds the delays, in milliseconds, of the repaints the field asked the fake
// window for.
TEST(TextField, AFocusedIdleFieldDrawsTwicePerBlinkAndAnUnfocusedOneNever) {
  FieldWindow f("idle");
  f.w.frame();
  EXPECT_TRUE(f.w.window.timers.empty()) << "unfocused: no repaint asked";
  EXPECT_FALSE(f.w.state.needs_frame);

  f.focus();
  // The focus ring eases in first; then only the blink asks for frames.
  for (int i = 0; i < 120 && f.w.state.needs_frame; ++i) f.w.frame();
  int frames = 0;
  double elapsed = 0;
  while (true) {
    ASSERT_FALSE(f.w.state.needs_frame) << "the blink never keeps frames coming";
    ASSERT_FALSE(f.w.window.timers.empty());
    // The latest requested delay, converted from milliseconds to seconds.
    const double delay = f.w.window.timers.back() / 1000.0;
    // Stops before a frame that would pass 10.6 s, so only whole delays are counted.
    if (elapsed + delay > 10.6) break;
    elapsed += delay;
    const std::size_t asked = f.w.window.timers.size();
    f.w.frame(delay);
    ++frames;
    ASSERT_EQ(f.w.window.timers.size(), asked + 1) << "one repaint asked per frame";
  }
  // About 20 frames in about 10.6 s is roughly one frame every 0.53 s; a tolerance of one allows
  // for where the count starts.
  EXPECT_NEAR(frames, 20, 1);

  // The caret is drawn in the shown half only.
  auto caret_drawn = [&] {
    for (const gfx::Call& c : f.w.calls())
      if (c.kind == gfx::CallKind::FillRect && c.rect.w == 1.5f) return true;
    return false;
  };
  // Typing shows the caret at once, and 0.6 s later the caret is in its hidden half.
  f.send({event::Text{'x'}});
  EXPECT_TRUE(caret_drawn());
  f.w.frame(0.6);
  EXPECT_FALSE(caret_drawn());
}

TEST(TextField, PaintsItsTextClippedToTheInnerRectangleAndReportsAnEditElement) {
  FieldWindow f(std::string(100, 'w'));
  f.focus();
  f.send({key(KeyKind::End)});
  const gfx::Rect inner = f.w.rect(text_field_inner_id(kField)).value();
  EXPECT_EQ(inner.x, kInnerX);
  EXPECT_EQ(inner.w, 200 - 2 * kInnerX);
  const TextFieldState& s = f.state();
  // End scrolls so the caret sits 2 DIPs inside the right edge: 100 * 6.5 - 178 + 2 = 474.
  EXPECT_FLOAT_EQ(s.scroll, 100 * kAdvance - inner.w + 2);

  const auto& calls = f.w.calls();
  auto text_call = std::find_if(calls.begin(), calls.end(), [](const gfx::Call& c) { return c.kind == gfx::CallKind::Text; });
  ASSERT_NE(text_call, calls.end());
  // The text is drawn from inner.x - 474. The clip pushed before it hides what lies outside the
  // inner rectangle.
  EXPECT_FLOAT_EQ(text_call->rect.x, inner.x - s.scroll);
  // The scrolled text lies inside a clip of the inner rectangle.
  auto clip = std::find_if(calls.begin(), text_call, [](const gfx::Call& c) { return c.kind == gfx::CallKind::PushClip; });
  ASSERT_NE(clip, text_call);
  EXPECT_EQ(clip->rect, inner);
  EXPECT_TRUE(std::any_of(text_call, calls.end(), [](const gfx::Call& c) { return c.kind == gfx::CallKind::PopClip; }));

  f.w.frame();
  EXPECT_EQ(f.w.window.a11y_published, 1u);
}

TEST(TextField, StylesPaintTheirBackgroundsAndAnEmptyFieldItsPlaceholder) {
  struct Look {
    bool flat, pill, bare;
    gfx::CallKind background;
  };
  // Flat, pill, default and bare looks, each paired with the kind of call that paints its
  // background first.
  for (const Look& look : {Look{true, false, false, gfx::CallKind::FillRect}, Look{false, true, false, gfx::CallKind::Glass},
                           Look{false, false, false, gfx::CallKind::FillRect}, Look{false, false, true, gfx::CallKind::Shadow}}) {
    TextFieldOptions o = FieldWindow::default_options();
    o.flat = look.flat;
    o.pill = look.pill;
    o.bare = look.bare;
    // With an icon, the text starts at padding + 15 + 8, so 11 + 23 = 34 for the default look and
    // 23 for bare.
    o.icon = 3;
    FieldWindow f("", o);
    // Focused on every frame, so the focus glow and the caret are drawn.
    f.focus_each_frame = true;
    f.w.frame();
    f.w.frame();
    const auto& calls = f.w.calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.front().kind, look.background);
    const bool glow = std::any_of(calls.begin(), calls.end(), [](const gfx::Call& c) { return c.kind == gfx::CallKind::Shadow; });
    EXPECT_EQ(glow, !look.flat) << "the focus glow, bare fields included";
    auto text = std::find_if(calls.begin(), calls.end(), [](const gfx::Call& c) { return c.kind == gfx::CallKind::Text; });
    ASSERT_NE(text, calls.end());
    EXPECT_EQ(text->text, "Ask anything");
    EXPECT_NEAR(text->color[0], 110 / 255.0, 1e-6);
    const float padding = look.bare ? 0 : look.pill ? 14 : 11;
    EXPECT_EQ(text->rect.x, padding + 15 + 8) << "after the icon and the gap";
    auto caret = std::find_if(calls.begin(), calls.end(), [](const gfx::Call& c) { return c.kind == gfx::CallKind::FillRect && c.rect.w == 1.5f; });
    ASSERT_NE(caret, calls.end());
    EXPECT_EQ(std::holds_alternative<gfx::Solid>(*caret->paint), look.flat) << "amber bar for flat, gradient otherwise";
  }
}

// Real fonts: the scroll keeps the caret 2 DIPs inside, Home brings it back, and a click just
// after an emoji lands after it.
TEST(TextField, ScrollAndHitsWithRealFonts) {
  FieldWindow f("");
  // Swaps in the system fonts before the first frame; the factory returns nullptr when load_fonts
  // fails.
  f.w.window.make_text = []() -> std::unique_ptr<text::TextSystem> {
    auto t = text::load_fonts();
    if (!t) return nullptr;
    return std::move(*t);
  };
  f.focus();
  // The field measures with this same text system, so these caret positions match the field's.
  text::TextSystem& ts = f.w.window.last_gfx->text();
  const TextStyle style{{0.929f, 0.929f, 0.937f, 1}, 13};
  const float width = 200 - 2 * kInnerX;
  bool overflowed = false;
  for (int i = 0; i < 60; ++i) {
    // Every seventh character is a space, so the line has word breaks in it.
    f.send({event::Text{i % 7 == 6 ? U' ' : U'W'}});
    const float caret = ts.caret_x(f.text, style, std::nullopt, f.text.size()).value();
    const float scroll = f.state().scroll;
    EXPECT_GE(scroll, 0);
    // Rule held on every step: the caret never goes past 2 DIPs inside the right edge, and once
    // the text overflows it sits exactly there.
    EXPECT_LE(caret - scroll, width - 2 + 1e-3);
    if (caret > width - 2) {
      overflowed = true;
      EXPECT_NEAR(caret - scroll, width - 2, 1e-3);
    }
  }
  EXPECT_TRUE(overflowed);
  f.send({key(KeyKind::Home)});
  EXPECT_EQ(f.state().scroll, 0);

  f.text = "a\xF0\x9F\x98\x80" "b";
  f.send({key(KeyKind::End)});
  f.w.frame();
  const float after = ts.caret_x(f.text, style, std::nullopt, 5).value();
  const float before = ts.caret_x(f.text, style, std::nullopt, 1).value();
  ASSERT_GT(after, before);
  // One x past the end of the emoji and one 30% back from its end, which is inside its right half;
  // both must hit offset 5.
  for (float x : {after + 0.5f, after - 0.3f * (after - before)}) {
    f.w.click(kInnerX + x, 16);
    // A second between clicks keeps them from pairing as a double-click, which would select all.
    f.w.frame(1.0);
    EXPECT_EQ(f.state().cursor, 5u) << "after both halves, x " << x;
  }
}

TEST(TextField, ATextScrolledForANarrowerFieldShowsFromTheStartOnceItFits) {
  // 40 characters: 260 DIPs, wider than the 200 assumed before the first paint, narrower than the field.
  TextFieldOptions o = FieldWindow::default_options();
  o.width = SizeMode::fixed(400);
  FieldWindow f(std::string(40, 'x'), o);
  f.focus();
  // The first focused frame scrolls against a width assumed before layout. The next frame measures
  // the 378-DIP inner width, the 260-DIP text fits, and scroll returns to 0.
  EXPECT_GT(f.state().scroll, 0);
  f.w.frame();
  EXPECT_EQ(f.state().scroll, 0);
  // Scrolled to the end of a long text, a caret moved back keeps the end at the right edge.
  f.text = std::string(100, 'x');
  f.send({key(KeyKind::End)});
  const float end_scroll = f.state().scroll;
  // 100 * 6.5 - 378 + 2 = 274.
  EXPECT_FLOAT_EQ(end_scroll, 100 * kAdvance - (400 - 2 * kInnerX) + 2);
  f.send({key(KeyKind::Left), key(KeyKind::Left)});
  // Two steps left keep the caret inside the view, so scroll stays where End left it.
  EXPECT_FLOAT_EQ(f.state().scroll, end_scroll);
}

TEST(TextField, OutcomeFlagsPackOneBytePerFlagFromTheLowest) {
  TextFieldOutcome o;
  o.changed = 1;
  o.cancelled = 1;
  o.lost_focus = 1;
  // One byte per flag from the lowest: the three flags set here show as 01 in bytes 0, 2 and 5 of
  // the 64-bit value.
  EXPECT_EQ(o.packed(), 0x0000'0100'0001'0001ull);
}

}  // namespace
}  // namespace qelt::ui
