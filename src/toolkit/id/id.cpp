#include "toolkit/id/id.h"

#include "base/siphash.h"

namespace qelt::ui {
namespace {

void write_key(siphash::Hasher13& h, std::string_view key) {
  static constexpr unsigned char kEnd = 0xFF;
  h.write(key);
  h.write(&kEnd, 1);
}

}  // namespace

Id root_id() {
  siphash::Hasher13 h;
  write_key(h, "root");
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

Id auto_id(Id parent, std::uint64_t ordinal) {
  siphash::Hasher13 h;
  h.write_u64(parent);
  h.write_u64(ordinal);
  return h.finish();
}

Id keyed_child_id(Id parent, std::string_view key, std::uint64_t index) {
  siphash::Hasher13 h;
  h.write_u64(parent);
  write_key(h, key);
  h.write_u64(index);
  return h.finish();
}

}  // namespace qelt::ui
