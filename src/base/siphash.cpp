#include "base/siphash.h"

#include <bit>
#include <cstring>

namespace qelt::siphash {
namespace {

inline void round(std::uint64_t& v0, std::uint64_t& v1, std::uint64_t& v2, std::uint64_t& v3) {
  v0 += v1; v1 = std::rotl(v1, 13); v1 ^= v0; v0 = std::rotl(v0, 32);
  v2 += v3; v3 = std::rotl(v3, 16); v3 ^= v2;
  v0 += v3; v3 = std::rotl(v3, 21); v3 ^= v0;
  v2 += v1; v1 = std::rotl(v1, 17); v1 ^= v2; v2 = std::rotl(v2, 32);
}

inline std::uint64_t load_le(const unsigned char* p) {
  std::uint64_t m = 0;
  for (int i = 7; i >= 0; --i) m = (m << 8) | p[i];
  return m;
}

// One message block through one compression round.
inline void compress(std::uint64_t& v0, std::uint64_t& v1, std::uint64_t& v2, std::uint64_t& v3, std::uint64_t m) {
  v3 ^= m;
  round(v0, v1, v2, v3);
  v0 ^= m;
}

// The last block (the length's low byte over the tail) and the three finalisation rounds.
inline std::uint64_t finalize(std::uint64_t v0, std::uint64_t v1, std::uint64_t v2, std::uint64_t v3,
                              std::uint64_t b) {
  v3 ^= b;
  round(v0, v1, v2, v3);
  v0 ^= b;
  v2 ^= 0xff;
  round(v0, v1, v2, v3);
  round(v0, v1, v2, v3);
  round(v0, v1, v2, v3);
  return v0 ^ v1 ^ v2 ^ v3;
}

}  // namespace

Hasher13::Hasher13(std::uint64_t k0, std::uint64_t k1)
    : v0_(k0 ^ 0x736f6d6570736575ULL),
      v1_(k1 ^ 0x646f72616e646f6dULL),
      v2_(k0 ^ 0x6c7967656e657261ULL),
      v3_(k1 ^ 0x7465646279746573ULL) {}

void Hasher13::write(const void* data, std::size_t len) {
  const auto* p = static_cast<const unsigned char*>(data);
  length_ += len;
  auto compress = [this](std::uint64_t m) { siphash::compress(v0_, v1_, v2_, v3_, m); };
  while (len > 0 && ntail_ > 0) {
    tail_ |= static_cast<std::uint64_t>(*p++) << (8 * ntail_);
    --len;
    if (++ntail_ == 8) {
      compress(tail_);
      tail_ = 0;
      ntail_ = 0;
    }
  }
  while (len >= 8) {
    compress(load_le(p));
    p += 8;
    len -= 8;
  }
  while (len > 0) {
    tail_ |= static_cast<std::uint64_t>(*p++) << (8 * ntail_);
    ++ntail_;
    --len;
  }
}

void Hasher13::write_u64(std::uint64_t n) {
  if (ntail_ == 0) {  // on a block boundary: the number is one whole block
    length_ += 8;
    compress(v0_, v1_, v2_, v3_, n);
    return;
  }
  unsigned char b[8];
  for (int i = 0; i < 8; ++i) b[i] = static_cast<unsigned char>(n >> (8 * i));
  write(b, 8);
}

std::uint64_t Hasher13::finish() const { return finalize(v0_, v1_, v2_, v3_, (length_ << 56) | tail_); }

std::uint64_t hash13_u64_pair(std::uint64_t a, std::uint64_t b) {
  std::uint64_t v0 = 0x736f6d6570736575ULL, v1 = 0x646f72616e646f6dULL, v2 = 0x6c7967656e657261ULL,
                v3 = 0x7465646279746573ULL;
  compress(v0, v1, v2, v3, a);
  compress(v0, v1, v2, v3, b);
  return finalize(v0, v1, v2, v3, std::uint64_t{16} << 56);
}

std::uint64_t hash13(std::string_view bytes, std::uint64_t k0, std::uint64_t k1) {
  Hasher13 h(k0, k1);
  h.write(bytes);
  return h.finish();
}

}  // namespace qelt::siphash
