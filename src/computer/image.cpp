#include "computer/image.h"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <memory>

#include <spng.h>

namespace qelt::computer {
namespace {

// The float truncated to an unsigned 32-bit integer, saturating at both ends.
std::uint32_t truncate_u32(float v) {
  if (!(v > 0.0f)) return 0;
  if (v >= 4294967296.0f) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(v);
}

// The source span [lo, hi) that output index k covers along one axis.
struct Span {
  std::uint32_t lo, hi;
};
Span block(std::uint32_t k, float ratio, std::uint32_t source) {
  std::uint32_t lo = truncate_u32(static_cast<float>(k) * ratio);
  // A product rounded up to the source's size still names its last pixel.
  if (source > 0) lo = std::min(lo, source - 1);
  std::uint32_t hi = std::min(truncate_u32(static_cast<float>(k + 1) * ratio), source);
  return {lo, std::max(hi, lo + 1)};
}

struct CtxDeleter {
  void operator()(spng_ctx* c) const { spng_ctx_free(c); }
};

}  // namespace

std::vector<std::uint8_t> downscale(std::span<const std::uint8_t> pixels, std::uint32_t source_width,
                                    std::uint32_t source_height, std::uint32_t width, std::uint32_t height) {
  std::vector<std::uint8_t> out(std::size_t{width} * height * 4, 0);
  if (width == 0 || height == 0) return out;
  const float rx = static_cast<float>(source_width) / static_cast<float>(width);
  const float ry = static_cast<float>(source_height) / static_cast<float>(height);
  const std::size_t stride = std::size_t{source_width} * 4;
  std::vector<Span> columns(width);
  for (std::uint32_t i = 0; i < width; ++i) columns[i] = block(i, rx, source_width);
  for (std::uint32_t j = 0; j < height; ++j) {
    const Span rows = block(j, ry, source_height);
    for (std::uint32_t i = 0; i < width; ++i) {
      const Span cols = columns[i];
      std::uint32_t sum[3] = {0, 0, 0};
      std::uint32_t count = 0;
      for (std::uint32_t y = rows.lo; y < rows.hi; ++y) {
        const std::size_t row = std::size_t{y} * stride;
        for (std::uint32_t x = cols.lo; x < cols.hi; ++x) {
          const std::size_t at = row + std::size_t{x} * 4;
          // A block that reaches past a short buffer counts only the pixels that exist.
          if (at + 3 >= pixels.size()) continue;
          sum[0] += pixels[at];
          sum[1] += pixels[at + 1];
          sum[2] += pixels[at + 2];
          ++count;
        }
      }
      std::uint8_t* px = out.data() + (std::size_t{j} * width + i) * 4;
      if (count > 0) {
        px[0] = static_cast<std::uint8_t>(sum[0] / count);
        px[1] = static_cast<std::uint8_t>(sum[1] / count);
        px[2] = static_cast<std::uint8_t>(sum[2] / count);
      }
      px[3] = 255;
    }
  }
  return out;
}

std::expected<std::string, std::string> encode_png(std::span<const std::uint8_t> pixels, std::uint32_t width,
                                                   std::uint32_t height) {
  const std::size_t count = pixels.size() / 4;
  std::vector<std::uint8_t> rgb(count * 3);
  for (std::size_t p = 0; p < count; ++p) {
    rgb[p * 3] = pixels[p * 4 + 2];
    rgb[p * 3 + 1] = pixels[p * 4 + 1];
    rgb[p * 3 + 2] = pixels[p * 4];
  }
  std::unique_ptr<spng_ctx, CtxDeleter> ctx(spng_ctx_new(SPNG_CTX_ENCODER));
  if (!ctx) return std::unexpected(std::string("out of memory"));
  spng_set_option(ctx.get(), SPNG_ENCODE_TO_BUFFER, 1);
  spng_set_option(ctx.get(), SPNG_IMG_COMPRESSION_LEVEL, 1);
  spng_set_option(ctx.get(), SPNG_FILTER_CHOICE, SPNG_FILTER_CHOICE_ALL);
  spng_ihdr ihdr{};
  ihdr.width = width;
  ihdr.height = height;
  ihdr.bit_depth = 8;
  ihdr.color_type = SPNG_COLOR_TYPE_TRUECOLOR;
  if (int rc = spng_set_ihdr(ctx.get(), &ihdr); rc != 0) return std::unexpected(std::string(spng_strerror(rc)));
  if (int rc = spng_encode_image(ctx.get(), rgb.data(), rgb.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE); rc != 0)
    return std::unexpected(std::string(spng_strerror(rc)));
  size_t len = 0;
  int error = 0;
  void* buf = spng_get_png_buffer(ctx.get(), &len, &error);
  if (!buf) return std::unexpected(std::string(spng_strerror(error ? error : SPNG_EINTERNAL)));
  std::string png(static_cast<const char*>(buf), len);
  std::free(buf);
  return png;
}

}  // namespace qelt::computer
