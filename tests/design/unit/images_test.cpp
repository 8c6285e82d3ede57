// Reading screenshots into pixels, the motion strip, and the pixel helpers they stand on.
#include "computer/image.h"
#include "design/images.h"

#include <gtest/gtest.h>
#include <spng.h>
#include <zlib.h>

#include <cstring>
#include <memory>
#include <optional>
#include <thread>

namespace qelt::design {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Lets unique_ptr release the encoder context through spng_ctx_free when make_png returns, whether
// or not an expectation failed.
struct CtxDeleter {
  void operator()(spng_ctx* c) const { spng_ctx_free(c); }
};

// A PNG of the given kind from raw samples in the PNG's own layout (16-bit samples in host order).
std::string make_png(std::uint32_t w, std::uint32_t h, std::uint8_t color_type, std::uint8_t depth, const Bytes& data,
                     const std::vector<spng_plte_entry>& palette = {}, std::uint8_t interlace = 0) {
  std::unique_ptr<spng_ctx, CtxDeleter> ctx(spng_ctx_new(SPNG_CTX_ENCODER));
  // SPNG_ENCODE_TO_BUFFER makes spng keep the encoded bytes in memory, so spng_get_png_buffer can
  // hand them over below.
  spng_set_option(ctx.get(), SPNG_ENCODE_TO_BUFFER, 1);
  // The fields run width, height, bit depth, colour type, compression, filter, interlace;
  // compression and filter are always 0, and interlace 1 asks for Adam7.
  spng_ihdr ihdr{w, h, depth, color_type, 0, 0, interlace};
  EXPECT_EQ(spng_set_ihdr(ctx.get(), &ihdr), 0);
  // Only the indexed cases pass a palette; its entries are copied into spng_plte's own entry
  // array.
  if (!palette.empty()) {
    spng_plte plte{};
    plte.n_entries = static_cast<std::uint32_t>(palette.size());
    std::copy(palette.begin(), palette.end(), plte.entries);
    EXPECT_EQ(spng_set_plte(ctx.get(), &plte), 0);
  }
  // SPNG_FMT_PNG takes the data already packed as the PNG stores it, so 1-bit rows hold eight
  // pixels per byte; SPNG_ENCODE_FINALIZE ends the stream with IEND.
  EXPECT_EQ(spng_encode_image(ctx.get(), data.data(), data.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE), 0);
  size_t len = 0;
  int err = 0;
  // The returned buffer belongs to the caller, hence the copy into a string and then the free.
  void* buf = spng_get_png_buffer(ctx.get(), &len, &err);
  std::string png(static_cast<const char*>(buf), len);
  std::free(buf);
  return png;
}

// An 8-bit RGB picture filled with one colour.
std::string solid_rgb(std::uint32_t w, std::uint32_t h, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  // Three bytes per pixel, R, G, B; the size is computed in size_t so w * h cannot wrap in 32
  // bits.
  Bytes data(std::size_t{w} * h * 3);
  for (std::size_t i = 0; i < data.size(); i += 3) {
    data[i] = r;
    data[i + 1] = g;
    data[i + 2] = b;
  }
  return make_png(w, h, SPNG_COLOR_TYPE_TRUECOLOR, 8, data);
}

// The four bytes of pixel (x, y).
Bytes pixel(const DecodedImage& img, std::uint32_t x, std::uint32_t y) {
  // Decoded pixels are four bytes each, row after row, so pixel (x, y) starts at (y * width + x) *
  // 4; x = 1, y = 2 in a 10-wide picture starts at byte 84.
  auto at = img.pixels.begin() + (std::size_t{y} * img.width + x) * 4;
  return Bytes(at, at + 4);
}

// The chunk types of a PNG, in order.
std::vector<std::string> chunk_types(const std::string& png) {
  std::vector<std::string> out;
  // Starts past the 8-byte signature and walks chunk by chunk while a length and a type can still
  // be read.
  for (std::size_t at = 8; at + 8 <= png.size();) {
    // The chunk length is big-endian, in the chunk's first four bytes.
    std::uint32_t len = (std::uint32_t(std::uint8_t(png[at])) << 24) | (std::uint32_t(std::uint8_t(png[at + 1])) << 16) |
                        (std::uint32_t(std::uint8_t(png[at + 2])) << 8) | std::uint8_t(png[at + 3]);
    out.push_back(png.substr(at + 4, 4));
    // Each chunk takes 12 bytes beyond its data: 4 for the length, 4 for the type, 4 for the CRC;
    // IEND, with length 0, moves exactly 12.
    at += 12 + len;
  }
  return out;
}

TEST(DecodePng, SizesAfterScaling) {
  struct Case {
    std::uint32_t w, h, max, want_w, want_h;
  };
  // In each case the width is the longer side: it comes down to max and the height follows in
  // proportion, so 2000x1000 at 1024 gives 1024x512; 1000x5 at 480 gives 2.4 rows, kept as 2, and
  // 1000x1 gives 0.48, kept as 1; 300x200 already fits and keeps its size.
  for (const Case& c : {Case{2000, 1000, 1024, 1024, 512}, Case{2000, 1000, 480, 480, 240}, Case{1000, 1, 480, 480, 1},
                        Case{300, 200, 480, 300, 200}, Case{480, 300, 480, 480, 300}, Case{1440, 900, 1024, 1024, 640},
                        Case{1000, 3, 480, 480, 1}, Case{1000, 5, 480, 480, 2}}) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " at most " << c.max);
    // The PNG holds R=10, G=20, B=30, so the decoded pixel is expected as blue, green, red, then
    // 255.
    auto img = decode_png(solid_rgb(c.w, c.h, 10, 20, 30), c.max);
    ASSERT_TRUE(img);
    EXPECT_EQ(img->width, c.want_w);
    EXPECT_EQ(img->height, c.want_h);
    ASSERT_EQ(img->pixels.size(), std::size_t{c.want_w} * c.want_h * 4);
    // A uniform picture stays uniform through the averaging.
    EXPECT_EQ(pixel(*img, c.want_w - 1, c.want_h - 1), (Bytes{30, 20, 10, 255}));
  }
}

// A one-pixel black and white checkerboard averages to one grey at half the width; an
// interlaced picture reads like a plain one.
TEST(DecodePng, CheckerboardAveragesToGreyAndInterlacedReads) {
  // 2400x1500 at most 1200 wide halves both sides, so each output pixel averages a 2x2 block of
  // two 0s and two 255s: 510 / 4 = 127.5, expected as 127.
  Bytes checker(std::size_t{2400} * 1500);
  for (std::uint32_t y = 0; y < 1500; ++y)
    for (std::uint32_t x = 0; x < 2400; ++x) checker[std::size_t{y} * 2400 + x] = (x + y) % 2 ? 255 : 0;
  auto img = decode_png(make_png(2400, 1500, SPNG_COLOR_TYPE_GRAYSCALE, 8, checker), 1200);
  ASSERT_TRUE(img);
  EXPECT_EQ(img->width, 1200u);
  EXPECT_EQ(img->height, 750u);
  const Bytes grey = pixel(*img, 0, 0);
  EXPECT_EQ(grey, (Bytes{127, 127, 127, 255}));
  // Checks every pixel, not only the first, so a block at an edge averaged differently would fail.
  for (std::size_t p = 0; p < img->pixels.size(); p += 4)
    ASSERT_TRUE(std::equal(grey.begin(), grey.end(), img->pixels.begin() + p)) << "pixel " << p / 4;

  // A 3000-pixel line at most 1200 wide scales to 0.4 rows and still keeps one.
  auto line = decode_png(solid_rgb(3000, 1, 1, 2, 3), 1200);
  ASSERT_TRUE(line);
  EXPECT_EQ(line->width, 1200u);
  EXPECT_EQ(line->height, 1u);

  // 243 bytes numbered 0 to 242, so every sample differs and a pixel misplaced by the interlaced
  // passes would show; max 1200 leaves the 9x9 picture unscaled.
  Bytes rgb(std::size_t{9} * 9 * 3);
  for (std::size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<std::uint8_t>(i);
  auto plain = decode_png(make_png(9, 9, SPNG_COLOR_TYPE_TRUECOLOR, 8, rgb), 1200);
  auto interlaced = decode_png(make_png(9, 9, SPNG_COLOR_TYPE_TRUECOLOR, 8, rgb, {}, 1), 1200);
  ASSERT_TRUE(plain && interlaced);
  EXPECT_EQ(interlaced->pixels, plain->pixels);
}

TEST(DecodePng, EveryKindBecomesBlueGreenRedOpaque) {
  struct Case {
    const char* name;
    std::string png;
    std::vector<Bytes> want;  // the first pixels, in order
  };
  // The 16-bit samples go in host byte order, as make_png expects; the expected bytes are each
  // sample's high byte, blue first.
  std::uint16_t wide[3] = {0x1234, 0x5678, 0x9abc};
  Bytes wide_bytes(6);
  std::memcpy(wide_bytes.data(), wide, 6);
  // Index 0 is red and index 1 blue, both opaque.
  std::vector<spng_plte_entry> palette = {{255, 0, 0, 255}, {0, 0, 255, 255}};
  // In the 1-bit cases the first pixel is the byte's top bit: 0x80 gives white then black, and
  // 0x40 gives index 0 (red, written 0, 0, 255) then index 1 (blue).
  const std::vector<Case> cases = {
      {"rgb", make_png(1, 1, SPNG_COLOR_TYPE_TRUECOLOR, 8, {10, 20, 30}), {{30, 20, 10, 255}}},
      {"rgba, alpha dropped", make_png(1, 1, SPNG_COLOR_TYPE_TRUECOLOR_ALPHA, 8, {10, 20, 30, 0}), {{30, 20, 10, 255}}},
      {"gray 200", make_png(1, 1, SPNG_COLOR_TYPE_GRAYSCALE, 8, {200}), {{200, 200, 200, 255}}},
      {"gray with alpha", make_png(1, 1, SPNG_COLOR_TYPE_GRAYSCALE_ALPHA, 8, {77, 0}), {{77, 77, 77, 255}}},
      {"gray 1-bit", make_png(2, 1, SPNG_COLOR_TYPE_GRAYSCALE, 1, {0x80}), {{255, 255, 255, 255}, {0, 0, 0, 255}}},
      {"palette", make_png(2, 1, SPNG_COLOR_TYPE_INDEXED, 8, {0, 1}, palette), {{0, 0, 255, 255}, {255, 0, 0, 255}}},
      {"palette 1-bit", make_png(2, 1, SPNG_COLOR_TYPE_INDEXED, 1, {0x40}, palette),
       {{0, 0, 255, 255}, {255, 0, 0, 255}}},
      {"16-bit rgb", make_png(1, 1, SPNG_COLOR_TYPE_TRUECOLOR, 16, wide_bytes), {{0x9a, 0x56, 0x12, 255}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto img = decode_png(c.png, 1024);
    ASSERT_TRUE(img);
    // Every case is one row, so the width must equal the count of expected pixels.
    ASSERT_EQ(img->width, c.want.size());
    for (std::uint32_t x = 0; x < c.want.size(); ++x) EXPECT_EQ(pixel(*img, x, 0), c.want[x]);
  }
}

// A PNG that declares the given size in its header and holds one tiny data chunk.
std::string declared_png(std::uint32_t w, std::uint32_t h) {
  // PNG stores its numbers big-endian, most significant byte first.
  auto be32 = [](std::uint32_t v) {
    return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
  };
  auto chunk = [&](const std::string& type, const std::string& data) {
    std::string body = type + data;
    // The CRC covers the type and the data but not the length, as PNG requires; zlib's crc32
    // starts from 0.
    auto crc = crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()));
    return be32(static_cast<std::uint32_t>(data.size())) + body + be32(static_cast<std::uint32_t>(crc));
  };
  // Thirteen IHDR bytes: width, height, bit depth 8, colour type 6 (RGBA), and zero compression,
  // filter and interlace.
  std::string ihdr = be32(w) + be32(h) + std::string{8, 6, 0, 0, 0};
  // The same small data chunk is used for every declared size, so it is far too short for either
  // case that uses it.
  return std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", ihdr) + chunk("IDAT", std::string("\x78\x9c\x03\x00\x00\x00\x00\x01", 8)) +
         chunk("IEND", "");
}

TEST(DecodePng, BytesThatAreNoPictureGiveNone) {
  const std::string good = solid_rgb(8, 8, 1, 2, 3);
  struct Case {
    const char* name;
    std::string bytes;
  };
  // Cutting 20 bytes removes the 12-byte IEND and the last 8 bytes of the data chunk; the two
  // declared sizes are well-formed headers with correct CRCs, and 30000x30000 is 900 million
  // pixels, 3.6 GB at four bytes each.
  for (const Case& c : {Case{"empty", ""}, Case{"text", "not a png at all"}, Case{"signature only", good.substr(0, 8)},
                        Case{"cut in the data", good.substr(0, good.size() - 20)},
                        Case{"huge declared size", declared_png(100000, 100000)},
                        Case{"too big to hold", declared_png(30000, 30000)}}) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(decode_png(c.bytes, 1024));
  }
}

TEST(Downscale, AveragesBlocksAndKeepsByteOrder) {
  // Four pixels whose first bytes are 1, 2, 2, 2 average to 1 (truncated); the fourth byte is 255.
  Bytes row = {1, 10, 100, 0, 2, 20, 200, 0, 2, 20, 200, 0, 2, 20, 200, 0};
  // The other bytes follow the same rule: (10 + 60) / 4 = 17.5 gives 17, and (100 + 600) / 4 =
  // 175.
  EXPECT_EQ(computer::downscale(row, 4, 1, 1, 1), (Bytes{1, 17, 175, 255}));
  // 3 to 2 columns: blocks [0, 1) and [1, 3).
  Bytes three = {0, 0, 0, 9, 10, 10, 10, 9, 20, 20, 20, 9};
  // The second block averages 10 and 20 to 15; the fourth byte comes out as 255 whatever the input
  // held, 9 here.
  EXPECT_EQ(computer::downscale(three, 3, 1, 2, 1), (Bytes{0, 0, 0, 255, 15, 15, 15, 255}));
  // A target width of 0 gives an empty result rather than pixels.
  EXPECT_TRUE(computer::downscale(three, 3, 1, 0, 1).empty());
}

TEST(EncodePng, WritesRgbWithOnlyTheThreeChunks) {
  // The input is four bytes per pixel in the same order decode_png gives back, so the round trip
  // below expects the same first three bytes with the fourth set to 255.
  auto png = computer::encode_png(Bytes{0x10, 0x20, 0x30, 0}, 1, 1);
  ASSERT_TRUE(png);
  EXPECT_EQ(chunk_types(*png), (std::vector<std::string>{"IHDR", "IDAT", "IEND"}));
  // Offset 25 is 8 signature bytes, 8 of IHDR length and type, then 9 into the IHDR data past
  // width, height and bit depth; colour type 2 is truecolour without alpha.
  EXPECT_EQ((*png)[8 + 8 + 9], 2) << "colour type RGB";
  auto back = decode_png(*png, 100);
  ASSERT_TRUE(back);
  EXPECT_EQ(pixel(*back, 0, 0), (Bytes{0x10, 0x20, 0x30, 255}));
  // Twelve bytes for a 2x2 picture, which needs 16, must fail with a message.
  auto wrong = computer::encode_png(Bytes(12, 0), 2, 2);
  ASSERT_FALSE(wrong);
  EXPECT_FALSE(wrong.error().empty());
}

// Three frames of one colour each, with optional changes to single pixels of the later ones.
std::vector<std::string> frames_of(std::uint32_t w, std::uint32_t h, std::vector<std::array<std::uint8_t, 3>> colours) {
  std::vector<std::string> out;
  for (auto c : colours) out.push_back(solid_rgb(w, h, c[0], c[1], c[2]));
  return out;
}

TEST(MotionStrip, PutsFramesSideBySide) {
  // Three 480x300 frames and two 8-pixel gaps make 3 * 480 + 2 * 8 = 1456 columns; decoded, red is
  // 0, 0, 200 and blue 200, 0, 0, so the first frame sits on the left.
  auto frames = frames_of(480, 300, {{200, 0, 0}, {0, 200, 0}, {0, 0, 200}});
  auto strip = motion_strip(frames);
  ASSERT_TRUE(strip);
  auto img = decode_png(strip->png, 4000);
  ASSERT_TRUE(img);
  EXPECT_EQ(img->width, 1456u);
  EXPECT_EQ(img->height, 300u);
  // Frames at x = 0, 488 and 976; the gaps between them black.
  EXPECT_EQ(pixel(*img, 0, 0), (Bytes{0, 0, 200, 255}));
  EXPECT_EQ(pixel(*img, 479, 299), (Bytes{0, 0, 200, 255}));
  EXPECT_EQ(pixel(*img, 480, 10), (Bytes{0, 0, 0, 255}));
  EXPECT_EQ(pixel(*img, 487, 10), (Bytes{0, 0, 0, 255}));
  EXPECT_EQ(pixel(*img, 488, 0), (Bytes{0, 200, 0, 255}));
  EXPECT_EQ(pixel(*img, 975, 0), (Bytes{0, 0, 0, 255}));
  EXPECT_EQ(pixel(*img, 976, 0), (Bytes{200, 0, 0, 255}));
  EXPECT_EQ(pixel(*img, 1455, 299), (Bytes{200, 0, 0, 255}));
  // Every pixel differs from the first frame in both later frames, so the share is 100 percent.
  EXPECT_FLOAT_EQ(strip->changed, 100.0f);
  // Wider frames are shrunk to 480 first.
  auto wide = motion_strip(frames_of(960, 600, {{1, 2, 3}, {1, 2, 3}, {1, 2, 3}}));
  ASSERT_TRUE(wide);
  auto wide_img = decode_png(wide->png, 4000);
  EXPECT_EQ(wide_img->width, 1456u);
  EXPECT_EQ(wide_img->height, 300u);
  // One frame: the canvas keeps its width, and nothing changes.
  auto one = motion_strip(std::vector<std::string>{solid_rgb(100, 50, 9, 9, 9)});
  ASSERT_TRUE(one);
  EXPECT_EQ(decode_png(one->png, 4000)->width, 316u);
  EXPECT_EQ(one->changed, 0.0f);
}

TEST(MotionStrip, ChangedShareCountsDifferencesAboveTwelve) {
  // One pixel out of 1000 is 0.1 percent.
  const std::uint32_t w = 40, h = 25;  // 1000 pixels
  auto with_pixel = [&](std::uint8_t g) {
    Bytes data(std::size_t{w} * h * 3, 100);
    data[1] = g;  // the green byte of the first pixel
    return make_png(w, h, SPNG_COLOR_TYPE_TRUECOLOR, 8, data);
  };
  struct Case {
    std::uint8_t second_green, third_green;
    float want;
  };
  // The cases fit each later frame being compared with the first: 112 and 88 are each 12 away from
  // 100 and count nothing, though 24 apart from each other; 113 or 87 is 13 away and counts; a
  // pixel off in both later frames counts once.
  for (const Case& c : {Case{100, 100, 0.0f}, Case{112, 88, 0.0f}, Case{113, 100, 0.1f}, Case{100, 87, 0.1f},
                        Case{113, 87, 0.1f}}) {
    SCOPED_TRACE(testing::Message() << int(c.second_green) << " " << int(c.third_green));
    std::vector<std::string> frames = {with_pixel(100), with_pixel(c.second_green), with_pixel(c.third_green)};
    auto strip = motion_strip(frames);
    ASSERT_TRUE(strip);
    EXPECT_FLOAT_EQ(strip->changed, c.want);
  }
}

TEST(MotionStrip, RefusesWhatItCannotCompose) {
  struct Case {
    const char* name;
    std::vector<std::string> frames;
  };
  const std::string a = solid_rgb(480, 300, 1, 1, 1);
  // Frames must share one size and all decode; no frames and four frames are refused too.
  for (const Case& c : {Case{"sizes differ", {a, solid_rgb(480, 301, 1, 1, 1), a}},
                        Case{"a frame is no PNG", {a, "junk", a}}, Case{"no frames", {}},
                        Case{"four frames", {a, a, a, a}}}) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(motion_strip(c.frames));
  }
}

TEST(MotionStrip, TwoStripsAtOnceKeepTheirOwnFrames) {
  auto red = frames_of(480, 300, {{250, 0, 0}, {250, 0, 0}, {0, 0, 0}});
  auto blue = frames_of(480, 300, {{0, 0, 250}, {0, 0, 250}, {0, 0, 250}});
  // The reference strips are made on this thread first, so the threaded runs can be compared with
  // them.
  const auto want_red = motion_strip(red), want_blue = motion_strip(blue);
  ASSERT_TRUE(want_red && want_blue);
  bool red_ok = true, blue_ok = true;
  auto run = [](const std::vector<std::string>& frames, const MotionStrip& want, bool& ok) {
    for (int i = 0; i < 10; ++i) {
      auto got = motion_strip(frames);
      // ok turns false at the first run that fails or differs in bytes or share, and stays false.
      ok = ok && got && got->png == want.png && got->changed == want.changed;
    }
  };
  // Each thread writes only its own flag, and both flags are read after the joins.
  std::thread t1(run, std::cref(red), std::cref(*want_red), std::ref(red_ok));
  std::thread t2(run, std::cref(blue), std::cref(*want_blue), std::ref(blue_ok));
  t1.join();
  t2.join();
  EXPECT_TRUE(red_ok);
  EXPECT_TRUE(blue_ok);
  // The red set's third frame is black, so every pixel changes; the blue set never changes.
  EXPECT_FLOAT_EQ(want_red->changed, 100.0f);
  EXPECT_FLOAT_EQ(want_blue->changed, 0.0f);
  // The result equals decoding each frame's bytes directly.
  auto img = decode_png(want_red->png, 4000);
  // The black third red frame starts at column 976.
  EXPECT_EQ(pixel(*img, 976, 0), (Bytes{0, 0, 0, 255}));
  // Decoding the first frame at most 480 wide leaves it unscaled, so its pixel must match the
  // strip's left edge.
  EXPECT_EQ(pixel(*img, 0, 0), pixel(*decode_png(red[0], 480), 0, 0));
}

}  // namespace
}  // namespace qelt::design
