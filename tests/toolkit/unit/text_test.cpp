// The fixed-advance text system that stands in for real fonts in tests and headless runs.
#include <limits>

#include <gtest/gtest.h>

#include "toolkit/text/text.h"

namespace qelt::ui::text {
namespace {

// Checks FixedAdvanceText's sizes against the rules a real text system keeps, using a 10 DIP style
// whose characters are 5 DIPs wide. Also checks how width_limit rounds the widths layout passes
// in.
TextStyle style(bool wrap) {
  TextStyle t;
  t.size = 10;  // 5 DIPs a character
  t.wrap = wrap;
  return t;
}

// Wrapped lines are 15 high and unwrapped ones 13. "aaaa bbbb cccc" at 50 fits "aaaa bbbb" (45) on
// one line and "cccc" on the next, so the height is 2 * 15 = 30. The cut case is 21 wide because
// 20.3 rounds up to 21.
TEST(FixedAdvanceText, MeasuresLikeTheRealTextSystemPromises) {
  FixedAdvanceText text;
  struct Case {
    const char* what;
    std::string s;
    bool wrap;
    std::optional<float> width;
    TextSize expect;
  } cases[] = {
      {"empty string is one line high", "", false, std::nullopt, {0, 13}},
      {"trailing blanks count without wrap", "ab  ", false, std::nullopt, {20, 13}},
      {"trailing blanks hang with wrap", "ab  ", true, std::nullopt, {10, 15}},
      {"cut text never exceeds the width", "abcdefghij", false, 20.3f, {21, 13}},
      {"wraps at blanks", "aaaa bbbb cccc", true, 50, {45, 30}},
      {"long words break", "aaaaaaaaaaaa", true, 20, {20, 45}},
      {"line feeds start paragraphs", "ab\nabcd", false, std::nullopt, {20, 25}},
      {"characters, not bytes", "\xc3\xa9\xc3\xa9", false, std::nullopt, {10, 13}},
  };
  for (const Case& c : cases) {
    auto got = text.text_layout(c.s, style(c.wrap), c.width);
    ASSERT_TRUE(got.has_value()) << c.what;
    EXPECT_EQ(got->width, c.expect.width) << c.what;
    EXPECT_EQ(got->height, c.expect.height) << c.what;
  }
}

// A finite width rounds up to a whole DIP with a floor of 1, so 120.2 becomes 121.
TEST(FixedAdvanceText, WidthLimitRoundsUpAndHasAFloor) {
  EXPECT_EQ(width_limit(120.2f), width_limit(120.9f));
  EXPECT_EQ(*width_limit(120.2f), 121);
  EXPECT_EQ(*width_limit(0.3f), 1);
  EXPECT_FALSE(width_limit(std::nullopt).has_value());
  // Not finite: NaN and positive infinity are no limit, negative infinity the floor.
  EXPECT_FALSE(width_limit(std::numeric_limits<float>::quiet_NaN()).has_value());
  EXPECT_FALSE(width_limit(std::numeric_limits<float>::infinity()).has_value());
  EXPECT_EQ(*width_limit(-std::numeric_limits<float>::infinity()), 1);
}

}  // namespace
}  // namespace qelt::ui::text
