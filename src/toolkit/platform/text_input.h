// Characters typed as UTF-16 units: the two halves of a surrogate pair joined into one scalar.
#pragma once

#include <cstdint>
#include <optional>

namespace qelt::ui::platform {

// The scalar value of a high and a low UTF-16 surrogate; none when the pair is not valid.
constexpr std::optional<std::uint32_t> join_surrogates(std::uint16_t high, std::uint16_t low) {
  if (high < 0xD800 || high > 0xDBFF || low < 0xDC00 || low > 0xDFFF) return std::nullopt;
  return 0x10000u + ((static_cast<std::uint32_t>(high) - 0xD800u) << 10) + (static_cast<std::uint32_t>(low) - 0xDC00u);
}

// Whether a typed scalar is a control character (U+0000 to U+001F, U+007F to U+009F), which is
// never queued as text.
constexpr bool is_control_char(std::uint32_t ch) { return ch < 0x20 || (ch >= 0x7F && ch <= 0x9F); }

}  // namespace qelt::ui::platform
