/*
 * Writes a cairo ARGB32 image surface to disk as an 8-bit RGBA PNG, and reads a PNG file into an
 * ImageUpload. Writing copies the surface into a packed RGBA buffer with alpha undone, encodes it
 * in memory with libspng, then hands the bytes to os::write_file. Reading loads the file and
 * passes it to png::decode_bgra, which returns BGRA pixels.
 */
#include "toolkit/gfx/cairo/png.h"

#include <spng.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <vector>

#include "base/png.h"
#include "os/files.h"
#include "toolkit/gfx/cairo/cairo_gfx.h"

namespace qelt::ui::gfx {

namespace {

// Frees the encoder context on every return path of write_png, including the early error returns.
struct CtxDeleter {
  void operator()(spng_ctx* c) const { spng_ctx_free(c); }
};
using Ctx = std::unique_ptr<spng_ctx, CtxDeleter>;

std::string spng_error(int code) { return std::string("PNG: ") + spng_strerror(code); }

}  // namespace

std::expected<void, std::string> write_png(cairo_surface_t* surface, const std::filesystem::path& path) {
  if (!surface || cairo_image_surface_get_format(surface) != CAIRO_FORMAT_ARGB32)
    return std::unexpected(std::string("not an ARGB32 image"));
  cairo_surface_flush(surface);
  const int w = cairo_image_surface_get_width(surface), h = cairo_image_surface_get_height(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  const unsigned char* data = cairo_image_surface_get_data(surface);
  // The buffer is packed at exactly w * 4 bytes per row, because the surface's stride can be wider
  // than its pixels.
  std::vector<unsigned char> rgba(static_cast<std::size_t>(w) * h * 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const unsigned char* p = data + static_cast<std::size_t>(y) * stride + static_cast<std::size_t>(x) * 4;
      unsigned char* o = rgba.data() + (static_cast<std::size_t>(y) * w + x) * 4;
      const unsigned a = p[3];
      for (int c = 0; c < 3; ++c)  // BGRA premultiplied -> RGBA straight
        o[c] = a == 0 ? 0 : static_cast<unsigned char>(std::min(255u, (p[2 - c] * 255u + a / 2) / a));
      o[3] = static_cast<unsigned char>(a);
    }
  Ctx ctx(spng_ctx_new(SPNG_CTX_ENCODER));
  if (!ctx) return std::unexpected(std::string("PNG: out of memory"));
  // The image is encoded into memory and only written to the file once encoding has succeeded, so
  // a failed encode leaves the file untouched.
  spng_set_option(ctx.get(), SPNG_ENCODE_TO_BUFFER, 1);
  spng_ihdr ihdr{};
  ihdr.width = static_cast<std::uint32_t>(w);
  ihdr.height = static_cast<std::uint32_t>(h);
  ihdr.bit_depth = 8;
  ihdr.color_type = SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
  if (int e = spng_set_ihdr(ctx.get(), &ihdr)) return std::unexpected(spng_error(e));
  // SPNG_ENCODE_FINALIZE completes the stream in one call, so the buffer fetched below holds the
  // whole file.
  if (int e = spng_encode_image(ctx.get(), rgba.data(), rgba.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE))
    return std::unexpected(spng_error(e));
  std::size_t size = 0;
  int error = 0;
  void* png = spng_get_png_buffer(ctx.get(), &size, &error);
  if (!png) return std::unexpected(spng_error(error));
  auto written = os::write_file(path, std::string_view(static_cast<const char*>(png), size));
  // The library allocates the encoded buffer, and the caller must free it. It is freed whether or
  // not the write succeeded.
  free(png);
  return written;
}

std::expected<ImageUpload, std::string> read_png(const std::filesystem::path& path, std::uint64_t key) {
  auto bytes = os::read_file(path);
  if (!bytes) return std::unexpected(bytes.error());
  // Images with a side above MAX_IMAGE_SIDE are refused by the decoder. The key is passed through
  // unchanged into the upload.
  auto decoded = png::decode_bgra(*bytes, MAX_IMAGE_SIDE);
  if (!decoded) return std::unexpected(decoded.error());
  return ImageUpload{key, decoded->width, decoded->height, std::move(decoded->pixels)};
}

}  // namespace qelt::ui::gfx
