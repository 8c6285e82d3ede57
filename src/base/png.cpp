#include "base/png.h"

#include <spng.h>

#include <algorithm>
#include <memory>
#include <utility>

namespace qelt::png {
namespace {

struct CtxDeleter {
  void operator()(spng_ctx* c) const { spng_ctx_free(c); }
};

std::unexpected<std::string> failure(int code) { return std::unexpected(std::string("PNG: ") + spng_strerror(code)); }

}  // namespace

std::expected<Bgra, std::string> decode_bgra(std::string_view bytes, std::uint32_t max_side) {
  std::unique_ptr<spng_ctx, CtxDeleter> ctx(spng_ctx_new(0));
  if (!ctx) return std::unexpected(std::string("PNG: out of memory"));
  spng_set_image_limits(ctx.get(), max_side, max_side);
  spng_set_chunk_limits(ctx.get(), 1u << 26, 1u << 26);
  if (int e = spng_set_png_buffer(ctx.get(), bytes.data(), bytes.size())) return failure(e);
  spng_ihdr ihdr{};
  if (int e = spng_get_ihdr(ctx.get(), &ihdr)) return failure(e);
  std::size_t size = 0;
  if (int e = spng_decoded_image_size(ctx.get(), SPNG_FMT_RGBA8, &size)) return failure(e);
  if (size > MAX_DECODED_BYTES) return std::unexpected(std::string("PNG: the picture is too large"));
  Bgra out{ihdr.width, ihdr.height, std::vector<std::uint8_t>(size)};
  if (int e = spng_decode_image(ctx.get(), out.pixels.data(), size, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS))
    return failure(e);
  for (std::size_t i = 0; i + 3 < out.pixels.size(); i += 4) std::swap(out.pixels[i], out.pixels[i + 2]);
  return out;
}

}  // namespace qelt::png
