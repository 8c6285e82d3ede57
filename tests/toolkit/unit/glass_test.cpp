// Glass panels and shadows in software: the lens map and its cache, the grade, the panel's
// sampling rules and reuse, the shadow's flood, the pools across a DPI change, and the box blurs
// against an exact Gaussian.
#include <cairo.h>

#include <cmath>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "toolkit/gfx/glass.h"
#include "toolkit/gfx/recording.h"

namespace qelt::ui::glass {
namespace {

// A scene surface of w x h pixels filled with one opaque colour, and a recording context for the
// overlays.
struct Fixture {
  explicit Fixture(int w = 200, int h = 120, float dpi = 96) {
    surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    cr = cairo_create(surface);
    scene = {cr, surface, static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h), dpi, 1};
    fx.set_dpi(dpi);
    fill(0, 0, 0, 1);
  }
  ~Fixture() {
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
  }
  void fill(double r, double g, double b, double a) {
    cairo_save(cr);
    cairo_identity_matrix(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_rgba(cr, r, g, b, a);
    cairo_paint(cr);
    cairo_restore(cr);
  }
  // The premultiplied pixel (x, y) as 0xAARRGGBB.
  std::uint32_t pixel(int x, int y) {
    cairo_surface_flush(surface);
    const unsigned char* d = cairo_image_surface_get_data(surface);
    return *reinterpret_cast<const std::uint32_t*>(d + y * cairo_image_surface_get_stride(surface) + x * 4);
  }
  void next_frame() {
    fx.begin_frame();
    g.begin_frame();
    scene.frame += 1;
  }
  cairo_surface_t* surface;
  cairo_t* cr;
  Scene scene;
  Effects fx;
  gfx::RecordingGfx g;
};

int red(std::uint32_t p) { return (p >> 16) & 255; }
int blue(std::uint32_t p) { return p & 255; }
int alpha(std::uint32_t p) { return p >> 24; }

GlassStyle popup() {
  GlassStyle s;
  s.radius = 14;
  s.blur = 24;
  s.tint = {10 / 255.f, 10 / 255.f, 15 / 255.f, 0.8f};
  s.saturation = 1.9f;
  s.brightness = 1.1f;
  s.refraction = 12;
  s.sheen = 1.2f;
  s.rim = 0.9f;
  return s;
}

// The distance from a point to the outline of the rounded rectangle (0, 0, w, h) with corner
// radius r, found by walking the outline finely; negative outside.
double inside_distance(double x, double y, double w, double h, double r) {
  std::vector<std::pair<double, double>> outline;
  for (int i = 0; i <= 400; ++i) {
    double t = i / 400.0;
    outline.push_back({r + t * (w - 2 * r), 0});
    outline.push_back({r + t * (w - 2 * r), h});
    outline.push_back({0, r + t * (h - 2 * r)});
    outline.push_back({w, r + t * (h - 2 * r)});
  }
  for (int i = 0; i < 4; ++i) {
    const double cx = i % 2 ? w - r : r, cy = i / 2 ? h - r : r;
    for (int a = 0; a <= 200; ++a) {
      const double th = a * 2 * M_PI / 200;
      outline.push_back({cx + r * std::cos(th), cy + r * std::sin(th)});
    }
  }
  double best = 1e9;
  for (auto [ox, oy] : outline) best = std::min(best, std::hypot(x - ox, y - oy));
  // Inside when within the rectangle and not beyond a corner's arc.
  bool inside = x >= 0 && x <= w && y >= 0 && y <= h;
  const double ccx = std::clamp(x, r, w - r), ccy = std::clamp(y, r, h - r);
  if (std::hypot(x - ccx, y - ccy) > r) inside = false;
  return inside ? best : -best;
}

TEST(GlassLensMap, RoundedRectOf100x60) {
  Effects fx;
  const LensMap& map = refraction_map(fx, 1, 100, 60, 10, 12);
  ASSERT_EQ(map.width, 100u);
  ASSERT_EQ(map.height, 60u);
  EXPECT_EQ(map.red(0, 30), 218);
  EXPECT_EQ(map.green(0, 30), 128);
  EXPECT_EQ(map.red(50, 30), 128);  // centre
  EXPECT_EQ(map.green(50, 30), 128);
  EXPECT_EQ(map.red(0, 0), 128);  // the corner pixel lies outside
  EXPECT_EQ(map.green(0, 0), 128);
  // The right edge bends the other way; the top edge bends down.
  EXPECT_LT(map.red(99, 30), 128);
  EXPECT_GT(map.green(50, 0), 128);
  int checked = 0;
  for (std::uint32_t y = 0; y < 60; ++y) {
    for (std::uint32_t x = 0; x < 100; ++x) {
      const std::uint32_t p = map.px[y * 100 + x];
      EXPECT_EQ(p & 0xFF, 128u);
      EXPECT_EQ(p >> 24, 255u);
      if (inside_distance(x + 0.5, y + 0.5, 100, 60, 10) >= 12) {
        ++checked;
        EXPECT_EQ(map.red(x, y), 128) << x << "," << y;
        EXPECT_EQ(map.green(x, y), 128) << x << "," << y;
      }
    }
  }
  EXPECT_GT(checked, 1000);
}

TEST(GlassLensMap, CacheSharesRoundedKeysAndEvictsTheLeastRecent) {
  Effects fx;
  const LensMap& a = refraction_map(fx, 1, 80, 40, 10.2f, 12);
  const LensMap& b = refraction_map(fx, 2, 80, 40, 9.6f, 12.4f);
  EXPECT_EQ(&a, &b);
  EXPECT_EQ(fx.lens_cache.size(), 1u);
  EXPECT_EQ(a.last_use, 2u);
  refraction_map(fx, 3, 80, 40, 10.5f, 12);  // 10.5 rounds to 11: another map
  EXPECT_EQ(fx.lens_cache.size(), 2u);

  Effects many;
  for (std::uint32_t i = 0; i < 49; ++i) refraction_map(many, 10 + i, 20 + i, 20, 4, 4);
  EXPECT_EQ(many.lens_cache.size(), 49u);
  refraction_map(many, 100, 20, 20, 4, 4);  // the first map, used again
  refraction_map(many, 101, 200, 20, 4, 4);  // new while 49 are held: the least recent goes
  EXPECT_EQ(many.lens_cache.size(), 49u);
  const std::size_t before = many.lens_cache.size();
  refraction_map(many, 102, 20, 20, 4, 4);  // still cached
  refraction_map(many, 103, 21, 20, 4, 4);  // was the least recent: made again
  EXPECT_EQ(many.lens_cache.size(), before);
  // Unused for 600 frames: released at the end of a frame.
  many.end_frame(101 + 599);
  EXPECT_FALSE(many.lens_cache.empty());
  many.end_frame(103 + 600);
  EXPECT_TRUE(many.lens_cache.empty());
}

TEST(GlassGrade, IdentityAtSaturationAndBrightnessOne) {
  float m[9];
  grade_matrix(m, 1, 1);
  Pixels img;
  img.resize(64, 4);
  std::mt19937 rng(7);
  for (auto& p : img.px) {
    std::uint32_t a = rng() % 256;
    auto c = [&] { return a ? rng() % (a + 1) : 0; };
    p = a << 24 | c() << 16 | c() << 8 | c();
  }
  Pixels copy = img;
  apply_grade(img, m);
  EXPECT_EQ(img.px, copy.px);
  // Saturation 0 makes grey; brightness scales; never above alpha.
  grade_matrix(m, 0, 1);
  Pixels one;
  one.resize(1, 1);
  one.px[0] = 0xFFFF0000u;  // opaque red
  apply_grade(one, m);
  EXPECT_EQ(red(one.px[0]), blue(one.px[0]));
  grade_matrix(m, 1, 3);
  one.px[0] = 0x80808080u;
  apply_grade(one, m);
  EXPECT_EQ(one.px[0], 0x80808080u);
}

TEST(GlassPanel, SamplingRules) {
  Fixture f;
  // A 0.5-wide panel draws nothing at all.
  f.next_frame();
  draw_panel(f.g, f.scene, f.fx, {10, 10, 0.5f, 40}, popup());
  EXPECT_TRUE(f.g.calls.empty());
  EXPECT_EQ(f.fx.glass_used, 0u);
  // Outside the window: nothing sampled, the tint, sheen and strokes still drawn.
  draw_panel(f.g, f.scene, f.fx, {500, 500, 60, 40}, popup());
  EXPECT_EQ(f.fx.glass_used, 0u);
  ASSERT_GE(f.g.calls.size(), 1u);
  EXPECT_EQ(f.g.calls[0].kind, gfx::CallKind::FillRect);
  EXPECT_EQ(f.g.calls[0].rect, (Rect{500, 500, 60, 40}));
  EXPECT_EQ(f.g.calls.size(), 5u);  // tint, sheen, hairline, rim, top light
  // Refraction 12 on a 4 x 40 panel: none (no lens map made); on 40 x 40 one.
  draw_panel(f.g, f.scene, f.fx, {20, 20, 4, 40}, popup());
  EXPECT_EQ(f.fx.glass_used, 1u);
  EXPECT_TRUE(f.fx.lens_cache.empty());
  draw_panel(f.g, f.scene, f.fx, {20, 20, 40, 40}, popup());
  EXPECT_EQ(f.fx.lens_cache.size(), 1u);
  // Refraction 0: no map either.
  GlassStyle flat = popup();
  flat.refraction = 0;
  draw_panel(f.g, f.scene, f.fx, {60, 20, 50, 50}, flat);
  EXPECT_EQ(f.fx.lens_cache.size(), 1u);
}

TEST(GlassPanel, BlursAndGradesTheBackdrop) {
  Fixture f(200, 120);
  // Left half red, right half blue; a panel across the boundary with a clear tint.
  cairo_set_source_rgb(f.cr, 1, 0, 0);
  cairo_rectangle(f.cr, 0, 0, 100, 120);
  cairo_fill(f.cr);
  cairo_set_source_rgb(f.cr, 0, 0, 1);
  cairo_rectangle(f.cr, 100, 0, 100, 120);
  cairo_fill(f.cr);
  GlassStyle s;
  s.radius = 8;
  s.blur = 6;
  s.saturation = 1;
  s.brightness = 1;
  f.next_frame();
  draw_panel(f.g, f.scene, f.fx, {60, 30, 80, 60}, s);
  const std::uint32_t mid = f.pixel(100, 60);
  EXPECT_GT(red(mid), 60);  // the boundary is blurred into purple
  EXPECT_GT(blue(mid), 60);
  EXPECT_EQ(f.pixel(30, 60), 0xFFFF0000u);  // outside the panel untouched
  EXPECT_EQ(f.pixel(65, 35), 0xFFFF0000u);  // far from the boundary: still red
  // Brightness 0.5 darkens what lies under the panel.
  s.brightness = 0.5f;
  f.fill(1, 0, 0, 1);
  f.next_frame();
  draw_panel(f.g, f.scene, f.fx, {60, 30, 80, 60}, s);
  EXPECT_NEAR(red(f.pixel(100, 60)), 128, 2);
  // At 2x the panel covers twice the pixels.
  Fixture d(400, 240, 192);
  d.fill(0, 0, 1, 1);
  d.next_frame();
  draw_panel(d.g, d.scene, d.fx, {60, 30, 80, 60}, s);
  EXPECT_NEAR(blue(d.pixel(200, 175)), 128, 2);
  EXPECT_NEAR(blue(d.pixel(277, 100)), 128, 2);
  EXPECT_EQ(d.pixel(283, 100), 0xFF0000FFu);
}

TEST(GlassPanel, ReuseShowsThePreviousBackdrop) {
  for (std::uint8_t reuse : {0, 1}) {
    Fixture f;
    GlassStyle s = popup();
    s.reuse = reuse;
    s.tint = {0, 0, 0, 0};
    s.saturation = 1;
    s.brightness = 1;
    f.fill(1, 0, 0, 1);
    f.next_frame();
    draw_panel(f.g, f.scene, f.fx, {40, 20, 100, 80}, s);
    f.fill(0, 0, 1, 1);  // the content behind changes
    f.next_frame();
    draw_panel(f.g, f.scene, f.fx, {40, 20, 100, 80}, s);
    const std::uint32_t p = f.pixel(90, 60);
    if (reuse) {
      EXPECT_GT(red(p), 200) << "reuse draws the first frame's backdrop";
      EXPECT_LT(blue(p), 50);
    } else {
      EXPECT_LT(red(p), 50);
      EXPECT_GT(blue(p), 200);
    }
  }
}

TEST(GlassShadow, FloodAlphaOpacityAndPools) {
  Fixture f;
  f.fill(0, 0, 0, 0);
  f.next_frame();
  draw_shadow(f.g, f.scene, f.fx, {40, 20, 100, 80}, {0, 0, 0, 0.002f}, 20);
  EXPECT_EQ(f.fx.shadows_used, 0u);
  EXPECT_EQ(f.pixel(90, 60), 0u);
  draw_shadow(f.g, f.scene, f.fx, {40, 20, 100, 80}, {1, 1, 1, 0.8f}, 6);
  const std::uint32_t full = f.pixel(90, 60);
  EXPECT_NEAR(alpha(full), 204, 2);  // 0.8 x 255
  EXPECT_NEAR(red(full), 204, 2);    // premultiplied
  EXPECT_EQ(f.pixel(5, 5), 0u);      // far outside: nothing
  EXPECT_GT(alpha(f.pixel(40, 60)), 60);  // soft edge
  EXPECT_LT(alpha(f.pixel(40, 60)), 160);
  f.fill(0, 0, 0, 0);
  f.g.push_opacity(0.5f);
  draw_shadow(f.g, f.scene, f.fx, {40, 20, 100, 80}, {1, 1, 1, 0.8f}, 6);
  const std::uint32_t half = f.pixel(90, 60);
  EXPECT_NEAR(alpha(half), alpha(full) / 2.0, 1.5);
  EXPECT_NEAR(red(half), red(full) / 2.0, 1.5);
  EXPECT_EQ(f.fx.shadows_used, 2u);
  // A large blur (worked at a quarter of the resolution) still covers its rectangle.
  f.fill(0, 0, 0, 0);
  f.g.pop_opacity();
  draw_shadow(f.g, f.scene, f.fx, {40, 20, 100, 80}, {0, 0, 0, 0.7f}, 50);
  EXPECT_GT(alpha(f.pixel(90, 60)), 100);
  EXPECT_GT(alpha(f.pixel(90, 110)), 0);

  // A DPI change empties the glass pool and lens maps and keeps the shadow pool.
  draw_panel(f.g, f.scene, f.fx, {20, 20, 60, 40}, popup());
  EXPECT_EQ(f.fx.glass_pool.size(), 1u);
  EXPECT_EQ(f.fx.lens_cache.size(), 1u);
  const std::size_t shadows = f.fx.shadow_pool.size();
  f.fx.set_dpi(144);
  EXPECT_TRUE(f.fx.glass_pool.empty());
  EXPECT_TRUE(f.fx.lens_cache.empty());
  EXPECT_EQ(f.fx.shadow_pool.size(), shadows);
  f.fx.set_dpi(144);  // the same DPI again changes nothing
  EXPECT_EQ(f.fx.shadow_pool.size(), shadows);
}

TEST(GlassShadow, FloodsFarLargerThanTheSceneStillDraw) {
  // A flood 200 000 pixels wide, with a small blur and with one wider than 32 767 pixels: the
  // middle of the scene is covered either way, worked on a bounded number of pixels.
  for (float blur : {20.0f, 70'000.0f}) {
    SCOPED_TRACE(blur);
    Fixture f;
    f.fill(0, 0, 0, 0);
    f.next_frame();
    draw_shadow(f.g, f.scene, f.fx, {-100'000, -100'000, 200'000, 200'000}, {0, 0, 0, 0.7f}, blur);
    ASSERT_EQ(f.fx.shadows_used, 1u);
    EXPECT_LE(f.fx.shadow_pool[0]->px.w, 4096);
    EXPECT_LE(f.fx.shadow_pool[0]->px.h, 4096);
    EXPECT_NEAR(alpha(f.pixel(100, 60)), 178, 4);
    EXPECT_NEAR(alpha(f.pixel(0, 0)), 178, 4);
  }
  // Far away from the scene: nothing drawn, nothing worked on.
  Fixture f;
  f.fill(0, 0, 0, 0);
  f.next_frame();
  draw_shadow(f.g, f.scene, f.fx, {90'000, 90'000, 100, 100}, {0, 0, 0, 0.7f}, 20);
  EXPECT_EQ(f.pixel(199, 119), 0u);
}

TEST(GlassBlur, ThreeBoxBlursStayWithinOneLevelOfAGaussian) {
  // A test pattern: a checkerboard of 16-pixel squares (black and white) beside a grey ramp, at
  // the blurs the glass and the shadows use (scene pixels, after the quarter-resolution step).
  // Compared away from the borders, where both repeat their edge pixels differently.
  const int W = 320, H = 240;
  Pixels img;
  img.resize(W, H);
  std::vector<double> level(static_cast<std::size_t>(W) * H);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      const int v = x < 200 ? (((x / 16) + (y / 16)) % 2) * 255 : (x - 200) * 2;
      level[static_cast<std::size_t>(y) * W + x] = v;
      const auto u = static_cast<std::uint32_t>(v);
      img.px[static_cast<std::size_t>(y) * W + x] = 0xFF000000u | u << 16 | u << 8 | u;
    }
  for (double sigma : {6.0, 6.25, 12.0, 24.0}) {
    Pixels box = img;
    gfx::BlurScratch scratch;
    gfx::box_blur3(box, sigma, scratch);
    const int R = static_cast<int>(std::ceil(4 * sigma));
    std::vector<double> kernel(2 * R + 1);
    double sum = 0;
    for (int i = -R; i <= R; ++i) sum += kernel[i + R] = std::exp(-i * i / (2 * sigma * sigma));
    for (double& k : kernel) k /= sum;
    std::vector<double> tmp(level.size()), exact(level.size());
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        double acc = 0;
        for (int i = -R; i <= R; ++i) acc += kernel[i + R] * level[y * W + std::clamp(x + i, 0, W - 1)];
        tmp[y * W + x] = acc;
      }
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        double acc = 0;
        for (int i = -R; i <= R; ++i) acc += kernel[i + R] * tmp[std::clamp(y + i, 0, H - 1) * W + x];
        exact[y * W + x] = acc;
      }
    const int margin = static_cast<int>(3 * sigma);
    double err = 0;
    int n = 0;
    for (int y = margin; y < H - margin; ++y)
      for (int x = margin; x < W - margin; ++x) {
        const double d = (box.px[static_cast<std::size_t>(y) * W + x] & 255) - exact[static_cast<std::size_t>(y) * W + x];
        err += d * d;
        ++n;
      }
    EXPECT_LE(std::sqrt(err / n), 1.0) << "sigma " << sigma;
  }
}

}  // namespace
}  // namespace qelt::ui::glass
