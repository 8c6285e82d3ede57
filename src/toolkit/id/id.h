// Widget identifiers: 64-bit SipHash-1-3 hashes (both key halves zero) of stable keys. They carry
// a widget's identity from one frame to the next; they are compared for equality only.
//
// Bytes hashed: a number as its 8 little-endian bytes, a text key as its UTF-8 bytes followed by
// the single byte 0xFF.
#pragma once

#include <cstdint>
#include <string_view>

namespace qelt::ui {

using Id = std::uint64_t;

// The root node's identifier: "root", 0xFF. The same in every frame, window and process.
Id root_id();

// A layout root's identifier: key, 0xFF, n. Overlays use key "overlay" and n = the number of
// layout roots that exist when the overlay is added.
Id keyed_id(std::string_view key, std::uint64_t n);

// A widget part's identifier derived from the widget's own: id, key, 0xFF.
Id child_id(Id id, std::string_view key);

// The identifier of a node added without one: parent, ordinal (the parent's child count
// before the node was added).
Id auto_id(Id parent, std::uint64_t ordinal);

// A keyed identifier under a parent: parent, key, 0xFF, index. Ui::id forms it under the node
// that is currently open.
Id keyed_child_id(Id parent, std::string_view key, std::uint64_t index);

// Parentless identifiers: the same value wherever they are computed, so two views agree on a
// widget's identity whatever is open around it.

// key, 0xFF.
Id key_id(std::string_view key);

// key, 0xFF, index as 4 little-endian bytes.
Id key_index_id(std::string_view key, std::uint32_t index);

// a, 0xFF, b, 0xFF; the forms with a tail append one byte, or 8 little-endian bytes.
Id key_pair_id(std::string_view a, std::string_view b);
Id key_pair_id(std::string_view a, std::string_view b, std::uint8_t tail);
Id key_pair_id(std::string_view a, std::string_view b, std::uint64_t tail);

}  // namespace qelt::ui
