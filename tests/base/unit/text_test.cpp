/*
 * Checks the UTF-8 and Unicode helpers: validity and lossy decoding, full case mapping that may
 * change length, character classes and Unicode trimming, and cuts counted in characters or in
 * bytes.
 */
#include <gtest/gtest.h>

#include "base/text.h"

namespace qelt::text {
namespace {

TEST(Text, Utf8Validity) {
  EXPECT_TRUE(is_valid_utf8("plain é × 😀 \xEF\xBF\xBD"));
  // Each string breaks UTF-8 in a different way; a bad byte at the very end must fail as well as
  // one at the start.
  for (std::string_view bad : {"\xC3", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\x80", "a\xFF"})
    EXPECT_FALSE(is_valid_utf8(bad)) << bad.size();
  EXPECT_EQ(decode_lossy("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
  // The same answers anywhere inside long ASCII runs, cut short at the end or not.
  for (std::size_t at = 0; at < 40; ++at) {
    for (std::string_view bad : {"\xC3", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\x80", "\xFF", "\xE2\x82"}) {
      std::string s = std::string(at, 'a') + std::string(bad) + std::string(40 - at, 'b');
      EXPECT_FALSE(is_valid_utf8(s)) << at;
      EXPECT_FALSE(is_valid_utf8(std::string(at, 'a') + std::string(bad))) << at;
    }
    for (std::string_view good : {"\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\xF4\x8F\xBF\xBF"}) {
      EXPECT_TRUE(is_valid_utf8(std::string(at, 'a') + std::string(good) + std::string(40 - at, 'b'))) << at;
      EXPECT_TRUE(is_valid_utf8(std::string(at, 'a') + std::string(good))) << at;
    }
  }
}

TEST(Text, FullLowerCasing) {
  EXPECT_EQ(to_lower("Deploys GO"), "deploys go");
  EXPECT_EQ(to_lower("ÄÖÜ ΣΟΦΟΣ"), "äöü σοφος");  // final sigma
  EXPECT_EQ(to_lower("İ"), "i\xCC\x87");         // one character becomes two
  EXPECT_EQ(to_upper("post"), "POST");
  // Mapping can lengthen text: the one character ß becomes SS.
  EXPECT_EQ(to_upper("straße"), "STRASSE");
}

TEST(Text, ClassesAndTrim) {
  EXPECT_TRUE(is_alphanumeric(U'é'));
  EXPECT_TRUE(is_alphanumeric(U'٣'));  // Arabic-Indic digit
  EXPECT_TRUE(is_alphanumeric(U'²'));  // other number
  EXPECT_FALSE(is_alphanumeric(U'-'));
  EXPECT_FALSE(is_alphanumeric(U'—'));
  EXPECT_EQ(trim("\u00A0\u2003 hi there \t\n\u3000"), "hi there");
  EXPECT_EQ(trim("   "), "");
  EXPECT_TRUE(ascii_iequal("Deploy Site", "dEPLOY sITE"));
  // Only ASCII letters are folded here.
  EXPECT_FALSE(ascii_iequal("Ä", "ä"));
}

TEST(Text, CharacterCuts) {
  EXPECT_EQ(count_chars("aé×"), 3u);
  EXPECT_EQ(take_chars("aé×b", 2), "aé");
  // A limit of 2 bytes would split the two-byte é that starts at byte 1, so only "a" is kept.
  EXPECT_EQ(take_bytes_at_boundary("aé", 2), "a");
}

}  // namespace
}  // namespace qelt::text
