// The PNG decoder and the embedded logo.
#include <gtest/gtest.h>

#include <spng.h>
#include <zlib.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "base/logo.h"
#include "base/png.h"

namespace qelt::png {
namespace {

// An 8-bit PNG of the given colour type holding `samples`.
std::string encode(std::uint32_t w, std::uint32_t h, std::uint8_t color_type, const std::vector<std::uint8_t>& samples) {
  // Builds an 8-bit PNG in memory through libspng; the encoder's buffer is copied into the string
  // and then released with std::free.
  spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
  spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1);
  spng_ihdr ihdr{};
  ihdr.width = w;
  ihdr.height = h;
  ihdr.bit_depth = 8;
  ihdr.color_type = color_type;
  spng_set_ihdr(ctx, &ihdr);
  // EXPECT rather than ASSERT, because ASSERT cannot be used in a helper that returns a value; a
  // failed encode still returns what the buffer holds.
  EXPECT_EQ(spng_encode_image(ctx, samples.data(), samples.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE), 0);
  std::size_t size = 0;
  int error = 0;
  void* buffer = spng_get_png_buffer(ctx, &size, &error);
  std::string out(static_cast<const char*>(buffer), size);
  std::free(buffer);
  spng_ctx_free(ctx);
  return out;
}

TEST(PngDecode, GivesBlueGreenRedAlphaWithStraightAlpha) {
  // Opaque red, then half-transparent blue, then fully transparent green.
  const std::string rgba = encode(3, 1, SPNG_COLOR_TYPE_TRUECOLOR_ALPHA, {255, 0, 0, 255, 0, 0, 255, 128, 0, 200, 0, 0});
  auto image = decode_bgra(rgba);
  ASSERT_TRUE(image) << image.error();
  EXPECT_EQ(image->width, 3u);
  EXPECT_EQ(image->height, 1u);
  // Pixels come back as blue, green, red, alpha: opaque red 255,0,0,255 becomes 0,0,255,255, and
  // the fully transparent green keeps its 200 rather than being multiplied down to zero.
  EXPECT_EQ(image->pixels, (std::vector<std::uint8_t>{0, 0, 255, 255, 255, 0, 0, 128, 0, 200, 0, 0}));

  const std::string gray = encode(2, 1, SPNG_COLOR_TYPE_GRAYSCALE, {10, 250});
  auto expanded = decode_bgra(gray);
  ASSERT_TRUE(expanded) << expanded.error();
  // Each gray sample is spread to all three colour bytes, with alpha 255.
  EXPECT_EQ(expanded->pixels, (std::vector<std::uint8_t>{10, 10, 10, 255, 250, 250, 250, 255}));
}

TEST(PngDecode, RefusesWhatIsNotAWholePngAndPicturesTooLarge) {
  const std::string good = encode(4, 4, SPNG_COLOR_TYPE_TRUECOLOR, std::vector<std::uint8_t>(48, 7));
  // Empty input, plain text, the 8-byte signature alone and a file cut in half must each fail with
  // a "PNG: " message.
  const std::vector<std::string> bad = {
      "",
      "not a png at all",
      good.substr(0, 8),
      good.substr(0, good.size() / 2),
  };
  for (const std::string& bytes : bad) {
    auto image = decode_bgra(bytes);
    ASSERT_FALSE(image) << bytes.size();
    EXPECT_TRUE(image.error().starts_with("PNG: ")) << image.error();
  }
  EXPECT_TRUE(decode_bgra(good));
  // The second argument caps the picture's size; 3 is below this picture's width of 4.
  EXPECT_FALSE(decode_bgra(good, 3)) << "wider than the caller's limit";
  // A header claiming 20000 x 20000 (1.6 GB of pixels) is refused before anything is allocated.
  std::string huge = encode(1, 1, SPNG_COLOR_TYPE_TRUECOLOR_ALPHA, {1, 2, 3, 4});
  const unsigned char side[4] = {0, 0, 0x4E, 0x20};
  // Width and height are big-endian fields at bytes 16 and 20 of the IHDR chunk; both are set to
  // 20000.
  huge.replace(16, 4, reinterpret_cast<const char*>(side), 4);
  huge.replace(20, 4, reinterpret_cast<const char*>(side), 4);
  // The chunk CRC covers the type and data, bytes 12 through 28, and sits big-endian at byte 29;
  // rewriting it leaves the size as the only fault.
  const auto crc = crc32(0, reinterpret_cast<const unsigned char*>(huge.data()) + 12, 17);
  for (int i = 0; i < 4; ++i) huge[29 + i] = static_cast<char>(crc >> (24 - 8 * i));
  auto refused = decode_bgra(huge);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "PNG: the picture is too large");
}

TEST(Logo, IsAnEmbedded256SquareRgbaPngThatDecodes) {
  const std::string_view bytes = logo::png_bytes();
  ASSERT_GT(bytes.size(), 33u);
  // Bytes 1 to 3 of the PNG signature give the format name; bytes 24, 25 and 28 are IHDR's bit
  // depth, colour type and interlace fields.
  EXPECT_EQ(bytes.substr(1, 3), "PNG");
  EXPECT_EQ(static_cast<unsigned char>(bytes[24]), 8u) << "8 bits per channel";
  EXPECT_EQ(static_cast<unsigned char>(bytes[25]), 6u) << "colour type 6: RGB with alpha";
  EXPECT_EQ(static_cast<unsigned char>(bytes[28]), 0u) << "not interlaced";
  auto image = decode_bgra(bytes);
  ASSERT_TRUE(image) << image.error();
  EXPECT_EQ(image->width, logo::SIDE);
  EXPECT_EQ(image->height, logo::SIDE);
  EXPECT_EQ(image->pixels[3], 0u) << "the corner is transparent";
  // Offset (128 × 256 + 20) × 4 + 3 is the alpha byte of the pixel 20 columns in on row 128.
  EXPECT_EQ(image->pixels[(128 * 256 + 20) * 4 + 3], 255u) << "inside is opaque";
  EXPECT_EQ(logo::IMAGE_KEY, 0x51454C544C4F474FULL);
  std::string letters;
  // Takes the key's bytes from the highest down.
  for (int shift = 56; shift >= 0; shift -= 8) letters.push_back(static_cast<char>(logo::IMAGE_KEY >> shift));
  EXPECT_EQ(letters, "QELTLOGO");
}

}  // namespace
}  // namespace qelt::png
