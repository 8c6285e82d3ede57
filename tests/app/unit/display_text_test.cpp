// Texts formed for display: humanised identifiers, title ellipsis, compact counts.
#include <gtest/gtest.h>

#include "app/display_text.h"
#include "base/text.h"

namespace qelt::app {
namespace {

// Underscores and hyphens each become one space with no collapsing ("a--b" gives two spaces), and
// only the first character is upper-cased even when it is a space, so "__init" keeps "init"
// lower-case.
TEST(DisplayText, HumanizeIdentifier) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"schedule_wakeup", "Schedule wakeup"},
      {"web-fetch", "Web fetch"},
      {"__init", "  init"},
      {"", ""},
      {"a--b", "A  b"},
      {"\xC3\x9F" "ig", "SSig"},  // the upper case of a sharp s is two letters
      {"\xC3\xA9t\xC3\xA9", "\xC3\x89t\xC3\xA9"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(humanize_identifier(in), out) << in;
}

// Only a title of exactly 60 characters is cut; 59 and 61 come back unchanged. The cut goes back
// to the last space before adding the ellipsis, and with no space the ellipsis follows all 60.
TEST(DisplayText, EllipsizeTitleCutsOnlyAWholeSixtyCharacterTitle) {
  const std::string ellipsis = "\xE2\x80\xA6";
  const std::string fifty_nine(59, 'a');
  const std::string sixty_words = "Summarise the quarterly report and draft an email to the tea";  // 60
  ASSERT_EQ(sixty_words.size(), 60u);
  // Length is counted in characters: 59 letters plus the three-byte ellipsis are 62 bytes but 60
  // characters, yet this title must come back unchanged.
  const std::string sixty_with_ellipsis = std::string(59, 'b') + ellipsis;
  ASSERT_EQ(text::count_chars(sixty_with_ellipsis), 60u);

  EXPECT_EQ(ellipsize_title(fifty_nine), fifty_nine);
  EXPECT_EQ(ellipsize_title(sixty_with_ellipsis), sixty_with_ellipsis);
  EXPECT_EQ(ellipsize_title(sixty_words), "Summarise the quarterly report and draft an email to the" + ellipsis);
  EXPECT_EQ(ellipsize_title(std::string(60, 'c')), std::string(60, 'c') + ellipsis) << "no space to cut back to";
  EXPECT_EQ(ellipsize_title(std::string(61, 'd')), std::string(61, 'd')) << "longer titles come back unchanged";
  EXPECT_EQ(ellipsize_title(""), "");
}

// Below 1000 the number is whole; up to 9999 it takes one rounded decimal, so 9999 gives 10.0k;
// from 10000 the thousands are cut, so 12999 gives 12k, and even the largest value stays in k.
TEST(DisplayText, CompactCount) {
  const std::pair<std::uint64_t, std::string_view> cases[] = {
      {0, "0"},         {999, "999"},     {1000, "1.0k"},  {1234, "1.2k"},  {4500, "4.5k"},
      {9999, "10.0k"},  {10000, "10k"},   {12999, "12k"},  {70000, "70k"},
      {18446744073709551615ULL, "18446744073709551k"},
  };
  for (const auto& [n, text] : cases) EXPECT_EQ(compact_count(n), text) << n;
}

}  // namespace
}  // namespace qelt::app
