// SipHash-1-3 with 64-bit output: one compression round per block, three finalisation rounds.
// The toolkit's widget identifiers and the autonomy store's short ids both hash with it.
#pragma once

#include <cstdint>
#include <string_view>

namespace qelt::siphash {

// An incremental hasher; write() may be called any number of times before finish().
class Hasher13 {
 public:
  explicit Hasher13(std::uint64_t k0 = 0, std::uint64_t k1 = 0);

  void write(const void* data, std::size_t len);
  void write(std::string_view bytes) { write(bytes.data(), bytes.size()); }
  // Writes the number as 8 little-endian bytes.
  void write_u64(std::uint64_t n);
  std::uint64_t finish() const;

 private:
  std::uint64_t v0_, v1_, v2_, v3_;
  std::uint64_t tail_ = 0;     // bytes not yet forming a whole 8-byte block, little-endian
  std::size_t ntail_ = 0;      // how many bytes tail_ holds
  std::uint64_t length_ = 0;   // total bytes written
};

// One-shot hash (keys 0, 0) of the two numbers written with write_u64, without the hasher's
// bookkeeping: the same value as Hasher13 h; h.write_u64(a); h.write_u64(b); h.finish().
std::uint64_t hash13_u64_pair(std::uint64_t a, std::uint64_t b);

// One-shot hash of a byte string.
std::uint64_t hash13(std::string_view bytes, std::uint64_t k0 = 0, std::uint64_t k1 = 0);

}  // namespace qelt::siphash
