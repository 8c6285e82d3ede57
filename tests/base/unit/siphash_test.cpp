/*
 * Checks the SipHash-1-3 functions: hash13 against fixed reference values, and Hasher13, fed in
 * pieces or with 64-bit numbers, against hash13 of the same bytes as one string.
 */
#include <gtest/gtest.h>
#include <string>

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
  // Every split point from 0 to the full length is tried, so the cases include an empty write and
  // a cut inside each 8-byte block.
  for (std::size_t split = 0; split <= s.size(); ++split) {
    Hasher13 h;
    h.write(std::string_view(s).substr(0, split));
    h.write(std::string_view(s).substr(split));
    ASSERT_EQ(h.finish(), hash13(s)) << split;
  }
  Hasher13 n;
  n.write_u64(0x0807060504030201ULL);
  // write_u64 feeds little-endian bytes: 0x0807060504030201 becomes 01 02 … 08.
  EXPECT_EQ(n.finish(), hash13(std::string_view("\x01\x02\x03\x04\x05\x06\x07\x08", 8)));
  EXPECT_NE(hash13("a", 1, 0), hash13("a"));
}

// Numbers written on and off a block boundary, and the one-shot pair form, hash as their bytes.
TEST(SipHash13, NumbersHashAsTheirLittleEndianBytes) {
  auto le = [](std::uint64_t n) {
    std::string b;
    for (int i = 0; i < 8; ++i) b += static_cast<char>(n >> (8 * i));
    return b;
  };
  const std::uint64_t values[] = {0, 1, 0x0807060504030201ULL, 0xffffffffffffffffULL, 0x9e3779b97f4a7c15ULL};
  // All 25 ordered pairs of the five values are tried. The "off" hasher starts three bytes in, so
  // each number spans two 8-byte blocks.
  for (std::uint64_t a : values) {
    for (std::uint64_t b : values) {
      Hasher13 h;
      h.write_u64(a);
      h.write_u64(b);
      ASSERT_EQ(h.finish(), hash13(le(a) + le(b)));
      ASSERT_EQ(hash13_u64_pair(a, b), hash13(le(a) + le(b)));
      Hasher13 off;
      off.write("xyz");
      off.write_u64(a);
      off.write_u64(b);
      ASSERT_EQ(off.finish(), hash13("xyz" + le(a) + le(b)));
    }
  }
}

}  // namespace
}  // namespace qelt::siphash
