// Screenshots on a fake screen: the picture's size and scale, the map back to the screen
// (region pictures included), the last shot, the PNG's form, and the failures.
#include "computer/capture.h"

#include <algorithm>

#include <spng.h>
#include <zlib.h>

#include <gtest/gtest.h>

#include "computer/fake_ports.h"
#include "computer/image.h"
#include "computer/input.h"
#include "os/platform_text.h"
#include "tools/dispatch/tools.h"

namespace {

using namespace qelt;
using Bytes = std::vector<std::uint8_t>;

// The fake desktop `desk` records each read, move, hide, show and sleep in order. By default its
// primary screen is 1920×1080 at (0, 0).
class Capture : public test::FakeDesktopTest {};

TEST(PictureSize, FitsInto1456By1092WithoutEnlarging) {
  struct Case {
    std::int32_t w, h;
    std::uint32_t pw, ph;
  };
  // The picture keeps the screen's shape and scale is min(1456/w, 1092/h, 1). For 2560×1600 this
  // is 0.56875, giving 1456×910; for 3440×1440 the height is about 609.5, recorded as 609. A
  // 100000×1 screen still keeps a height of 1.
  const Case cases[] = {{1920, 1080, 1456, 819}, {2560, 1440, 1456, 819}, {3840, 2160, 1456, 819},
                        {2560, 1600, 1456, 910}, {1600, 1200, 1456, 1092}, {3440, 1440, 1456, 609},
                        {1366, 768, 1366, 768},  {1456, 1092, 1456, 1092}, {1, 1, 1, 1},
                        {100000, 1, 1456, 1}};
  for (const auto& c : cases) {
    auto s = computer::picture_size(c.w, c.h);
    EXPECT_EQ(s.width, c.pw) << c.w << "x" << c.h;
    EXPECT_EQ(s.height, c.ph) << c.w << "x" << c.h;
    EXPECT_LE(s.scale, 1.0f);
  }
  // 1456 / 1920 = 0.7583333.
  EXPECT_FLOAT_EQ(computer::picture_size(1920, 1080).scale, 0.7583333f);
}

TEST_F(Capture, WholeScreenPictureMapsItsPointsBackToTheScreen) {
  auto shot = computer::capture_screen(std::nullopt);
  ASSERT_TRUE(shot) << shot.error();
  EXPECT_EQ(shot->image_width, 1456u);
  EXPECT_EQ(shot->image_height, 819u);
  EXPECT_EQ(std::tie(shot->x, shot->y, shot->width, shot->height), std::make_tuple(0, 0, 1920, 1080));
  // A whole-screen shot reads the entire screen once.
  EXPECT_EQ(desk.log, (std::vector<std::string>{"read 0,0 1920x1080"}));

  // Picture points are divided by the scale and rounded to the nearest pixel: 728.4 / 0.75833 ≈
  // 960.5 gives 961, and 409.6 gives about 540.1, so 540.
  EXPECT_EQ(computer::to_screen(728, 409.5f), (std::pair{960, 540}));
  EXPECT_EQ(computer::to_screen(728.4f, 409.6f), (std::pair{961, 540}));
  EXPECT_EQ(computer::to_screen(0, 0), (std::pair{0, 0}));
}

TEST_F(Capture, ARegionPictureMapsClicksIntoThatRegion) {
  // The primary screen sits right of another one on the desktop.
  desk.primary = computer::Rect{1920, 0, 1366, 768};
  // The region is relative to the primary screen: 1920 + 100 = 2020 is read. A 300×50 region
  // already fits, so it is not scaled.
  auto shot = computer::capture_screen(computer::Region{100, 200, 300, 50});
  ASSERT_TRUE(shot) << shot.error();
  EXPECT_EQ(std::tie(shot->image_width, shot->image_height), std::make_tuple(300u, 50u));
  EXPECT_EQ(desk.log, (std::vector<std::string>{"read 2020,200 300x50"}));
  EXPECT_EQ(computer::to_screen(10, 10), (std::pair{110, 210}));

  desk.log.clear();
  auto clicked = computer::click(10, 10, "left", 1);
  ASSERT_TRUE(clicked) << clicked.error();
  EXPECT_EQ(*clicked, "Clicked left at (10, 10) in the screenshot, (110, 210) on screen.");
  // The answer gives primary-relative coordinates (110, 210), while the pointer moves on the whole
  // desktop, adding the primary's 1920 to x to get 2030.
  EXPECT_EQ(desk.moves, (std::vector<std::pair<std::int32_t, std::int32_t>>{{2030, 210}}));

  // A later whole-screen picture takes the map back.
  ASSERT_TRUE(computer::capture_screen(std::nullopt));
  // The 1366×768 primary fits without scaling, so after a whole-screen shot (10, 10) maps to (10,
  // 10) again.
  EXPECT_EQ(computer::to_screen(10, 10), (std::pair{10, 10}));
}

TEST_F(Capture, EveryCaptureReplacesTheLastShotWithOpaquePixels) {
  desk.primary = computer::Rect{0, 0, 64, 48};
  for (std::uint64_t generation = 1; generation <= 3; ++generation) {
    auto region = generation == 2 ? std::optional(computer::Region{4, 4, 8, 2}) : std::nullopt;
    ASSERT_TRUE(computer::capture_screen(region));
    std::lock_guard g(computer::LAST_SHOT.lock);
    const auto& shot = *computer::LAST_SHOT.shot;
    // Each capture, region or not, raises the generation by one. The stored pixels are 4 bytes
    // each with every fourth byte set to 255.
    EXPECT_EQ(shot.generation, generation);
    EXPECT_EQ(shot.pixels.size(), std::size_t{shot.width} * shot.height * 4);
    for (std::size_t i = 3; i < shot.pixels.size(); i += 4) ASSERT_EQ(shot.pixels[i], 255) << i;
    // Blue carries x, green y: the corner pixel of the region is (4, 4).
    if (generation == 2) {
      // Stored pixels are in blue, green, red, alpha order.
      EXPECT_EQ((Bytes(shot.pixels.begin(), shot.pixels.begin() + 4)), (Bytes{4, 4, 0x30, 255}));
    }
  }
}

TEST_F(Capture, EmptyTooLargeAndRefusedAreasTouchNothing) {
  struct Case {
    std::optional<computer::Region> region;
    std::string want;
  };
  // Width 0 or a negative height counts as empty. 40000×40000 and the int32 maximum are rejected
  // as too large, and neither reaches a read.
  const Case cases[] = {
      {computer::Region{0, 0, 0, 10}, "That region is empty."},
      {computer::Region{0, 0, 10, -1}, "That region is empty."},
      {computer::Region{0, 0, 40000, 40000}, "That region is too large."},
      {computer::Region{0, 0, 2147483647, 2147483647}, "That region is too large."},
  };
  for (const auto& c : cases) {
    auto shot = computer::capture_screen(c.region);
    ASSERT_FALSE(shot);
    EXPECT_EQ(shot.error(), c.want);
  }
  EXPECT_TRUE(desk.log.empty()) << "nothing was read";

  desk.refuse_screen = true;
  auto refused = computer::screenshot(std::nullopt);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), os::platform_texts().screen_refused);
  desk.primary.reset();  // no display at all
  EXPECT_EQ(computer::screenshot(std::nullopt).error(), os::platform_texts().screen_refused);

  std::lock_guard g(computer::LAST_SHOT.lock);
  // Failed captures leave no last shot, so there is nothing to map picture points back to.
  EXPECT_FALSE(computer::LAST_SHOT.shot);
  EXPECT_FALSE(computer::to_screen(1, 1));
}

TEST(Downscale, AveragesEachBlockTruncating) {
  // 4 × 2 to 2 × 1: each output pixel is the mean of a 2 × 2 block; 1, 2, 2, 2 gives 1.
  const Bytes src{1, 10, 0, 0, 2, 20, 0, 0, 9, 9, 9, 9, 9, 9, 9, 9,  //
                  2, 30, 0, 0, 2, 40, 3, 0, 9, 9, 9, 9, 9, 9, 9, 9};
  // Green (10+20+30+40)/4 = 25; red 3/4 truncates to 0; alpha comes out 255 even though the
  // source's is 0.
  EXPECT_EQ(computer::downscale(src, 4, 2, 2, 1), (Bytes{1, 25, 0, 255, 9, 9, 9, 255}));
}

// The chunk types of a PNG file, in order.
std::vector<std::string> chunks(const std::string& png) {
  std::vector<std::string> out;
  // Skips the 8-byte signature. Each chunk is a 4-byte big-endian length, a 4-byte type, its data
  // and a 4-byte CRC, hence 12 + len per chunk.
  for (std::size_t at = 8; at + 8 <= png.size();) {
    const auto* p = reinterpret_cast<const unsigned char*>(png.data() + at);
    const std::size_t len = (std::size_t{p[0]} << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
    out.push_back(png.substr(at + 4, 4));
    at += 12 + len;
  }
  return out;
}

TEST(EncodePng, WritesRgbWithOnlyTheThreeChunksAndRefusesAWrongPixelCount) {
  // The input pixel is in blue, green, red, extra order. The output drops the fourth byte and
  // swaps blue and red, which gives RGB 0x30 0x20 0x10 below.
  auto png = computer::encode_png(Bytes{0x10, 0x20, 0x30, 0}, 1, 1);
  ASSERT_TRUE(png) << png.error();
  EXPECT_EQ(chunks(*png), (std::vector<std::string>{"IHDR", "IDAT", "IEND"}));

  spng_ctx* ctx = spng_ctx_new(0);
  spng_set_png_buffer(ctx, png->data(), png->size());
  spng_ihdr ihdr{};
  ASSERT_EQ(spng_get_ihdr(ctx, &ihdr), 0);
  EXPECT_EQ(ihdr.color_type, SPNG_COLOR_TYPE_TRUECOLOR);
  EXPECT_EQ(ihdr.bit_depth, 8);
  Bytes rgb(3);
  ASSERT_EQ(spng_decode_image(ctx, rgb.data(), rgb.size(), SPNG_FMT_RGB8, 0), 0);
  spng_ctx_free(ctx);
  EXPECT_EQ(rgb, (Bytes{0x30, 0x20, 0x10}));

  // A 2×2 picture needs 16 bytes; 12 and 20 are both refused.
  EXPECT_FALSE(computer::encode_png(Bytes(12, 0), 2, 2));
  EXPECT_FALSE(computer::encode_png(Bytes(20, 0), 2, 2));
}

TEST(Downscale, ATallPictureScaledInStripsHasEveryRow) {
  // Each source row one grey level: every output row is its block's mean, whichever strip made it.
  const std::uint32_t w = 40, h = 1000;
  Bytes src(std::size_t{w} * h * 4);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) std::fill_n(src.begin() + (std::size_t{y} * w + x) * 4, 3, y / 4);
  // Source rows 4j to 4j+3 all hold grey j, so each 4×4 block averages to exactly j, and output
  // row j must read j.
  const Bytes out = computer::downscale(src, w, h, 10, 250);
  for (std::uint32_t j = 0; j < 250; ++j)
    for (std::uint32_t i = 0; i < 10; ++i) {
      const std::uint8_t* px = out.data() + (std::size_t{j} * 10 + i) * 4;
      ASSERT_EQ((Bytes{px[0], px[1], px[2], px[3]}), (Bytes{std::uint8_t(j), std::uint8_t(j), std::uint8_t(j), 255}))
          << "row " << j;
    }
}

TEST(EncodePng, ATallPictureCompressedInStripsDecodesToTheSamePixels) {
  // Heights around the strip size and widths of one and more pixels; the pixels mix flat areas,
  // gradients and noise so that every row filter gets chosen somewhere.
  for (auto [w, h] : {std::pair{1u, 1u}, {3u, 64u}, {257u, 200u}, {640u, 513u}}) {
    Bytes bgrx(std::size_t{w} * h * 4);
    unsigned seed = 1;
    for (std::uint32_t y = 0; y < h; ++y)
      for (std::uint32_t x = 0; x < w; ++x) {
        // A fixed linear congruential seed makes the noise repeat from run to run.
        seed = seed * 1103515245 + 12345;
        std::uint8_t* p = bgrx.data() + (std::size_t{y} * w + x) * 4;
        const bool noise = (y / 16) % 4 == 1;
        p[0] = noise ? static_cast<std::uint8_t>(seed >> 16) : static_cast<std::uint8_t>(x);
        p[1] = static_cast<std::uint8_t>(y * 3);
        p[2] = (x / 8) % 2 ? 200 : static_cast<std::uint8_t>(x + y);
        p[3] = 7;
      }
    auto png = computer::encode_png(bgrx, w, h);
    ASSERT_TRUE(png) << png.error();
    EXPECT_EQ(chunks(*png), (std::vector<std::string>{"IHDR", "IDAT", "IEND"}));
    // The zlib stream on its own, with its checksum checked.
    const auto* idat = reinterpret_cast<const unsigned char*>(png->data() + 33);
    const uLong idat_len = (uLong{idat[0]} << 24) | (idat[1] << 16) | (idat[2] << 8) | idat[3];
    // Each row is one filter byte followed by 3 bytes per pixel. The exact length match shows that
    // this one IDAT holds the whole image.
    Bytes raw(std::size_t{h} * (1 + 3 * w));
    uLongf raw_len = raw.size();
    EXPECT_EQ(uncompress(raw.data(), &raw_len, idat + 8, idat_len), Z_OK) << w << "x" << h;
    EXPECT_EQ(raw_len, raw.size());
    spng_ctx* ctx = spng_ctx_new(0);
    spng_set_png_buffer(ctx, png->data(), png->size());
    Bytes rgb(std::size_t{w} * h * 3);
    ASSERT_EQ(spng_decode_image(ctx, rgb.data(), rgb.size(), SPNG_FMT_RGB8, 0), 0) << w << "x" << h;
    spng_ctx_free(ctx);
    std::size_t wrong = 0;
    for (std::size_t i = 0; i < std::size_t{w} * h; ++i)
      wrong += rgb[i * 3] != bgrx[i * 4 + 2] || rgb[i * 3 + 1] != bgrx[i * 4 + 1] || rgb[i * 3 + 2] != bgrx[i * 4];
    EXPECT_EQ(wrong, 0u) << w << "x" << h;
  }
}

TEST_F(Capture, TheCompactWindowStepsAsideForTheScreenshotOnly) {
  desk.primary = computer::Rect{0, 0, 8, 8};
  desk.own_window = 7;
  desk.compact = true;
  ASSERT_TRUE(computer::screenshot(std::nullopt));
  // The compact window is hidden before the read and shown after it, with the fake's logged sleeps
  // between.
  EXPECT_EQ(desk.log, (std::vector<std::string>{"hide 7", "sleep 120", "read 0,0 8x8", "sleep 60", "show 7"}));

  // A refused capture still brings it back; the full window, or an unmapped one, is never hidden.
  desk.log.clear();
  desk.refuse_screen = true;
  EXPECT_FALSE(computer::screenshot(std::nullopt));
  EXPECT_EQ(desk.log.back(), "show 7");
  for (auto [compact, mapped] : {std::pair{false, true}, std::pair{true, false}}) {
    desk.compact = compact;
    desk.mapped = mapped;
    desk.log.clear();
    (void)computer::screenshot(std::nullopt);
    // A full window, or one that is not mapped, leaves only the read in the log.
    EXPECT_EQ(desk.log, (std::vector<std::string>{"read 0,0 8x8"}));
  }
}

TEST_F(Capture, TheScreenshotToolSendsThePictureAndWhereItIs) {
  std::atomic<bool> stop{false};
  ToolResult r = tools::run_tool("screenshot", json::Value::object(), "/", stop, std::nullopt);
  ASSERT_FALSE(r.is_error) << r.first_text();
  // The tool answers with two parts: the PNG image and a text giving its size and the screen area
  // it covers.
  ASSERT_EQ(r.content.size(), 2u);
  EXPECT_EQ(r.content[0]["type"], "image");
  EXPECT_EQ(r.content[0]["source"]["media_type"], "image/png");
  EXPECT_EQ(r.content[1]["text"],
            "Screenshot 1456×819 of screen area 1920×1080 at (0, 0). Give coordinates in this image's pixels.");
  EXPECT_EQ(r.summary, "1456×819");

  // A text among the region's numbers is skipped.
  r = tools::run_tool("screenshot", json::parse(R"({"region":[0,"a",0,800,600]})").value(), "/", stop, std::nullopt);
  EXPECT_EQ(r.summary, "800×600");
  // A zero width fails with the same empty-region text that `capture_screen` gives.
  r = tools::run_tool("screenshot", json::parse(R"({"region":[5,5,0,600]})").value(), "/", stop, std::nullopt);
  EXPECT_TRUE(r.is_error);
  EXPECT_EQ(r.first_text(), "That region is empty.");
}

}  // namespace
