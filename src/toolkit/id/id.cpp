/*
 * Turns text keys, numbers and parent identifiers into 64-bit Ids with the base library's
 * SipHash-1-3 hasher. Every text key passes through write_key, so each one is followed by a
 * terminator byte. Numbers are fed as whole 64-bit words, except the 4-byte index of key_index_id.
 * Parented forms write the parent first, so the same key under two parents gives two different
 * Ids.
 */
#include "toolkit/id/id.h"

#include "base/siphash.h"

namespace qelt::ui {
namespace {

void write_key(siphash::Hasher13& h, std::string_view key) {
  // 0xFF never occurs in UTF-8, so it marks where a key ends. Without it, ("ab", "c") and ("a",
  // "bc") would feed the same bytes.
  static constexpr unsigned char kEnd = 0xFF;
  h.write(key);
  h.write(&kEnd, 1);
}

// Returns the hasher unfinished so that the tail overloads can append to it.
siphash::Hasher13 pair_hasher(std::string_view a, std::string_view b) {
  siphash::Hasher13 h;
  write_key(h, a);
  write_key(h, b);
  return h;
}

}  // namespace

Id root_id() { return key_id("root"); }

Id key_id(std::string_view key) {
  siphash::Hasher13 h;
  write_key(h, key);
  return h.finish();
}

Id key_index_id(std::string_view key, std::uint32_t index) {
  // Little-endian by hand: index 258 is written as 02 01 00 00.
  const unsigned char le[4] = {static_cast<unsigned char>(index), static_cast<unsigned char>(index >> 8),
                               static_cast<unsigned char>(index >> 16), static_cast<unsigned char>(index >> 24)};
  siphash::Hasher13 h;
  write_key(h, key);
  h.write(le, sizeof le);
  return h.finish();
}

Id key_pair_id(std::string_view a, std::string_view b) { return pair_hasher(a, b).finish(); }

// The one-byte and eight-byte tails feed different byte counts, so tail 5 gives a different Id in
// each overload.
Id key_pair_id(std::string_view a, std::string_view b, std::uint8_t tail) {
  siphash::Hasher13 h = pair_hasher(a, b);
  h.write(&tail, 1);
  return h.finish();
}

Id key_pair_id(std::string_view a, std::string_view b, std::uint64_t tail) {
  siphash::Hasher13 h = pair_hasher(a, b);
  h.write_u64(tail);
  return h.finish();
}

Id keyed_id(std::string_view key, std::uint64_t n) {
  siphash::Hasher13 h;
  write_key(h, key);
  h.write_u64(n);
  return h.finish();
}

Id child_id(Id id, std::string_view key) {
  siphash::Hasher13 h;
  h.write_u64(id);
  write_key(h, key);
  return h.finish();
}

// Asked for every node of every frame: the one-shot form of the same hash.
Id auto_id(Id parent, std::uint64_t ordinal) { return siphash::hash13_u64_pair(parent, ordinal); }

Id keyed_child_id(Id parent, std::string_view key, std::uint64_t index) {
  siphash::Hasher13 h;
  h.write_u64(parent);
  write_key(h, key);
  h.write_u64(index);
  return h.finish();
}

}  // namespace qelt::ui
