// Pixel buffers of 4 bytes a pixel (blue, green, red and a fourth byte), rows top to bottom
// with no gap between rows: shrinking them and writing them as PNG files.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace qelt::computer {

// Area-average scaling from source_width × source_height to width × height. Each output pixel
// is the truncated mean of the first three bytes over the block of source pixels it covers
// (block edges from 32-bit float ratios, each block at least one pixel), with 255 as its
// fourth byte; the byte order of the input is kept. An empty size gives an empty buffer.
// The buffer must hold source_width × source_height pixels. Tall pictures are scaled on several
// threads at once.
std::vector<std::uint8_t> downscale(std::span<const std::uint8_t> pixels, std::uint32_t source_width,
                                    std::uint32_t source_height, std::uint32_t width, std::uint32_t height);

// An 8-bit RGB PNG (IHDR, IDAT, IEND only; fast compression, adaptive row filters) of pixels in
// blue-green-red order; the fourth byte is dropped. Large pictures are compressed on several
// threads at once. Fails with a message on an empty size or when the buffer does not hold
// exactly width × height pixels.
std::expected<std::string, std::string> encode_png(std::span<const std::uint8_t> pixels, std::uint32_t width,
                                                   std::uint32_t height);

}  // namespace qelt::computer
