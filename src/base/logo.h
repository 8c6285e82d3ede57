// The product logo: a 256 × 256 RGBA PNG compiled into the program.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace qelt::logo {

// The PNG bytes of the logo.
std::string_view png_bytes();

// The logo as a window icon: width, height, then ARGB pixels (straight alpha) row by row; empty
// when the logo does not decode.
std::vector<std::uint32_t> window_icon();

// The logo's side in pixels.
inline constexpr std::uint32_t SIDE = 256;

// The image key the toolkit caches the logo under: the bytes "QELTLOGO", most significant first.
inline constexpr std::uint64_t IMAGE_KEY = 0x51454C544C4F474FULL;

}  // namespace qelt::logo
