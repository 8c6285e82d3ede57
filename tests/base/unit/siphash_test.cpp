#include <gtest/gtest.h>

#include "base/siphash.h"

namespace qelt::siphash {
namespace {

// Reference values of SipHash-1-3 with zero keys, from an independent implementation.
TEST(SipHash13, MatchesReferenceValues) {
  struct Case {
    std::string_view bytes;
    std::uint64_t hash;
  };
  const Case cases[] = {
      {"a", 4644417185603328019ULL},
      {"root", 16782537118920643143ULL},
      {"abcdefgh", 4574395652268504554ULL},
      {"hello world, siphash", 10848750596734098677ULL},
  };
  for (const auto& c : cases) EXPECT_EQ(hash13(c.bytes), c.hash) << c.bytes;
}

TEST(SipHash13, IncrementalWritesEqualOneShot) {
  std::string s = "the quick brown fox jumps over the lazy dog, twice over";
  for (std::size_t split = 0; split <= s.size(); ++split) {
    Hasher13 h;
    h.write(std::string_view(s).substr(0, split));
    h.write(std::string_view(s).substr(split));
    ASSERT_EQ(h.finish(), hash13(s)) << split;
  }
  Hasher13 n;
  n.write_u64(0x0807060504030201ULL);
  EXPECT_EQ(n.finish(), hash13(std::string_view("\x01\x02\x03\x04\x05\x06\x07\x08", 8)));
  EXPECT_NE(hash13("a", 1, 0), hash13("a"));
}

}  // namespace
}  // namespace qelt::siphash
