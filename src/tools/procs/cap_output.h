// Cutting long tool output for the model.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qelt::tools {

inline constexpr std::size_t CAP_LIMIT = 30'000;  // longest text kept whole
inline constexpr std::size_t CAP_HEAD = 12'000;   // bytes kept from the start of a longer one
inline constexpr std::size_t CAP_TAIL = 18'000;   // bytes kept from its end

// A text of at most 30,000 bytes comes back unchanged. A longer one becomes its first 12,000
// bytes (moved back to a character boundary), "\n\n… {} characters cut …\n\n" with the number
// of bytes left out, and its last 18,000 bytes (moved forward to a character boundary).
std::string cap_output(std::string_view text);

}  // namespace qelt::tools
