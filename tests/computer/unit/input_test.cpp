// Pointer and keyboard input on the fake desktop: what each tool injects, in which batches,
// with which pauses, its answer, and where the compact window steps aside.
#include "computer/input.h"

#include <limits>

#include <gtest/gtest.h>

#include "computer/fake_ports.h"
#include "os/platform_text.h"

namespace {

using namespace qelt;
using Log = std::vector<std::string>;

class Input : public test::FakeDesktopTest {
 protected:
  void SetUp() override {
    FakeDesktopTest::SetUp();
    for (std::uint32_t c = 'a'; c <= 'z'; ++c) desk.keymap[c] = computer::KeyLevel::Plain;
    for (std::uint32_t c = 'A'; c <= 'Z'; ++c) desk.keymap[c] = computer::KeyLevel::Shifted;
    desk.keymap['?'] = computer::KeyLevel::Shifted;
    desk.keymap[0xe9] = computer::KeyLevel::Other;  // é only under a third-level modifier
  }
  // The log without its pauses.
  Log sends() const {
    Log out;
    for (const auto& l : desk.log)
      if (l.starts_with("send")) out.push_back(l);
    return out;
  }
};

TEST_F(Input, PointerToolsBeforeAnyPictureMoveNothing) {
  const std::string want = "Take a screenshot first, so I know where things are.";
  EXPECT_EQ(computer::click(1, 1, "left", 1).error(), want);
  EXPECT_EQ(computer::move_mouse(1, 1).error(), want);
  EXPECT_EQ(computer::drag(1, 1, 2, 2).error(), want);
  EXPECT_EQ(computer::scroll(1, 1, 3).error(), want);
  EXPECT_TRUE(desk.log.empty());
}

TEST_F(Input, ClickCountsAndButtons) {
  map_one_to_one();
  struct Case {
    std::string button;
    std::uint32_t count;
    std::string press;  // the batch of one click
    int clicks;
  };
  const Case cases[] = {{"left", 0, "send +L -L", 1}, {"left", 7, "send +L -L", 3}, {"middle", 1, "send +M -M", 1},
                        {"right", 2, "send +R -R", 2}, {"Left", 1, "send +L -L", 1}, {"RIGHT", 1, "send +L -L", 1}};
  for (const auto& c : cases) {
    desk.log.clear();
    auto r = computer::click(100, 50, c.button, c.count);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, "Clicked " + c.button + " at (100, 50) in the screenshot, (100, 50) on screen.");
    EXPECT_EQ(sends(), Log(c.clicks, c.press)) << c.button << " " << c.count;
  }
}

TEST_F(Input, AClickLandsOnThePixelThePictureMeant) {
  map_one_to_one(1920, 1080);
  auto r = computer::click(728.4f, 409.6f, "left", 1);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, "Clicked left at (728, 410) in the screenshot, (961, 540) on screen.");
  EXPECT_EQ(desk.moves.back(), (std::pair{961, 540}));
}

TEST_F(Input, ScrollTurnsTheWheelByNotches) {
  map_one_to_one();
  struct Case {
    std::int32_t amount;
    std::string text, batch;
  };
  const Case cases[] = {{3, "Scrolled down by 3.", "send wheel 3"},
                        {-2, "Scrolled up by 2.", "send wheel -2"},
                        {0, "Scrolled up by 0.", "send wheel 0"},
                        // A turn is at most 1000 notches, and the answer says what was sent.
                        {5000, "Scrolled down by 1000.", "send wheel 1000"},
                        {INT32_MIN, "Scrolled up by 1000.", "send wheel -1000"}};
  for (const auto& c : cases) {
    desk.log.clear();
    EXPECT_EQ(computer::scroll(5, 6, c.amount), c.text);
    EXPECT_EQ(desk.log, (Log{"move 5,6", c.batch}));
  }
}

TEST_F(Input, PressKeysSendsEachChordAsOneBatch) {
  struct Case {
    std::string keys;
    Log log;
    std::string answer;  // the error when it starts with "I don't"
  };
  const Case cases[] = {
      {"ctrl+shift+t", {"send +ffe3 +ffe1 +74 -74 -ffe1 -ffe3", "sleep 40"}, "Pressed ctrl+shift+t."},
      {"ctrl+l enter", {"send +ffe3 +6c -6c -ffe3", "sleep 40", "send +ff0d -ff0d", "sleep 40"}, "Pressed ctrl+l enter."},
      {"f13", {"send +ffca -ffca", "sleep 40"}, "Pressed f13."},
      {"F01 f24", {"send +ffbe -ffbe", "sleep 40", "send +ffd5 -ffd5", "sleep 40"}, "Pressed F01 f24."},
      {"f25", {}, "I don't know the key \"f25\"."},
      {"pgup", {}, "I don't know the key \"pgup\"."},
      {"ctrl+", {}, "I don't know the key \"\"."},
      {"Ctrl + S", {"send +ffe3 -ffe3", "sleep 40"}, "I don't know the key \"\"."},
      {"?", {"send +3f -3f", "sleep 40"}, "Pressed ?."},
      {"alt+€", {}, "I don't know the key \"€\"."},
      {" Win+D  ", {"send +ffeb +64 -64 -ffeb", "sleep 40"}, "Pressed  Win+D  ."},
  };
  for (const auto& c : cases) {
    desk.log.clear();
    auto r = computer::press_keys(c.keys);
    EXPECT_EQ(r ? *r : r.error(), c.answer) << c.keys;
    EXPECT_EQ(r.has_value(), !c.answer.starts_with("I don't")) << c.keys;
    EXPECT_EQ(desk.log, c.log) << c.keys;
  }
}

TEST_F(Input, TypeTextGoesCharacterByCharacter) {
  auto r = computer::type_text("a\r\nB");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, "Typed 4 characters.");
  EXPECT_EQ(desk.log, (Log{"send +61 -61", "sleep 8", "send +ff0d -ff0d", "sleep 8", "send +ffe1 +42 -42 -ffe1",
                           "sleep 8"}));

  // Off the keyboard, or reachable only with other modifiers: a spare key; one keysym even
  // outside the basic plane.
  desk.log.clear();
  EXPECT_EQ(computer::type_text("é€😀"), "Typed 3 characters.");
  EXPECT_EQ(sends(), (Log{"send +e9* -e9*", "send +10020ac* -10020ac*", "send +101f600* -101f600*"}));
}

TEST_F(Input, HeldModifiersAreLetGoFirst) {
  desk.held = {0xffe4, 0xffe1};  // right Ctrl, left Shift
  ASSERT_TRUE(computer::type_text("a"));
  EXPECT_EQ(sends(), (Log{"send -ffe1 -ffe4", "send +61 -61"}));
  desk.log.clear();
  ASSERT_TRUE(computer::press_keys("tab"));
  EXPECT_EQ(sends(), (Log{"send -ffe1 -ffe4", "send +ff09 -ff09"}));
}

TEST_F(Input, DragMovesInTwelveStepsWithTheLeftButtonDown) {
  map_one_to_one();
  ASSERT_EQ(computer::drag(10, 10, 110, 10), "Dragged.");
  std::vector<std::int32_t> xs;
  for (auto [x, y] : desk.moves) xs.push_back(x);
  EXPECT_EQ(xs, (std::vector<std::int32_t>{10, 18, 26, 35, 43, 51, 60, 68, 76, 85, 93, 101, 110}));
  EXPECT_EQ(sends(), (Log{"send +L", "send -L"}));
  EXPECT_EQ(std::count(desk.log.begin(), desk.log.end(), "sleep 12"), 12);
  EXPECT_EQ(desk.log[1], "send +L");
  EXPECT_EQ(desk.log.back(), "send -L");
}

TEST_F(Input, DragStepsNearTheEndsOfTheRangeStayBetweenTheirEndPoints) {
  constexpr std::int32_t max = std::numeric_limits<std::int32_t>::max();
  constexpr std::int32_t min = std::numeric_limits<std::int32_t>::min();
  const std::pair<std::int32_t, std::int32_t> spans[] = {
      {max - 100, max}, {min + 100, min}, {-2000000000, 2000000000}, {max, min}};
  for (auto [from, to] : spans) {
    desk.moves.clear();
    ASSERT_TRUE(computer::drag_pointer(from, 0, to, 0));
    ASSERT_EQ(desk.moves.size(), 13u);
    EXPECT_EQ(desk.moves.front().first, from);
    EXPECT_EQ(desk.moves.back().first, to) << from << " to " << to;
    for (std::size_t i = 1; i < desk.moves.size(); ++i) {
      const std::int64_t a = desk.moves[i - 1].first, b = desk.moves[i].first;
      EXPECT_TRUE(from <= to ? a <= b : a >= b) << "step " << i << " of " << from << " to " << to;
    }
  }
}

TEST_F(Input, RefusedInjectionStopsWithTheBlockedText) {
  map_one_to_one();
  desk.inject_limit = 1;
  const std::string blocked(os::platform_texts().input_blocked);
  EXPECT_EQ(computer::click(1, 1, "left", 3).error(), blocked);
  EXPECT_EQ(sends().size(), 1u) << "the first refused click ends it";
  EXPECT_EQ(computer::type_text("ab").error(), blocked);
  EXPECT_EQ(computer::press_keys("a b").error(), blocked);
  EXPECT_EQ(computer::click_at(1, 1, "left", 1).error(), blocked);
  desk.inject_limit = 0;
  EXPECT_EQ(computer::scroll(1, 1, 1).error(), blocked);
  desk.log.clear();
  EXPECT_EQ(computer::drag(1, 1, 5, 5).error(), blocked);
  EXPECT_EQ(desk.log, (Log{"move 1,1", "send"})) << "nothing moves after a refused press";
}

TEST_F(Input, TheCompactWindowStepsAsideForClickDragScrollAndClickAtOnly) {
  map_one_to_one();
  desk.own_window = 9;
  desk.compact = true;
  struct Case {
    const char* name;
    std::function<void()> run;
    bool guarded;
  };
  const Case cases[] = {
      {"click", [] { (void)computer::click(1, 1, "left", 1); }, true},
      {"drag", [] { (void)computer::drag(1, 1, 2, 2); }, true},
      {"scroll", [] { (void)computer::scroll(1, 1, 1); }, true},
      {"click_at", [] { (void)computer::click_at(1, 1, "right", 2); }, true},
      {"move_mouse", [] { (void)computer::move_mouse(1, 1); }, false},
      {"type_text", [] { (void)computer::type_text("a"); }, false},
      {"press_keys", [] { (void)computer::press_keys("a"); }, false},
  };
  for (const auto& c : cases) {
    desk.log.clear();
    c.run();
    const bool hid = !desk.log.empty() && std::count(desk.log.begin(), desk.log.end(), "hide 9") == 1;
    EXPECT_EQ(hid, c.guarded) << c.name;
    if (c.guarded) {
      // Hidden before the first button, shown after the last.
      auto hide = std::find(desk.log.begin(), desk.log.end(), "hide 9");
      auto first_send = std::find_if(desk.log.begin(), desk.log.end(), [](auto& l) { return l.starts_with("send"); });
      EXPECT_LT(hide, first_send) << c.name;
      EXPECT_EQ(desk.log.back(), "show 9") << c.name;
      EXPECT_EQ(*std::next(hide), "sleep 120") << c.name;
      EXPECT_EQ(desk.log[desk.log.size() - 2], "sleep 60") << c.name;
    }
  }
  desk.log.clear();
  EXPECT_EQ(computer::click_at(3, 4, "right", 2), "Clicked right at (3, 4) on screen.");
  EXPECT_EQ(sends(), (Log{"send +R -R", "send +R -R"}));
}

TEST_F(Input, TapAltActivatesAndWaitsUnlessAlreadyInFront) {
  desk.active = 5;
  computer::tap_alt(5);
  EXPECT_TRUE(desk.log.empty());
  computer::tap_alt(6);
  EXPECT_EQ(desk.log, (Log{"activate 6", "sleep 150"}));
}

}  // namespace
