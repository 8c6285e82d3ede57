// The Cairo graphics context on the image target: pixels of the background, the backdrop,
// images, shapes, arcs, icons and marks; its caches, stacks and the frames Cairo would drop.
#include "toolkit/gfx/cairo/cairo_gfx.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "support/sandbox.h"
#include "toolkit/gfx/cairo/png.h"

namespace {

using namespace qelt::ui;
using gfx::CairoGfx;
using gfx::Rect;

using Bgra = std::array<int, 4>;

std::unique_ptr<CairoGfx> make(std::uint32_t w, std::uint32_t h, float dpi = 96) {
  auto made = CairoGfx::create(std::make_unique<gfx::ImageTarget>(), w, h, dpi);
  EXPECT_TRUE(made.has_value()) << (made ? "" : made.error());
  return made ? std::move(*made) : nullptr;
}

Bgra pixel(CairoGfx& g, int x, int y) {
  cairo_surface_t* s = g.scene();
  cairo_surface_flush(s);
  const unsigned char* p =
      cairo_image_surface_get_data(s) + static_cast<std::size_t>(y) * cairo_image_surface_get_stride(s) + x * 4;
  return {p[0], p[1], p[2], p[3]};
}

std::vector<unsigned char> scene_bytes(CairoGfx& g) {
  cairo_surface_t* s = g.scene();
  cairo_surface_flush(s);
  const unsigned char* d = cairo_image_surface_get_data(s);
  return {d, d + static_cast<std::size_t>(cairo_image_surface_get_stride(s)) * cairo_image_surface_get_height(s)};
}

// Sum of alpha over a column, in pixels of full coverage.
double column_coverage(CairoGfx& g, int x, int y0, int y1) {
  double sum = 0;
  for (int y = y0; y < y1; ++y) sum += pixel(g, x, y)[3];
  return sum / 255;
}

// Frames on a transparent background, so drawn pixels are the drawing's own.
struct CairoDraw : ::testing::Test {
  void SetUp() override { gfx::set_clear_color(gfx::Color{0, 0, 0, 0}); }
  void TearDown() override { gfx::set_clear_color(std::nullopt); }
};

const gfx::Paint kWhite = gfx::Solid{1, 1, 1, 1};

TEST(CairoBackground, ClearColourExactlyAndTheBackdropWithoutOne) {
  gfx::set_clear_color(gfx::Color{9 / 255.0f, 9 / 255.0f, 11 / 255.0f, 1});
  auto g = make(1320, 860);
  ASSERT_TRUE(g->begin_frame());
  ASSERT_TRUE(g->end_frame());
  EXPECT_FALSE(g->has_backdrop());
  for (auto [x, y] : {std::pair{0, 0}, {660, 430}, {1319, 859}}) EXPECT_EQ(pixel(*g, x, y), (Bgra{11, 9, 9, 255}));

  gfx::set_clear_color(std::nullopt);
  ASSERT_TRUE(g->begin_frame());
  ASSERT_TRUE(g->end_frame());
  ASSERT_TRUE(g->has_backdrop());
  EXPECT_EQ(pixel(*g, 0, 0), (Bgra{5, 3, 3, 255}));
  EXPECT_NE(pixel(*g, 60, 800), (Bgra{5, 3, 3, 255}));  // rings and glows near the lower left
  const std::vector<unsigned char> first = scene_bytes(*g);
  ASSERT_TRUE(g->begin_frame());
  ASSERT_TRUE(g->end_frame());
  EXPECT_TRUE(scene_bytes(*g) == first) << "the backdrop changed between frames";

  // A resize rebuilds it; the same size again gives the same picture bit for bit.
  ASSERT_TRUE(g->resize(800, 600, 96));
  EXPECT_FALSE(g->has_backdrop());
  ASSERT_TRUE(g->begin_frame());
  ASSERT_TRUE(g->end_frame());
  EXPECT_TRUE(g->has_backdrop());
  EXPECT_EQ(pixel(*g, 0, 0), (Bgra{5, 3, 3, 255}));
  ASSERT_TRUE(g->resize(1320, 860, 96));
  ASSERT_TRUE(g->begin_frame());
  ASSERT_TRUE(g->end_frame());
  EXPECT_TRUE(scene_bytes(*g) == first);

  // A colour drops it; clearing the colour brings it back.
  gfx::set_clear_color(gfx::Color{9 / 255.0f, 9 / 255.0f, 11 / 255.0f, 1});
  ASSERT_TRUE(g->begin_frame());
  ASSERT_TRUE(g->end_frame());
  EXPECT_FALSE(g->has_backdrop());
  EXPECT_EQ(pixel(*g, 60, 800), (Bgra{11, 9, 9, 255}));
  gfx::set_clear_color(std::nullopt);
  ASSERT_TRUE(g->begin_frame());
  ASSERT_TRUE(g->end_frame());
  EXPECT_TRUE(g->has_backdrop());
  EXPECT_TRUE(scene_bytes(*g) == first);
}

TEST(CairoSize, ResizeRulesAndThePoolsADpiChangeEmpties) {
  auto g = make(0, 0);
  EXPECT_EQ(g->width(), 1u);
  EXPECT_EQ(g->height(), 1u);
  ASSERT_TRUE(g->resize(200, 100, 96));
  cairo_surface_t* scene = g->scene();
  g->effects.glass_pool.push_back(std::make_unique<glass::GlassSlot>());
  g->effects.shadow_pool.push_back(std::make_unique<glass::ShadowSlot>());
  g->effects.lens_cache[7] = {};
  ASSERT_TRUE(g->resize(200, 100, 96));  // same size and DPI: nothing happens
  EXPECT_EQ(g->scene(), scene);
  ASSERT_TRUE(g->resize(200, 100, 144));  // only the DPI changes
  EXPECT_TRUE(g->effects.glass_pool.empty());
  EXPECT_TRUE(g->effects.lens_cache.empty());
  EXPECT_EQ(g->effects.shadow_pool.size(), 1u);
  ASSERT_TRUE(g->resize(0, 0, 144));
  EXPECT_EQ(cairo_image_surface_get_width(g->scene()), 1);
  EXPECT_EQ(cairo_image_surface_get_height(g->scene()), 1);
}

TEST_F(CairoDraw, DrawsInDipsAtTheDpiScale) {
  auto g = make(40, 40, 192);
  ASSERT_TRUE(g->begin_frame());
  g->fill_rounded_rect(Rect{0, 0, 10, 10}, 0, kWhite);
  ASSERT_TRUE(g->end_frame());
  EXPECT_EQ(pixel(*g, 19, 19), (Bgra{255, 255, 255, 255}));
  EXPECT_EQ(pixel(*g, 20, 20), (Bgra{0, 0, 0, 0}));
}

TEST_F(CairoDraw, UploadsArePremultipliedAndBadOnesRefused) {
  auto g = make(4, 4);
  const std::vector<std::uint8_t> px{200, 100, 50, 128, 10, 20, 30, 255};  // 2 x 1
  ASSERT_TRUE(g->upload_image(1, 2, 1, px));
  ASSERT_TRUE(g->begin_frame());
  g->draw_image(1, Rect{0, 0, 2, 1}, 0, 1);
  g->draw_image(99, Rect{0, 1, 4, 3}, 0, 1);  // not cached: nothing
  ASSERT_TRUE(g->end_frame());
  EXPECT_EQ(pixel(*g, 0, 0), (Bgra{100, 50, 25, 128}));
  EXPECT_EQ(pixel(*g, 1, 0), (Bgra{10, 20, 30, 255}));
  EXPECT_EQ(pixel(*g, 2, 2), (Bgra{0, 0, 0, 0}));

  struct Bad {
    std::uint32_t w, h;
    std::size_t bytes;
  };
  const Bad bad[] = {{2, 2, 15}, {2, 2, 17}, {0, 4, 0}, {4, 0, 0}, {40000, 1, 160000},
                     {0xFFFFFFFFu, 0xFFFFFFFFu, 16}, {0x80000000u, 2, 0}};
  for (const Bad& b : bad) {
    std::vector<std::uint8_t> bytes(b.bytes, 255);
    EXPECT_FALSE(g->upload_image(2, b.w, b.h, bytes)) << b.w << "x" << b.h << " " << b.bytes;
    EXPECT_FALSE(g->image_cached(2));
  }
  // The frame goes on without the refused image.
  ASSERT_TRUE(g->begin_frame());
  g->draw_image(2, Rect{0, 0, 4, 4}, 0, 1);
  EXPECT_TRUE(g->end_frame());
}

TEST_F(CairoDraw, AnImageCoversItsRectangleWithItsCentre) {
  auto g = make(100, 100);
  std::vector<std::uint8_t> px(400 * 200 * 4);
  for (int y = 0; y < 200; ++y)
    for (int x = 0; x < 400; ++x) {
      std::uint8_t* p = &px[(static_cast<std::size_t>(y) * 400 + x) * 4];
      const int band = x < 100 ? 2 : x < 300 ? 1 : 0;  // red | green | blue
      p[0] = p[1] = p[2] = 0;
      p[band] = 255;
      p[3] = 255;
    }
  ASSERT_TRUE(g->upload_image(5, 400, 200, px));
  ASSERT_TRUE(g->begin_frame());
  g->draw_image(5, Rect{0, 0, 100, 100}, 0, 1);
  ASSERT_TRUE(g->end_frame());
  for (int y = 0; y < 100; y += 9)
    for (int x = 1; x < 99; ++x) {
      const Bgra p = pixel(*g, x, y);
      EXPECT_EQ(p[1], 255) << x << "," << y;
      EXPECT_LE(p[0] + p[2], 2) << x << "," << y;
    }
}

// An image drawn scaled through its kept copy gives the very bytes of resampling it each time:
// whole and fractional places and sizes, down and up, rounded, faded, under an outer clip that
// cuts it and one that does not, a transform of the frame, three DPIs; each scene is drawn twice
// so the second frame draws from the copies the first kept.
TEST_F(CairoDraw, ScaledImagesDrawnFromTheirKeptCopyMatchResamplingByteForByte) {
  constexpr int IW = 97, IH = 61;
  std::vector<std::uint8_t> px(IW * IH * 4);
  for (int y = 0; y < IH; ++y)
    for (int x = 0; x < IW; ++x) {
      std::uint8_t* p = &px[(static_cast<std::size_t>(y) * IW + x) * 4];
      p[0] = static_cast<std::uint8_t>(x * 37 + y * 11);
      p[1] = static_cast<std::uint8_t>((x ^ y) * 13);
      p[2] = static_cast<std::uint8_t>(y * 29 + x * x);
      p[3] = static_cast<std::uint8_t>((x + y) % 5 == 0 ? 90 : 255 - (x * y) % 40);
    }
  struct Place {
    Rect r;
    float radius, opacity;
    bool outer_clip;
  };
  const Place places[] = {
      {{4, 4, 28, 28}, 6.16f, 1, false},          // the logo's kind: square, rounded, well down
      {{40.5f, 3.25f, 31.7f, 19.9f}, 0, 1, false},  // fractional place and size
      {{10.3f, 50.6f, 97, 61}, 3, 0.6f, false},   // its own size at a fractional place
      {{120, 10, 160, 100}, 12, 1, false},        // up
      {{75.75f, 120.125f, 44.4f, 13.3f}, 2, 0.35f, true},
      {{2, 150, 48, 48}, 0, 1, true},
      {{200.6f, 130.2f, 60.1f, 60.1f}, 30, 0.9f, false},
      {{-7.3f, 190.4f, 40, 40}, 5, 1, false},  // across the scene's edges
  };
  for (const float dpi : {96.0f, 120.0f, 192.0f}) {
    std::vector<std::vector<unsigned char>> frames[2];
    for (const bool keep : {false, true}) {
      auto g = make(static_cast<std::uint32_t>(300 * dpi / 96), static_cast<std::uint32_t>(220 * dpi / 96), dpi);
      g->keep_scaled_images = keep;
      for (std::uint64_t key = 0; key <= std::size(places); ++key) ASSERT_TRUE(g->upload_image(key, IW, IH, px));
      for (int frame = 0; frame < 2; ++frame) {
        ASSERT_TRUE(g->begin_frame());
        g->fill_rounded_rect(Rect{0, 0, 300, 220}, 0, gfx::Solid{0.2f, 0.4f, 0.3f, 0.7f});
        for (std::uint64_t key = 0; key < std::size(places); ++key) {
          const Place& p = places[key];
          if (p.outer_clip) g->push_clip(Rect{p.r.x + 5.5f, p.r.y - 2, p.r.w, p.r.h}, 0);
          g->draw_image(key, p.r, p.radius, p.opacity);
          if (p.outer_clip) g->pop_clip();
        }
        g->push_transform(0.83f, 37.3f, 190.1f);
        g->draw_image(std::size(places), Rect{20, 170, 50, 30}, 4, 1);
        g->pop_transform();
        ASSERT_TRUE(g->end_frame());
        frames[keep].push_back(scene_bytes(*g));
      }
      // Those nothing cuts keep a copy (the rest are resampled each time).
      if (keep) EXPECT_GE(g->scaled_copies(), 4u) << dpi;
      else EXPECT_EQ(g->scaled_copies(), 0u);
    }
    for (int frame = 0; frame < 2; ++frame)
      EXPECT_TRUE(frames[0][frame] == frames[1][frame]) << "dpi " << dpi << " frame " << frame;
  }
}

// The same over seeded random places, sizes, radii, opacities and outer clips at five DPIs.
TEST_F(CairoDraw, ScaledImagesMatchResamplingOverRandomPlaces) {
  constexpr int SIDE = 256;
  std::uint32_t seed = 12345;
  const auto rnd = [&] {
    seed = seed * 1664525u + 1013904223u;
    return static_cast<float>(seed >> 8) / 16777216.0f;
  };
  std::vector<std::uint8_t> px(SIDE * SIDE * 4);
  for (std::size_t i = 0; i < px.size(); i += 4) {
    for (int c = 0; c < 4; ++c) px[i + c] = static_cast<std::uint8_t>(rnd() * 256);
    px[i + 3] = std::max({px[i], px[i + 1], px[i + 2], px[i + 3]});
  }
  struct Place {
    Rect r;
    float radius, opacity;
    bool clipped;
    Rect clip;
    float clip_radius;
  };
  // First a place where a copy over a box the scene's top edge cuts once moved pixels by one.
  for (int round = -1; round < 40; ++round) {
    const float dpi = round < 0 ? 192.0f : std::array{96.0f, 120.0f, 144.0f, 192.0f, 110.0f}[round % 5];
    std::vector<Place> places;
    if (round < 0)
      places.push_back({{0x1.d4076p+7f, -0x1.fe44ap+2f, 0x1.487be6p+6f, 0x1.4c9476p+3f}, 0x1.35e912p+4f, 1, false, {}, 0});
    for (int i = 0; i < 12 && round >= 0; ++i) {
      const Rect r{rnd() * 300 - 20, rnd() * 300 - 20, 4 + rnd() * 200, 4 + rnd() * 200};
      const float radius = rnd() < 0.5f ? 0 : rnd() * 30, opacity = rnd() < 0.5f ? 1 : rnd();
      const bool clipped = rnd() < 0.3f;
      const Rect clip{rnd() * 300, rnd() * 300, rnd() * 200, rnd() * 200};
      places.push_back({r, radius, opacity, clipped, clip, rnd() < 0.5f ? 0.0f : 7.0f});
    }
    std::vector<unsigned char> scenes[2];
    for (const bool keep : {false, true}) {
      const auto side = static_cast<std::uint32_t>(320 * dpi / 96);
      auto g = make(side, side, dpi);
      g->keep_scaled_images = keep;
      for (std::uint64_t key = 0; key < places.size(); ++key) ASSERT_TRUE(g->upload_image(key, SIDE, SIDE, px));
      for (int frame = 0; frame < 2; ++frame) {
        ASSERT_TRUE(g->begin_frame());
        g->fill_rounded_rect(Rect{0, 0, 320, 320}, 0, gfx::Solid{0.2f, 0.4f, 0.3f, 0.7f});
        for (std::uint64_t key = 0; key < places.size(); ++key) {
          const Place& p = places[key];
          if (p.clipped) g->push_clip(p.clip, p.clip_radius);
          g->draw_image(key, p.r, p.radius, p.opacity);
          if (p.clipped) g->pop_clip();
        }
        ASSERT_TRUE(g->end_frame());
      }
      scenes[keep] = scene_bytes(*g);
    }
    EXPECT_TRUE(scenes[0] == scenes[1]) << "round " << round << " dpi " << dpi;
  }
}

// One image drawn at one size and place draws from one copy; its copy goes with the image, with a
// new upload under its key, and after frames that do not draw it.
TEST_F(CairoDraw, AScaledCopyGoesWithItsImageAndWhenUnused) {
  auto g = make(64, 64);
  std::vector<std::uint8_t> px(40 * 40 * 4, 200);
  ASSERT_TRUE(g->upload_image(3, 40, 40, px));
  auto draw = [&](float size) {
    ASSERT_TRUE(g->begin_frame());
    g->draw_image(3, Rect{2, 2, size, size}, 4, 1);
    ASSERT_TRUE(g->end_frame());
  };
  draw(20);
  EXPECT_EQ(g->scaled_copies(), 1u);
  draw(21);  // a new size replaces the copy
  EXPECT_EQ(g->scaled_copies(), 1u);
  ASSERT_TRUE(g->upload_image(3, 40, 40, px));
  EXPECT_EQ(g->scaled_copies(), 0u);
  draw(20);
  EXPECT_EQ(g->scaled_copies(), 1u);
  while (g->frame() % 240 != 0) {
    ASSERT_TRUE(g->begin_frame());
    ASSERT_TRUE(g->end_frame());
  }
  EXPECT_EQ(g->scaled_copies(), 0u);
  EXPECT_TRUE(g->image_cached(3));
}

TEST_F(CairoDraw, RoundedRectanglesClampTheirRadius) {
  struct Case {
    float radius, w;
    Bgra corner;   // pixel (1, 1) of the rectangle
    Bgra inside;   // pixel (3, 4): inside a radius-10 corner, outside a radius-20 one
  };
  const Bgra none{0, 0, 0, 0}, full{255, 255, 255, 255};
  const Case cases[] = {{100, 40, none, full}, {0, 40, full, full}, {10, 40, none, full}, {0, 0, none, none}};
  for (const Case& c : cases) {
    auto g = make(60, 40);
    ASSERT_TRUE(g->begin_frame());
    g->fill_rounded_rect(Rect{0, 0, c.w, 20}, c.radius, kWhite);
    ASSERT_TRUE(g->end_frame());
    EXPECT_EQ(pixel(*g, 1, 1), c.corner) << c.radius;
    EXPECT_EQ(pixel(*g, 3, 4), c.inside) << c.radius;
    if (c.w > 0) {
      EXPECT_EQ(pixel(*g, 20, 0), full) << c.radius;  // the straight top edge
    }
  }
}

TEST_F(CairoDraw, ArcsFromTwelveOClock) {
  // Centre (50, 50), radius 30; probes at 1:30, 4:30, 7:30, 9:00 and 10:30.
  const float d = 30 / std::sqrt(2.0f);
  const std::pair<int, int> probes[] = {{int(50 + d), int(50 - d)}, {int(50 + d), int(50 + d)},
                                        {int(50 - d), int(50 + d)}, {20, 50},
                                        {int(50 - d), int(50 - d)}};
  struct Case {
    float progress;
    std::array<bool, 5> drawn;
  };
  const Case cases[] = {{0.0005f, {false, false, false, false, false}},
                        {0.25f, {true, false, false, false, false}},
                        {0.5f, {true, true, false, false, false}},
                        {0.75f, {true, true, true, true, false}},
                        {1.2f, {true, true, true, true, true}}};
  for (const Case& c : cases) {
    auto g = make(100, 100);
    ASSERT_TRUE(g->begin_frame());
    g->draw_arc(50, 50, 30, c.progress, kWhite, 4);
    ASSERT_TRUE(g->end_frame());
    for (std::size_t i = 0; i < 5; ++i)
      EXPECT_EQ(pixel(*g, probes[i].first, probes[i].second)[3] > 128, c.drawn[i]) << c.progress << " probe " << i;
  }
}

TEST_F(CairoDraw, StacksPopsOnBaseEntriesChangeNothing) {
  auto g = make(20, 20);
  ASSERT_TRUE(g->begin_frame());
  g->pop_opacity();
  g->pop_transform();
  g->pop_clip();
  EXPECT_EQ(g->opacity(), 1.0f);
  EXPECT_EQ(g->transform(), gfx::Transform{});
  EXPECT_EQ(g->clip_depth(), 0u);
  // Clips pair with pops; leftovers are popped at the end of the frame.
  g->push_clip(Rect{0, 0, 10, 10}, 0);
  g->push_clip(Rect{0, 0, 5, 5}, 3);
  g->push_transform(2, 0, 0);
  g->pop_clip();
  g->fill_rounded_rect(Rect{0, 0, 10, 10}, 0, kWhite);  // under the first clip, at scale 2
  EXPECT_EQ(g->clip_depth(), 1u);
  ASSERT_TRUE(g->end_frame());
  EXPECT_EQ(g->clip_depth(), 0u);
  EXPECT_EQ(pixel(*g, 9, 9)[3], 255);
  EXPECT_EQ(pixel(*g, 10, 10)[3], 0);
  // Half opacity.
  ASSERT_TRUE(g->begin_frame());
  g->push_opacity(0.5f);
  g->fill_rounded_rect(Rect{0, 0, 2, 2}, 0, kWhite);
  ASSERT_TRUE(g->end_frame());
  EXPECT_NEAR(pixel(*g, 0, 0)[3], 128, 1);
}

TEST_F(CairoDraw, ImagesBeyondNineHundredLoseTheOldestAtTheBoundary) {
  auto g = make(1, 1);
  const std::vector<std::uint8_t> px(4, 255);
  for (std::uint64_t i = 0; i < 901; ++i) {
    ASSERT_TRUE(g->upload_image(i, 1, 1, px));  // image i is last used at frame i
    ASSERT_TRUE(g->begin_frame());
    ASSERT_TRUE(g->end_frame());
  }
  while (g->frame() < 959) {
    ASSERT_TRUE(g->begin_frame());
    ASSERT_TRUE(g->end_frame());
  }
  EXPECT_EQ(g->cached_images(), 901u);
  ASSERT_TRUE(g->begin_frame());
  ASSERT_TRUE(g->end_frame());  // frame 960
  EXPECT_EQ(g->cached_images(), 700u);
  EXPECT_FALSE(g->image_cached(200));
  EXPECT_TRUE(g->image_cached(201));
  EXPECT_TRUE(g->image_cached(900));
}

TEST_F(CairoDraw, GlassCacheEntriesUnusedFor600FramesGo) {
  auto g = make(1, 1);
  g->effects.lens_cache[1].last_use = 0;
  g->effects.lens_cache[2].last_use = 1;
  while (g->frame() < 600) {
    ASSERT_TRUE(g->begin_frame());
    ASSERT_TRUE(g->end_frame());
  }
  EXPECT_FALSE(g->effects.lens_cache.contains(1));
  EXPECT_TRUE(g->effects.lens_cache.contains(2));
}

// What a frame behind and around a glass panel with its shadow looks like; each change must show
// even after the finished panel and the enlarged shadow were kept from earlier frames.
struct GlassScene {
  gfx::Color behind{0.9f, 0.2f, 0.1f, 1};
  gfx::Color tint{10 / 255.f, 10 / 255.f, 15 / 255.f, 0.6f};
  float x = 60, opacity = 1;
};

std::vector<unsigned char> draw_glass_scene(CairoGfx& g, const GlassScene& s) {
  EXPECT_TRUE(g.begin_frame());
  g.fill_rounded_rect(Rect{80, 40, 120, 90}, 10, gfx::solid(s.behind));
  g.push_opacity(s.opacity);
  g.draw_shadow(Rect{s.x + 10, 58, 140, 100}, {0, 0, 0, 0.7f}, 50);
  gfx::GlassStyle popup{14, 24, s.tint, 1.9f, 1.1f, 12, 1.2f, 0.9f, 0};
  g.draw_glass(Rect{s.x, 30, 160, 120}, popup);
  g.pop_opacity();
  EXPECT_TRUE(g.end_frame());
  return scene_bytes(g);
}

int largest_difference(const std::vector<unsigned char>& a, const std::vector<unsigned char>& b) {
  EXPECT_EQ(a.size(), b.size());
  int most = 0;
  for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) most = std::max(most, std::abs(a[i] - b[i]));
  return most;
}

TEST(CairoGlass, KeptPanelsAndShadowsLookLikeFreshOnesAndFollowEveryChange) {
  gfx::set_clear_color(gfx::Color{0.1f, 0.12f, 0.3f, 1});
  // A kept panel composites its layers at once, a fresh one layer by layer: each rounds to 8 bits
  // in its own order, a few levels at most. Stale content would be off by far more.
  constexpr int kLevels = 4;
  for (float dpi : {96.0f, 192.0f}) {
    SCOPED_TRACE(dpi);
    auto kept = make(static_cast<std::uint32_t>(320 * dpi / 96), static_cast<std::uint32_t>(200 * dpi / 96), dpi);
    GlassScene scene;
    auto fresh = [&](const GlassScene& s) {  // drawn once, piece by piece
      auto g = make(kept->width(), kept->height(), dpi);
      return draw_glass_scene(*g, s);
    };
    for (int i = 0; i < 3; ++i) draw_glass_scene(*kept, scene);
    ASSERT_EQ(kept->effects.glass_pool.size(), 1u);
    EXPECT_NE(kept->effects.glass_pool[0]->panel_key, 0u) << "the finished panel is kept";
    EXPECT_TRUE(kept->effects.shadow_pool.at(0)->has_full) << "the enlarged shadow is kept";
    EXPECT_LE(largest_difference(draw_glass_scene(*kept, scene), fresh(scene)), kLevels);
    // The content behind, the tint, the opacity and the place change in turn.
    GlassScene changed = scene;
    changed.behind = {0.1f, 0.8f, 0.3f, 1};
    EXPECT_LE(largest_difference(draw_glass_scene(*kept, changed), fresh(changed)), kLevels);
    for (int i = 0; i < 3; ++i) draw_glass_scene(*kept, changed);
    changed.tint = {1, 1, 1, 0.3f};
    EXPECT_LE(largest_difference(draw_glass_scene(*kept, changed), fresh(changed)), kLevels);
    for (int i = 0; i < 3; ++i) draw_glass_scene(*kept, changed);
    changed.opacity = 0.5f;
    EXPECT_LE(largest_difference(draw_glass_scene(*kept, changed), fresh(changed)), kLevels);
    for (int i = 0; i < 3; ++i) draw_glass_scene(*kept, changed);
    changed.x = 40.5f;
    EXPECT_LE(largest_difference(draw_glass_scene(*kept, changed), fresh(changed)), kLevels);
    for (int i = 0; i < 3; ++i) draw_glass_scene(*kept, changed);
    EXPECT_LE(largest_difference(draw_glass_scene(*kept, changed), fresh(changed)), kLevels);
  }
  gfx::set_clear_color(std::nullopt);
}

TEST(CairoGlass, KeptPanelsAndShadowsGoWhenNoLongerDrawn) {
  // A popup closed: its finished panel and enlarged shadow (each up to the size of the scene) are
  // released at the next eviction rather than held by their slots for good.
  auto g = make(320, 200);
  GlassScene scene;
  for (int i = 0; i < 3; ++i) draw_glass_scene(*g, scene);
  ASSERT_NE(g->effects.glass_pool.at(0)->panel_image, nullptr);
  ASSERT_TRUE(g->effects.shadow_pool.at(0)->has_full);
  for (int i = 0; i < 120; ++i) {
    ASSERT_TRUE(g->begin_frame());
    ASSERT_TRUE(g->end_frame());
  }
  EXPECT_EQ(g->effects.glass_pool.at(0)->panel_image, nullptr);
  EXPECT_TRUE(g->effects.glass_pool.at(0)->panel.px.empty());
  EXPECT_EQ(g->effects.shadow_pool.at(0)->full_image, nullptr);
  EXPECT_FALSE(g->effects.shadow_pool.at(0)->has_full);
  EXPECT_TRUE(g->effects.shadow_pool.at(0)->full.px.empty());
  // Drawn again, the panel looks as before.
  const std::vector<unsigned char> again = draw_glass_scene(*g, scene);
  auto fresh = make(320, 200);
  EXPECT_LE(largest_difference(again, draw_glass_scene(*fresh, scene)), 4);
}

TEST_F(CairoDraw, KeptShapeMasksDrawWhatThePathDraws) {
  // Rounded rectangles filled and stroked in a solid colour, at whole and fractional places, at
  // two scales and an opacity, against the same paths filled and stroked by Cairo directly.
  struct Case {
    Rect r;
    float radius, line;
  } cases[] = {
      {{10, 10, 64, 15}, 7.5f, 0},     {{90.5f, 10.5f, 107, 15}, 8, 1},  {{10.25f, 40.7f, 120, 33}, 12, 0},
      {{150, 40, 60, 30}, 40, 0},      {{150.5f, 80.5f, 59, 29}, 15, 1}, {{10, 90, 100, 20}, 0, 1},
      {{20.3f, 120.6f, 30, 30}, 4, 2.5f}, {{70, 120, 64, 15}, 7.5f, 0},  // the first shape again elsewhere
  };
  for (float dpi : {96.0f, 144.0f}) {
    SCOPED_TRACE(dpi);
    const int W = static_cast<int>(240 * dpi / 96), H = static_cast<int>(170 * dpi / 96);
    auto g = make(W, H, dpi);
    ASSERT_TRUE(g->begin_frame());
    g->push_opacity(0.5f);
    for (const Case& c : cases) {
      const gfx::Paint paint = gfx::Solid{0.55f, 0.36f, 1, 0.6f};
      if (c.line > 0) g->stroke_rounded_rect(c.r, c.radius, c.line, paint);
      else g->fill_rounded_rect(c.r, c.radius, paint);
    }
    g->pop_opacity();
    ASSERT_TRUE(g->end_frame());
    EXPECT_EQ(g->cached_shapes(), std::size(cases) - 1);

    cairo_surface_t* ref = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, W, H);
    cairo_t* cr = cairo_create(ref);
    cairo_scale(cr, dpi / 96, dpi / 96);
    cairo_set_source_rgba(cr, 0.55, 0.36, 1, 0.6f * 0.5f);
    for (const Case& c : cases) {
      const double r = std::min({c.radius, c.r.w / 2, c.r.h / 2});
      if (r > 0) gfx::rounded_rect(cr, c.r.x, c.r.y, c.r.w, c.r.h, r);
      else cairo_rectangle(cr, c.r.x, c.r.y, c.r.w, c.r.h);
      if (c.line > 0) {
        cairo_set_line_width(cr, c.line);
        cairo_stroke(cr);
      } else {
        cairo_fill(cr);
      }
    }
    cairo_destroy(cr);
    cairo_surface_flush(ref);
    const unsigned char* d = cairo_image_surface_get_data(ref);
    std::vector<unsigned char> expected(d, d + static_cast<std::size_t>(cairo_image_surface_get_stride(ref)) * H);
    cairo_surface_destroy(ref);
    EXPECT_LE(largest_difference(scene_bytes(*g), expected), 1);
  }
}

TEST_F(CairoDraw, TheGradientCacheEmptiesBeyond512) {
  auto g = make(8, 8);
  ASSERT_TRUE(g->begin_frame());
  auto gradient = [](int i) {
    return gfx::Linear{{{0, 1, 0, 0, 1}, {1, 0, 0, static_cast<float>(i) / 1000, 1}}, 0, 0, 1, 0};
  };
  for (int i = 0; i < 513; ++i) g->fill_rounded_rect(Rect{0, 0, 8, 8}, 0, gradient(i));
  EXPECT_EQ(g->cached_gradients(), 513u);
  g->fill_rounded_rect(Rect{0, 0, 8, 8}, 0, gradient(5));  // cached: no change
  EXPECT_EQ(g->cached_gradients(), 513u);
  g->fill_rounded_rect(Rect{0, 0, 8, 8}, 0, gradient(513));
  EXPECT_EQ(g->cached_gradients(), 1u);
  ASSERT_TRUE(g->end_frame());
  // A red-to-blue gradient across the box.
  ASSERT_TRUE(g->begin_frame());
  g->fill_rounded_rect(Rect{0, 0, 8, 8}, 0, gfx::Linear{{{0, 1, 0, 0, 1}, {1, 0, 0, 1, 1}}, 0, 0, 1, 0});
  ASSERT_TRUE(g->end_frame());
  EXPECT_GT(pixel(*g, 0, 4)[2], 200);
  EXPECT_GT(pixel(*g, 7, 4)[0], 200);
}

TEST_F(CairoDraw, NonFiniteValuesAndAZeroScaleDrawNothingAndTheFrameGoesOn) {
  auto g = make(40, 40);
  ASSERT_TRUE(g->begin_frame());
  const float nan = NAN, inf = INFINITY;
  g->fill_rounded_rect(Rect{nan, 0, 10, 10}, 0, kWhite);
  g->fill_rounded_rect(Rect{0, 0, inf, 10}, 0, kWhite);
  g->draw_arc(nan, 5, 5, 1, kWhite, 2);
  g->draw_line(0, 0, inf, 3, 1, kWhite, Rect{0, 0, 1, 1});
  g->fill_circle(5, 5, nan, gfx::Color{1, 1, 1, 1});
  g->draw_icon(3, Rect{0, 0, nan, nan}, gfx::Color{1, 1, 1, 1}, 2);
  g->draw_mark(Rect{0, 0, 30, 30}, std::nullopt, "x", nan, 1);
  g->push_clip(Rect{nan, 0, 5, 5}, 2);
  g->fill_rounded_rect(Rect{0, 0, 40, 40}, 0, kWhite);  // clipped away entirely
  g->pop_clip();
  g->push_transform(0, 20, 20);  // a popup opening from scale 0
  g->fill_rounded_rect(Rect{0, 0, 40, 40}, 0, kWhite);
  g->draw_icon(3, Rect{0, 0, 24, 24}, gfx::Color{1, 1, 1, 1}, 2);
  g->draw_mark(Rect{0, 0, 40, 40}, std::nullopt, "x", 9, 1);
  g->push_clip(Rect{0, 0, 40, 40}, 4);
  g->pop_clip();
  g->pop_transform();
  g->fill_rounded_rect(Rect{30, 30, 10, 10}, 0, kWhite);  // the rest of the frame still draws
  ASSERT_TRUE(g->end_frame());
  EXPECT_EQ(pixel(*g, 35, 35)[3], 255);
  for (auto [x, y] : {std::pair{2, 2}, {20, 20}, {5, 0}, {10, 25}}) EXPECT_EQ(pixel(*g, x, y)[3], 0) << x << "," << y;
}

TEST_F(CairoDraw, AFrameCairoDroppedFails) {
  auto g = make(10, 10);
  ASSERT_TRUE(g->begin_frame());
  cairo_matrix_t singular;
  cairo_matrix_init(&singular, 0, 0, 0, 0, 0, 0);
  cairo_set_matrix(g->cairo(), &singular);
  EXPECT_FALSE(g->end_frame());
  // The next frame starts over on a sound context.
  ASSERT_TRUE(g->begin_frame());
  g->fill_rounded_rect(Rect{0, 0, 10, 10}, 0, kWhite);
  EXPECT_TRUE(g->end_frame());
  EXPECT_EQ(pixel(*g, 5, 5)[3], 255);
}

TEST_F(CairoDraw, IconStrokesStayInTheCallersCoordinates) {
  // Minus (M5 12h14) in a 48 x 48 square: geometry at scale 2, stroke 3.5 on screen.
  struct Case {
    float node_scale;
    double coverage;
  };
  for (const Case& c : {Case{1, 3.5}, Case{2, 7.0}}) {
    auto g = make(100, 100);
    ASSERT_TRUE(g->begin_frame());
    g->push_transform(c.node_scale, 0, 0);
    g->draw_icon(35, Rect{0, 0, 48, 48}, gfx::Color{1, 1, 1, 1}, 3.5f);
    g->draw_icon(80, Rect{0, 0, 48, 48}, gfx::Color{1, 1, 1, 1}, 3.5f);  // no such kind
    ASSERT_TRUE(g->end_frame());
    EXPECT_NEAR(column_coverage(*g, static_cast<int>(24 * c.node_scale), 0, 100), c.coverage, 0.05) << c.node_scale;
    // The line runs from x = 10 to 38 (round caps reach 1.75 further).
    EXPECT_EQ(pixel(*g, static_cast<int>(6 * c.node_scale), static_cast<int>(24 * c.node_scale))[3], 0);
  }
}

TEST_F(CairoDraw, MarksFromSeeds) {
  auto draw = [](CairoGfx& g, std::string_view seed, std::optional<std::uint64_t> count, float inner, bool glow) {
    EXPECT_TRUE(g.begin_frame());
    g.draw_mark(Rect{0, 0, 100, 100}, count, seed, inner, glow);
    EXPECT_TRUE(g.end_frame());
    return scene_bytes(g);
  };
  auto g = make(100, 100);
  const auto abc = draw(*g, "abc", std::nullopt, 9, false);
  EXPECT_EQ(g->cached_marks(), 1u);
  EXPECT_TRUE(draw(*g, " ABC ", std::nullopt, 9, false) == abc);
  EXPECT_EQ(g->cached_marks(), 2u);
  EXPECT_TRUE(draw(*g, "other", std::nullopt, 9, false) != abc);
  const auto qelt = draw(*g, "qelt", std::nullopt, 9, false);
  EXPECT_TRUE(draw(*g, "", std::nullopt, 9, false) == qelt);
  EXPECT_TRUE(draw(*g, "   ", std::nullopt, 9, false) == qelt);

  // Count 0 draws nothing but is cached.
  const std::size_t before = g->cached_marks();
  const auto empty = draw(*g, "abc", 0, 9, false);
  EXPECT_EQ(g->cached_marks(), before + 1);
  EXPECT_TRUE(std::all_of(empty.begin(), empty.end(), [](unsigned char b) { return b == 0; }));
  // A side of 1 or less draws nothing.
  ASSERT_TRUE(g->begin_frame());
  g->draw_mark(Rect{0, 0, 1, 1}, std::nullopt, "abc", 9, true);
  ASSERT_TRUE(g->end_frame());
  EXPECT_EQ(pixel(*g, 0, 0)[3], 0);

  // The glow lies beneath: more coverage, the same rings on top.
  auto total = [](const std::vector<unsigned char>& b) {
    double s = 0;
    for (std::size_t i = 3; i < b.size(); i += 4) s += b[i];
    return s;
  };
  EXPECT_GT(total(draw(*g, "abc", std::nullopt, 9, true)), 1.5 * total(abc));

  // A new entry while 257 are held empties the cache first.
  auto h = make(4, 4);
  ASSERT_TRUE(h->begin_frame());
  for (int i = 0; i < 257; ++i) h->draw_mark(Rect{0, 0, 4, 4}, 1, std::to_string(i), 1, 0);
  EXPECT_EQ(h->cached_marks(), 257u);
  h->draw_mark(Rect{0, 0, 4, 4}, 1, "0", 1, 0);  // held already
  EXPECT_EQ(h->cached_marks(), 257u);
  h->draw_mark(Rect{0, 0, 4, 4}, 1, "new", 1, 0);
  EXPECT_EQ(h->cached_marks(), 1u);
  ASSERT_TRUE(h->end_frame());
}

TEST_F(CairoDraw, PngRoundTrip) {
  auto g = make(30, 20);
  ASSERT_TRUE(g->begin_frame());
  g->fill_rounded_rect(Rect{0, 0, 15, 20}, 0, gfx::Solid{1, 0.5f, 0, 1});
  g->fill_rounded_rect(Rect{15, 0, 15, 20}, 0, gfx::Solid{0, 0, 1, 0.5f});
  ASSERT_TRUE(g->end_frame());
  const auto file = qelt::test::make_temp_dir("png") / "scene.png";
  ASSERT_TRUE(gfx::write_png(g->scene(), file));
  auto back = gfx::read_png(file, 3);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->width, 30u);
  EXPECT_EQ(back->height, 20u);
  EXPECT_EQ(back->key, 3u);
  const std::uint8_t* left = &back->pixels[(5 * 30 + 2) * 4];
  EXPECT_EQ((Bgra{left[0], left[1], left[2], left[3]}), (Bgra{0, 128, 255, 255}));
  const std::uint8_t* right = &back->pixels[(5 * 30 + 20) * 4];
  EXPECT_EQ((Bgra{right[0], right[1], right[2], right[3]}), (Bgra{255, 0, 0, 128}));
  qelt::test::write_text(file, "not a png");
  EXPECT_FALSE(gfx::read_png(file));
}

}  // namespace
