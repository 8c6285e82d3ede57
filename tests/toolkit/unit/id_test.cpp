// Widget identifiers against an independent SipHash reference, and widget memory.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "toolkit/id/id.h"
#include "toolkit/ui/memory.h"
#include "toolkit/ui/ui.h"
#include "toolkit/ui/window_state.h"

namespace qelt::ui {
namespace {

// A plain SipHash-c-d over a whole message, written straight from the published description.
std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

// Runs c compression rounds per 8-byte block and d finalisation rounds, so (2, 4) gives
// SipHash-2-4 and (1, 3) the variant ref13 uses. The state starts from the four standard SipHash
// constants XORed with the key halves. Each block is XORed into v3 before its rounds and into v0
// after them.
std::uint64_t reference_siphash(const std::vector<std::uint8_t>& m, std::uint64_t k0, std::uint64_t k1, int c, int d) {
  std::uint64_t v0 = 0x736f6d6570736575ULL ^ k0, v1 = 0x646f72616e646f6dULL ^ k1;
  std::uint64_t v2 = 0x6c7967656e657261ULL ^ k0, v3 = 0x7465646279746573ULL ^ k1;
  auto round = [&] {
    v0 += v1; v1 = rotl(v1, 13); v1 ^= v0; v0 = rotl(v0, 32);
    v2 += v3; v3 = rotl(v3, 16); v3 ^= v2;
    v0 += v3; v3 = rotl(v3, 21); v3 ^= v0;
    v2 += v1; v1 = rotl(v1, 17); v1 ^= v2; v2 = rotl(v2, 32);
  };
  // Zeros are added until the length is 7 past a multiple of 8, so the length byte below completes
  // the last block: an empty message becomes one block of eight zeros, and the 5-byte root key
  // gets 2 zeros and then its length.
  std::vector<std::uint8_t> padded = m;
  while (padded.size() % 8 != 7) padded.push_back(0);
  // Only the low 8 bits of the length fit, and they land in the top byte of the final
  // little-endian block; every message in these tests is far shorter than 256 bytes.
  padded.push_back(static_cast<std::uint8_t>(m.size()));
  for (std::size_t i = 0; i < padded.size(); i += 8) {
    std::uint64_t block = 0;
    // Bytes are read little-endian, so the first byte of a block is its lowest 8 bits.
    for (int b = 0; b < 8; ++b) block |= std::uint64_t{padded[i + b]} << (8 * b);
    v3 ^= block;
    for (int r = 0; r < c; ++r) round();
    v0 ^= block;
  }
  // Finalisation begins only after every block, the length block included, has been absorbed.
  v2 ^= 0xff;
  for (int r = 0; r < d; ++r) round();
  return v0 ^ v1 ^ v2 ^ v3;
}

// Zero key, one compression round and three finalisation rounds: the hash that every identifier
// form below is compared against.
std::uint64_t ref13(const std::vector<std::uint8_t>& m) { return reference_siphash(m, 0, 0, 1, 3); }

// Appends n little-endian, lowest byte first, which is the layout the identifier functions are
// expected to use for 64-bit parents and indices.
void put_u64(std::vector<std::uint8_t>& m, std::uint64_t n) {
  for (int b = 0; b < 8; ++b) m.push_back(static_cast<std::uint8_t>(n >> (8 * b)));
}
// A key is its raw bytes followed by a single 0xFF, a byte that never occurs in UTF-8 text, so two
// keys in one message cannot run into each other.
void put_key(std::vector<std::uint8_t>& m, const std::string& key) {
  m.insert(m.end(), key.begin(), key.end());
  m.push_back(0xFF);
}

TEST(Identifiers, ReferenceMatchesPublishedSipHash24Vector) {
  // The reference itself, checked on the published 2-4 vector (key 00..0f, message 00..0e).
  std::vector<std::uint8_t> msg;
  for (int i = 0; i < 15; ++i) msg.push_back(static_cast<std::uint8_t>(i));
  // The two key halves are the little-endian readings of bytes 00..07 and 08..0f.
  EXPECT_EQ(reference_siphash(msg, 0x0706050403020100ULL, 0x0f0e0d0c0b0a0908ULL, 2, 4), 0xa129ca6149be45e5ULL);
}

// Each identifier form is checked against a byte layout built by hand: the parentless forms start
// with the key text, and the child forms put the 8-byte parent first.
TEST(Identifiers, FormsHashTheirDocumentedBytes) {
  std::vector<std::uint8_t> root;
  put_key(root, "root");
  // Four characters plus the 0xFF terminator.
  ASSERT_EQ(root.size(), 5u);
  EXPECT_EQ(root_id(), ref13(root));

  std::vector<std::uint8_t> overlay;
  put_key(overlay, "overlay");
  put_u64(overlay, 1);
  EXPECT_EQ(keyed_id("overlay", 1), ref13(overlay));

  const Id parent = 0x0123456789abcdefULL;
  std::vector<std::uint8_t> bar;
  put_u64(bar, parent);
  put_key(bar, "bar");
  // 8 parent bytes, 3 key bytes and the terminator.
  ASSERT_EQ(bar.size(), 12u);
  EXPECT_EQ(child_id(parent, "bar"), ref13(bar));

  std::vector<std::uint8_t> empty_key;
  put_u64(empty_key, parent);
  put_key(empty_key, "");
  ASSERT_EQ(empty_key.size(), 9u);
  EXPECT_EQ(child_id(parent, ""), ref13(empty_key));
  // The empty key still contributes its terminator, so the child never equals its parent.
  EXPECT_NE(child_id(parent, ""), parent);

  std::vector<std::uint8_t> automatic;
  put_u64(automatic, parent);
  put_u64(automatic, 7);
  EXPECT_EQ(auto_id(parent, 7), ref13(automatic));

  std::vector<std::uint8_t> keyed;
  put_u64(keyed, parent);
  put_key(keyed, "row");
  put_u64(keyed, 3);
  EXPECT_EQ(keyed_child_id(parent, "row", 3), ref13(keyed));

  // UTF-8 keys hash their bytes.
  std::vector<std::uint8_t> unicode;
  put_u64(unicode, parent);
  put_key(unicode, "\xc3\xa9t\xc3\xa9");
  EXPECT_EQ(child_id(parent, "\xc3\xa9t\xc3\xa9"), ref13(unicode));
}

TEST(Identifiers, ParentlessFormsHashTheirDocumentedBytes) {
  std::vector<std::uint8_t> composer;
  put_key(composer, "composer");
  EXPECT_EQ(key_id("composer"), ref13(composer));
  EXPECT_EQ(key_id("root"), root_id());

  std::vector<std::uint8_t> ring;
  put_key(ring, "composer-ring");
  // The index 0x01020304 written as four little-endian bytes.
  for (std::uint8_t b : {0x04, 0x03, 0x02, 0x01}) ring.push_back(b);
  EXPECT_EQ(key_index_id("composer-ring", 0x01020304u), ref13(ring));
  EXPECT_NE(key_index_id("composer-ring", 0), keyed_id("composer-ring", 0)) << "4 index bytes, not 8";

  std::vector<std::uint8_t> pair;
  put_key(pair, "thread");
  put_key(pair, "t-01");
  EXPECT_EQ(key_pair_id("thread", "t-01"), ref13(pair));

  std::vector<std::uint8_t> with_byte = pair;
  with_byte.push_back(7);
  EXPECT_EQ(key_pair_id("thread", "t-01", std::uint8_t{7}), ref13(with_byte));

  std::vector<std::uint8_t> with_u64 = pair;
  put_u64(with_u64, 0x1122334455667788ULL);
  EXPECT_EQ(key_pair_id("thread", "t-01", std::uint64_t{0x1122334455667788ULL}), ref13(with_u64));

  // The text boundary is part of the tuple: ("ab", "c") is not ("a", "bc").
  EXPECT_NE(key_pair_id("ab", "c"), key_pair_id("a", "bc"));
}

// Ui::id mixes in the node that is open. key_pair_id depends only on its text, so inside two
// nested nodes and inside an overlay it returns the value computed at the root.
TEST(Identifiers, ParentlessIdsIgnoreWhatIsOpen) {
  WindowState state;
  Ui ui(state, nullptr, {400, 300});
  const Id at_root = key_pair_id("thread", "t-01");
  const Id keyed_at_root = ui.id("thread", 1);
  NodeStyle box;
  box.id = 77;
  ui.node(box, [&](Ui& u) {
    u.node(NodeStyle{}, [&](Ui& inner) {
      EXPECT_EQ(key_pair_id("thread", "t-01"), at_root);
      EXPECT_NE(inner.id("thread", 1), keyed_at_root) << "Ui::id does depend on the parent";
    });
  });
  ui.overlay([&](Ui&) { EXPECT_EQ(key_pair_id("thread", "t-01"), at_root); });
}

TEST(Identifiers, StableAndDistinct) {
  EXPECT_EQ(root_id(), root_id());
  EXPECT_NE(keyed_child_id(1, "row", 3), keyed_child_id(2, "row", 3));
  EXPECT_EQ(keyed_child_id(1, "row", 3), keyed_child_id(1, "row", 3));
  EXPECT_NE(auto_id(root_id(), 0), auto_id(root_id(), 1));
}

struct Caret {
  int pos = 0;
  int anchor = 0;
};
struct Highlight {
  std::optional<int> row;
};

// get<T>(id) creates a default T on first use and hands back a reference to the stored record.
// Asking for a different type at the same id discards the old record and starts a default one of
// the new type.
TEST(WidgetMemory, CreatesDefaultsKeepsValuesAndReplacesOnTypeClash) {
  WidgetMemory memory;
  Caret& caret = memory.get<Caret>(5);
  EXPECT_EQ(caret.pos, 0);
  caret.pos = 9;
  // Growing the map does not move the record.
  for (Id i = 100; i < 1100; ++i) memory.get<int>(i) = static_cast<int>(i);
  EXPECT_EQ(caret.pos, 9);
  EXPECT_EQ(memory.get<Caret>(5).pos, 9);

  Highlight& h = memory.get<Highlight>(5);
  EXPECT_FALSE(h.row.has_value());
  h.row = 2;
  // The Highlight replaced the Caret at id 5, so the Caret comes back as a fresh default; that in
  // turn drops the Highlight along with its row of 2.
  EXPECT_EQ(memory.get<Caret>(5).pos, 0) << "asking for the first type again gives its default";
  EXPECT_FALSE(memory.get<Highlight>(5).row.has_value());
  EXPECT_EQ(memory.get<int>(500), 500);
}

}  // namespace
}  // namespace qelt::ui
