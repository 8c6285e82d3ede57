// The one PNG decoder: PNG bytes to 8-bit pixels in the order blue, green, red, alpha with
// straight (not premultiplied) alpha, as image uploads and window icons take them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace qelt::png {

// A decoded picture: width × height pixels of 4 bytes (B, G, R, A, straight alpha), rows top to
// bottom with no padding.
struct Bgra {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;
};

// Pictures beyond these are refused before their pixels are allocated.
inline constexpr std::uint32_t MAX_SIDE = 32768;
inline constexpr std::size_t MAX_DECODED_BYTES = std::size_t{256} << 20;

// The first image of the PNG: palettes and gray expanded, 16-bit samples reduced to their high
// byte, a tRNS colour key turned into alpha. The error is a short text ("PNG: ..." and the
// decoder's reason) when the bytes are not a PNG that decodes, or its sides exceed max_side or
// its pixels MAX_DECODED_BYTES.
std::expected<Bgra, std::string> decode_bgra(std::string_view bytes, std::uint32_t max_side = MAX_SIDE);

}  // namespace qelt::png
