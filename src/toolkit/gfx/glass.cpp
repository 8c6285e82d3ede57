/*
 * Draws frosted-glass panels and blurred shadows onto a cairo scene image. draw_panel copies the
 * scene region behind a panel, shrinks and box-blurs it, bends it near the edge with a cached lens
 * map, grades its colour, then paints it inside the rounded panel and draws tint and rim overlays
 * through Gfx. draw_shadow rasterises the rectangle's coverage at reduced resolution, blurs it and
 * paints it scaled up. Effects hands out pool slots in call order each frame, so the n-th panel or
 * shadow reuses the n-th slot's buffers and cache keys. begin_frame must run before drawing and
 * end_frame after it.
 */
#include "toolkit/gfx/glass.h"

#include <cairo.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "base/siphash.h"
#include "toolkit/gfx/cairo/cairo_path.h"

namespace qelt::ui::glass {

namespace {

constexpr float kQuarterFrom = 8;            // blur (scene pixels) from which the backdrop is worked at 1/4
constexpr std::size_t kMaxLensMaps = 48;     // a new map while more are held evicts the least recent
constexpr std::uint64_t kLensUnused = 600;   // frames after which an unused map is released
// Panels whose lens map would exceed this many pixels are drawn without refraction.
constexpr std::size_t kMaxLensPixels = 5'999'999;
constexpr int kMaxShadowSide = 4096;                // small pixels a shadow's blur works on, per side
constexpr std::size_t kMaxShadowFull = 16'777'216;  // scene pixels of an enlarged shadow kept
// The largest reduction factor draw_shadow tries before giving up on a shadow.
constexpr int kMaxShadowFactor = 1 << 20;

// Rounds to the nearest whole pixel, halves away from zero; negative values give 0.
std::uint32_t whole_pixels(float v) {
  // The negated test also sends NaN to 0.
  if (!(v > 0)) return 0;
  return static_cast<std::uint32_t>(std::lround(v));
}

// The inputs are whole pixels, so radii that round to the same value share one map.
std::uint64_t lens_key(std::uint32_t w, std::uint32_t h, std::uint32_t radius, std::uint32_t rim) {
  siphash::Hasher13 hash;
  for (std::uint32_t v : {w, h, radius, rim}) hash.write_u64(v);
  return hash.finish();
}

// The f x f box average of the scene pixels (x0, y0, w, h), all inside the scene, into out.
void shrink_from_scene(const std::uint8_t* data, int stride, int x0, int y0, int w, int h, int f, Pixels& out,
                       std::vector<std::uint16_t>& acc) {
  // The output size rounds up. In a ragged last block the min() calls repeat the last row or
  // column. With w = 10 and f = 4 there are 3 output columns, and the last one averages source
  // columns 8, 9, 9, 9.
  out.resize((w + f - 1) / f, (h + f - 1) / f);
  if (f == 1) {
    for (int y = 0; y < h; ++y)
      std::memcpy(out.row(y), data + static_cast<std::size_t>(y0 + y) * stride + static_cast<std::size_t>(x0) * 4,
                  static_cast<std::size_t>(w) * 4);
    return;
  }
  const std::size_t row_bytes = static_cast<std::size_t>(w) * 4;
  // acc holds one sum per byte of a row across f source rows. With f = 4 a sum is at most 1020,
  // which fits 16 bits.
  acc.resize(row_bytes);
  for (int oy = 0; oy < out.h; ++oy) {
    std::fill(acc.begin(), acc.end(), 0);
    for (int k = 0; k < f; ++k) {
      const std::uint8_t* r = data + static_cast<std::size_t>(y0 + std::min(oy * f + k, h - 1)) * stride +
                              static_cast<std::size_t>(x0) * 4;
      for (std::size_t j = 0; j < row_bytes; ++j) acc[j] = static_cast<std::uint16_t>(acc[j] + r[j]);
    }
    auto* o = reinterpret_cast<std::uint8_t*>(out.row(oy));
    const unsigned n = static_cast<unsigned>(f * f);
    for (int ox = 0; ox < out.w; ++ox) {
      for (int c = 0; c < 4; ++c) {
        unsigned s = 0;
        for (int i = 0; i < f; ++i) s += acc[static_cast<std::size_t>(std::min(ox * f + i, w - 1)) * 4 + c];
        // Adding n / 2 rounds the average to nearest instead of down.
        o[ox * 4 + c] = static_cast<std::uint8_t>((s + n / 2) / n);
      }
    }
  }
}

// Bilinear sample of premultiplied pixels at (sx, sy) in 1/256 pixel, clamped to the image.
inline std::uint32_t sample(const Pixels& src, int sx, int sy) {
  // Clamping keeps both corners inside the image, so reads past the edge repeat the border pixel.
  sx = std::clamp(sx, 0, (src.w - 1) * 256);
  sy = std::clamp(sy, 0, (src.h - 1) * 256);
  const int x0 = sx >> 8, y0 = sy >> 8;
  const int x1 = std::min(x0 + 1, src.w - 1), y1 = std::min(y0 + 1, src.h - 1);
  const std::uint32_t tx = static_cast<std::uint32_t>(sx & 255), ty = static_cast<std::uint32_t>(sy & 255);
  auto lerp = [](std::uint32_t a, std::uint32_t b, std::uint32_t t) {
    // Red and blue, sitting 16 bits apart, are blended in one multiply. The weights sum to 256, so
    // each 8-bit product stays below its neighbour's bits. With t = 128 the result is the mean of
    // a and b.
    const std::uint32_t rb = ((((a & 0xff00ff) * (256 - t) + (b & 0xff00ff) * t) >> 8) & 0xff00ff);
    // Alpha and green are first shifted down, and after weighting they land back in bits 8 to 15
    // and 24 to 31. The mask keeps them there without a second shift.
    const std::uint32_t ag = ((((a >> 8) & 0xff00ff) * (256 - t) + ((b >> 8) & 0xff00ff) * t) & 0xff00ff00);
    return rb | ag;
  };
  const std::uint32_t* r0 = src.row(y0);
  const std::uint32_t* r1 = src.row(y1);
  // Interpolates horizontally along both rows, then vertically between the two results.
  return lerp(lerp(r0[x0], r0[x1], tx), lerp(r1[x0], r1[x1], tx), ty);
}

// A cairo surface over the slot's pixels, made again only when the buffer moved or changed size.
cairo_surface_t* wrap(cairo_surface_t*& image, Pixels& px) {
  // The surface does not own the pixels. When the vector reallocates or is resized, the old
  // surface would point at freed memory, so it is dropped.
  if (image && (cairo_image_surface_get_data(image) != reinterpret_cast<unsigned char*>(px.px.data()) ||
                cairo_image_surface_get_width(image) != px.w || cairo_image_surface_get_height(image) != px.h)) {
    cairo_surface_destroy(image);
    image = nullptr;
  }
  if (!image) {
    image = cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(px.px.data()), CAIRO_FORMAT_ARGB32,
                                                px.w, px.h, px.w * 4);
    // On failure the slot holds null, and callers skip drawing.
    if (cairo_surface_status(image) != CAIRO_STATUS_SUCCESS) {
      cairo_surface_destroy(image);
      image = nullptr;
    }
  }
  return image;
}

// Paints the image whose pixel (0, 0) sits at scene pixel (ox, oy), each covering f x f scene
// pixels, at the opacity, inside the rectangle (x, y, w, h) of scene pixels with corners rounded
// by r (clamped to half the shorter side). The context's clip applies; its transform does not.
void paint_back(cairo_t* cr, cairo_surface_t* image, double ox, double oy, int f, double opacity, double x, double y,
                double w, double h, double r) {
  cairo_save(cr);
  // The identity matrix makes the path and pattern use scene pixels. save and restore give the
  // caller back its matrix, path and source.
  cairo_identity_matrix(cr);
  cairo_new_path(cr);
  r = std::max(0.0, std::min({r, w / 2, h / 2}));
  if (r > 0) {
    gfx::rounded_rect(cr, x, y, w, h, r);
  } else {
    cairo_rectangle(cr, x, y, w, h);
  }
  cairo_pattern_t* pattern = cairo_pattern_create_for_surface(image);
  cairo_matrix_t m;
  cairo_matrix_init_scale(&m, 1.0 / f, 1.0 / f);
  // The pattern matrix maps scene space to image space: x goes to (x - ox) / f. With ox = 100 and
  // f = 4, scene x = 108 reads image pixel 2.
  cairo_matrix_translate(&m, -ox, -oy);
  cairo_pattern_set_matrix(pattern, &m);
  // A 1:1 image needs no filtering. Enlarged images are smoothed bilinearly.
  cairo_pattern_set_filter(pattern, f == 1 ? CAIRO_FILTER_FAST : CAIRO_FILTER_BILINEAR);
  // PAD repeats the border pixels past the image's edges instead of fading to transparent.
  cairo_pattern_set_extend(pattern, CAIRO_EXTEND_PAD);
  cairo_set_source(cr, pattern);
  // cairo_fill has no alpha, so a partial opacity is applied by clipping to the path and painting
  // with alpha.
  if (opacity >= 1) {
    cairo_fill(cr);
  } else {
    cairo_clip(cr);
    cairo_paint_with_alpha(cr, opacity);
  }
  cairo_pattern_destroy(pattern);
  cairo_new_path(cr);
  cairo_restore(cr);
}

// Whether the scene pixels (x0, y0, w, h) are those kept in `seen`.
bool same_pixels(const std::uint8_t* data, int stride, int x0, int y0, int w, int h, const Pixels& seen) {
  // A change of size counts as changed pixels.
  if (seen.w != w || seen.h != h) return false;
  const std::size_t row_bytes = static_cast<std::size_t>(w) * 4;
  for (int y = 0; y < h; ++y) {
    const std::uint8_t* row = data + static_cast<std::size_t>(y0 + y) * stride + static_cast<std::size_t>(x0) * 4;
    if (std::memcmp(row, seen.row(y), row_bytes) != 0) return false;
  }
  return true;
}

void keep_pixels(const std::uint8_t* data, int stride, int x0, int y0, int w, int h, Pixels& seen) {
  seen.resize(w, h);
  for (int y = 0; y < h; ++y)
    std::memcpy(seen.row(y), data + static_cast<std::size_t>(y0 + y) * stride + static_cast<std::size_t>(x0) * 4,
                static_cast<std::size_t>(w) * 4);
}

// Composites an image whose pixel (0, 0) sits at scene pixel (x, y), unscaled, over the scene.
// The context's clip applies; its transform does not.
void composite(cairo_t* cr, cairo_surface_t* image, int x, int y, int w, int h) {
  cairo_save(cr);
  cairo_identity_matrix(cr);
  cairo_new_path(cr);
  cairo_set_source_surface(cr, image, x, y);
  // Offsets are whole pixels at 1:1, so nearest sampling copies the pixels exactly.
  cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
  cairo_rectangle(cr, x, y, w, h);
  cairo_fill(cr);
  cairo_restore(cr);
}

gfx::GradientStop white(float position, float alpha) { return {position, 1, 1, 1, alpha}; }

// The tint, the sheen, the hairline and the rim strokes, in the current coordinates.
void draw_overlays(gfx::Gfx& g, const Rect& R, const GlassStyle& s) {
  const float r = s.radius;
  g.fill_rounded_rect(R, r, gfx::solid(s.tint));
  if (s.sheen > 0) {
    gfx::Linear sheen{{white(0.00f, 0.075f * s.sheen), white(0.14f, 0.015f * s.sheen), white(0.55f, 0),
                       white(1.00f, 0.03f * s.sheen)},
                      0, 0, 0, 1};
    g.fill_rounded_rect(R, r, sheen);
  }
  // H is inset by half a pixel on each side so the 0.5-wide hairline stays inside R. Its radius
  // shrinks by 0.5 to stay concentric with the fill.
  const Rect H{R.x + 0.5f, R.y + 0.5f, std::max(R.w - 1, 0.0f), std::max(R.h - 1, 0.0f)};
  const bool has_h = H.w > 0 && H.h > 0;
  const float hr = std::max(std::min({std::max(r - 0.5f, 0.0f), H.w / 2, H.h / 2}), 0.0f);
  if (has_h) g.stroke_rounded_rect(H, hr, 0.5f, gfx::Solid{1, 1, 1, 0.08f});
  if (s.rim > 0) {
    if (has_h) {
      gfx::Linear rim{{white(0.00f, 0.62f * s.rim), white(0.16f, 0.16f * s.rim), white(0.42f, 0.05f * s.rim),
                       white(0.62f, 0.05f * s.rim), white(0.86f, 0.14f * s.rim), white(1.00f, 0.38f * s.rim)},
                      0, 0, 1, 1};
      g.stroke_rounded_rect(H, hr, 1.0f, rim);
    }
    const Rect E{R.x + 1, R.y + 1, R.w - 2, R.h - 2};
    if (E.w > 0 && E.h > 0) {
      const float er = std::max(std::min({std::max(r - 1, 0.0f), E.w / 2, E.h / 2}), 0.0f);
      // The fade's end is min(R.h / 2, 24) divided by E's height (at least 1). For R.h = 100 that
      // is 24 / 98, about 0.245.
      gfx::Linear top{{white(0, 0.22f * s.rim), white(1, 0)}, 0, 0, 0, std::min(R.h / 2, 24.0f) / std::max(R.h - 2, 1.0f)};
      g.stroke_rounded_rect(E, er, 1.0f, top);
    }
  }
}

}  // namespace

GlassSlot::~GlassSlot() {
  // The destructor body runs before the members are destroyed, so these surfaces go before the
  // pixel buffers they point into.
  if (image) cairo_surface_destroy(image);
  if (panel_image) cairo_surface_destroy(panel_image);
}

ShadowSlot::~ShadowSlot() {
  if (image) cairo_surface_destroy(image);
  if (full_image) cairo_surface_destroy(full_image);
}

void Effects::begin_frame() {
  // Resetting the counters makes this frame's calls take the slots again from the first one, in
  // the same order.
  glass_used = 0;
  shadows_used = 0;
}

void Effects::set_dpi(float new_dpi) {
  if (new_dpi == dpi) return;
  // The first DPI set, from 0, keeps the caches. A later change drops the glass slots and lens
  // maps, because their sizes are in scene pixels. Shadow slots are kept: their key includes the
  // scaled sizes, so they rebuild on their own.
  if (dpi != 0) {
    glass_pool.clear();
    glass_used = 0;
    lens_cache.clear();
  }
  dpi = new_dpi;
}

void Effects::end_frame(std::uint64_t frame) {
  // Erases maps unused for kLensUnused frames. A map last used at frame 100 goes at frame 700.
  std::erase_if(lens_cache, [&](const auto& kv) { return frame - kv.second.last_use >= kLensUnused; });
  // Slots this frame did not use keep their working buffers, but not the finished panels and
  // enlarged shadows: those are the size of what they cover, up to the whole scene each.
  for (std::size_t i = glass_used; i < glass_pool.size(); ++i) {
    GlassSlot& slot = *glass_pool[i];
    if (slot.panel_image) cairo_surface_destroy(slot.panel_image);
    slot.panel_image = nullptr;
    slot.panel = {};
    slot.panel_key = 0;
  }
  for (std::size_t i = shadows_used; i < shadow_pool.size(); ++i) {
    ShadowSlot& slot = *shadow_pool[i];
    if (slot.full_image) cairo_surface_destroy(slot.full_image);
    slot.full_image = nullptr;
    slot.full = {};
    slot.has_full = false;
  }
}

// Mixes each channel toward a weighted grey by 1 - s, then scales by g. The weights sum to 1, so s
// = 0 makes all three outputs the same grey, and s = 1 with g = 1 gives the identity.
void grade_matrix(float m[9], float s, float g) {
  const float w[3] = {0.2126f, 0.7152f, 0.0722f};
  for (int out = 0; out < 3; ++out)
    for (int in = 0; in < 3; ++in) m[out * 3 + in] = (w[in] * (1 - s) + (in == out ? s : 0)) * g;
}

// A matrix without offsets that leaves alpha alone works on premultiplied pixels directly.
void apply_grade(Pixels& img, const float m[9]) {
  int M[9];
  // The matrix is turned into 10-bit fixed point, and the +512 below rounds to nearest.
  for (int i = 0; i < 9; ++i) M[i] = static_cast<int>(std::lround(m[i] * 1024));
  for (std::uint32_t& p : img.px) {
    const int a = static_cast<int>(p >> 24), R = (p >> 16) & 255, G = (p >> 8) & 255, B = p & 255;
    // Clamping to alpha keeps every channel at or below alpha, as premultiplied pixels require.
    const int r2 = std::clamp((M[0] * R + M[1] * G + M[2] * B + 512) >> 10, 0, a);
    const int g2 = std::clamp((M[3] * R + M[4] * G + M[5] * B + 512) >> 10, 0, a);
    const int b2 = std::clamp((M[6] * R + M[7] * G + M[8] * B + 512) >> 10, 0, a);
    p = static_cast<std::uint32_t>(a) << 24 | static_cast<std::uint32_t>(r2) << 16 |
        static_cast<std::uint32_t>(g2) << 8 | static_cast<std::uint32_t>(b2);
  }
}

// Builds or fetches a map of w x h pixels. Red and green hold the x and y shifts around 128, and
// blue is a constant 128. Only pixels within rim of the rounded edge get a shift.
const LensMap& refraction_map(Effects& fx, std::uint64_t frame, std::uint32_t w, std::uint32_t h, float radius,
                              float rim) {
  const std::uint64_t key = lens_key(w, h, whole_pixels(radius), whole_pixels(rim));
  if (auto it = fx.lens_cache.find(key); it != fx.lens_cache.end()) {
    it->second.last_use = frame;
    return it->second;
  }
  // Whether the cache is full is decided before insertion. The least recently used map is evicted
  // by a linear scan over last_use.
  const bool full = fx.lens_cache.size() > kMaxLensMaps;
  LensMap map;
  map.width = w;
  map.height = h;
  map.px.resize(static_cast<std::size_t>(w) * h);
  const double hw = w / 2.0, hh = h / 2.0, c = std::min({static_cast<double>(radius), hw, hh});
  for (std::uint32_t j = 0; j < h; ++j) {
    for (std::uint32_t i = 0; i < w; ++i) {
      const double px = i + 0.5 - hw, py = j + 0.5 - hh;
      // Signed distance to the rounded rectangle. With w = h = 100 and c = 10, pixel (0, 50) gives
      // dx = 9.5, dy = -39.5, q = 9.5 and d = -0.5, so it lies half a pixel inside the edge.
      const double dx = std::fabs(px) - (hw - c), dy = std::fabs(py) - (hh - c);
      const double qx = std::max(dx, 0.0), qy = std::max(dy, 0.0);
      const double q = std::sqrt(qx * qx + qy * qy);
      double nx, ny;
      // In the corners the normal points out from the corner circle. Along the straight sides it
      // is the axis of the nearer side.
      if (qx * qx + qy * qy > 0) {
        nx = qx / q;
        ny = qy / q;
      } else if (dx > dy) {
        nx = 1, ny = 0;
      } else {
        nx = 0, ny = 1;
      }
      const double d = std::min(std::max(dx, dy), 0.0) + q - c;
      // The signs point toward the centre, so the shift bends the backdrop inward.
      const double sx = px < 0 ? 1 : -1, sy = py < 0 ? 1 : -1;
      double red = 128, green = 128;
      if (d <= 0 && -d < rim) {
        // t runs from 0 at the band's inner side to 1 at the edge, and p = 1 - sqrt(1 - t²) rises
        // steeply near the edge. For the pixel above with rim = 10: t = 0.95, p is about 0.69, and
        // red is about 215.
        const double t = d / rim + 1;
        const double p = 1 - std::sqrt(std::max(1 - t * t, 0.0));
        red = 128 + 127 * p * sx * nx;
        green = 128 + 127 * p * sy * ny;
      }
      const auto R = static_cast<std::uint32_t>(std::clamp(red, 0.0, 255.0));
      const auto G = static_cast<std::uint32_t>(std::clamp(green, 0.0, 255.0));
      map.px[static_cast<std::size_t>(j) * w + i] = 0xFF000000u | R << 16 | G << 8 | 128u;
    }
  }
  if (full) {
    auto oldest = fx.lens_cache.begin();
    for (auto it = fx.lens_cache.begin(); it != fx.lens_cache.end(); ++it)
      if (it->second.last_use < oldest->second.last_use) oldest = it;
    fx.lens_cache.erase(oldest);
  }
  map.last_use = frame;
  // The returned reference lives in the cache. draw_panel also hashes its address to notice when
  // the map changes.
  return fx.lens_cache.insert_or_assign(key, std::move(map)).first->second;
}

void draw_panel(gfx::Gfx& g, const Scene& scene, Effects& fx, const Rect& R, const GlassStyle& s) {
  // Panels under one DIP are not drawn at all, not even their overlays.
  if (R.w < 1 || R.h < 1) return;
  const gfx::Transform T = g.transform();
  const float k = T.scale, o = g.opacity();
  // Scene pixels per DIP. At 144 dpi, v = 1.5.
  const double v = scene.dpi / 96.0;
  // The panel in DIPs of the window, then in scene pixels.
  const float Px = T.dx + k * R.x, Py = T.dy + k * R.y, Sw = k * R.w, Sh = k * R.h;
  // A margin, in scene pixels, that lets the blur and the refraction read content from beyond the
  // panel. With k = 1, blur = 10, refraction = 0 and v = 1.5, m = (30 + 2) * 1.5 = 48.
  const double m = (3.0 * k * s.blur + k * s.refraction + 2) * v;
  const double left = std::max(std::floor(Px * v - m), 0.0);
  const double top = std::max(std::floor(Py * v - m), 0.0);
  const double right = std::min(std::ceil((Px + Sw) * v + m), static_cast<double>(scene.width));
  const double bottom = std::min(std::ceil((Py + Sh) * v + m), static_cast<double>(scene.height));

  if (right > left && bottom > top && scene.surface && scene.cr) {
    // Slots are matched to calls by order, so a panel keeps its slot while the order of drawing
    // stays the same.
    if (fx.glass_used == fx.glass_pool.size()) fx.glass_pool.push_back(std::make_unique<GlassSlot>());
    GlassSlot& slot = *fx.glass_pool[fx.glass_used++];

    // The key covers the panel's geometry and style, not the scene's pixels. Each float is hashed
    // by its bits.
    siphash::Hasher13 hash;
    for (float f : {static_cast<float>(left), static_cast<float>(top), static_cast<float>(right),
                    static_cast<float>(bottom), Px, Py, Sw, Sh, k * s.radius, s.blur, s.refraction, s.saturation,
                    s.brightness, scene.dpi, static_cast<float>(scene.width), static_cast<float>(scene.height)}) {
      const std::uint32_t bits = std::bit_cast<std::uint32_t>(f);
      hash.write(&bits, 4);
    }
    const std::uint64_t key = hash.finish();

    const int x0 = static_cast<int>(left), y0 = static_cast<int>(top);
    const int rw = static_cast<int>(right - left), rh = static_cast<int>(bottom - top);
    cairo_surface_flush(scene.surface);
    const std::uint8_t* data = cairo_image_surface_get_data(scene.surface);
    const int stride = cairo_image_surface_get_stride(scene.surface);
    // With `reuse` the last backdrop stands without sampling; otherwise the sample region is read
    // and the backdrop made again only when its pixels changed (the same pixels give the same
    // backdrop).
    bool ready = s.reuse && slot.has_output && slot.key == key;
    // made_for is set even without reuse, so an unchanged region is detected here by comparing
    // pixels.
    if (!ready && slot.has_output && slot.made_for == key) ready = same_pixels(data, stride, x0, y0, rw, rh, slot.seen);
    if (!ready) {
      const double sigma = std::max(k * s.blur, 0.0f) * v;
      // Blurs from kQuarterFrom scene pixels upward are worked at quarter resolution.
      const int f = sigma >= kQuarterFrom ? 4 : 1;
      // Saves the region as `seen` for the next frame's comparison, then shrinks that copy, whose
      // stride is rw * 4.
      keep_pixels(data, stride, x0, y0, rw, rh, slot.seen);
      shrink_from_scene(reinterpret_cast<const std::uint8_t*>(slot.seen.px.data()), rw * 4, 0, 0, rw, rh, f, slot.small,
                        slot.scratch.acc16);
      // The blur's sigma is divided by f because it is worked in small pixels.
      gfx::box_blur3(slot.small, sigma / f, slot.scratch);
      // The output grid: the small pixels that cover the panel.
      const double pxl = Px * v, pyt = Py * v, pw = Sw * v, ph = Sh * v;
      // Small-pixel columns ci to ce cover the panel. With left = 52, pxl = 100, pw = 200 and f =
      // 4: ci = 12 and ce = 62, which is 50 columns.
      const int ci = static_cast<int>(std::floor((pxl - left) / f));
      const int cj = static_cast<int>(std::floor((pyt - top) / f));
      const int ce = static_cast<int>(std::ceil((pxl + pw - left) / f));
      const int cb = static_cast<int>(std::ceil((pyt + ph - top) / f));
      slot.out.resize(std::max(ce - ci, 1), std::max(cb - cj, 1));
      // The scene pixel where out's pixel (0, 0) sits. paint_back maps it back to this spot.
      slot.origin_x = left + static_cast<double>(ci) * f;
      slot.origin_y = top + static_cast<double>(cj) * f;
      slot.factor = f;

      // Refraction: the lens map bends the backdrop toward the centre near the edge.
      const LensMap* lens = nullptr;
      double scale = 0;
      const long mw = std::lround(pw), mh = std::lround(ph);
      if (s.refraction > 0 && mw > 4 && mh >= 5 && static_cast<std::size_t>(mw) * mh <= kMaxLensPixels) {
        // The rim is capped at half the map's shorter side.
        const float rim = std::min(static_cast<float>(k * s.refraction * v), std::min(mw, mh) / 2.0f);
        lens = &refraction_map(fx, scene.frame, static_cast<std::uint32_t>(mw), static_cast<std::uint32_t>(mh),
                               static_cast<float>(k * s.radius * v), rim);
        // A map value of 1 to 255 gives a shift of ±0.5 * scale, which is at most 0.8 * k *
        // refraction * v scene pixels.
        scale = 1.6 * k * s.refraction * v;
      }
      const int ow = slot.out.w, oh = slot.out.h;
      if (lens) {
        // The shift of each out pixel, computed again only when the geometry changed.
        siphash::Hasher13 lens_hash;
        for (double d : {static_cast<double>(mw), static_cast<double>(mh), static_cast<double>(ci),
                         static_cast<double>(cj), left, top, pxl, pyt, static_cast<double>(f), scale,
                         static_cast<double>(ow), static_cast<double>(oh)})
          lens_hash.write_u64(std::bit_cast<std::uint64_t>(d));
        // The map's address is hashed in as well, so an evicted and rebuilt map forces new shifts.
        lens_hash.write_u64(reinterpret_cast<std::uintptr_t>(lens));
        const std::uint64_t shifts_key = lens_hash.finish();
        if (slot.shifts_key != shifts_key || slot.shifts.size() != static_cast<std::size_t>(ow) * oh * 2) {
          slot.shifts.assign(static_cast<std::size_t>(ow) * oh * 2, 0);
          const double to_small = 256.0 / f;
          for (int j = 0; j < oh; ++j) {
            // The map row under the centre of out row j, measured from the panel's top. Rows and
            // columns outside the map keep a shift of 0.
            const long my = static_cast<long>(std::floor(top + (cj + j + 0.5) * f - pyt));
            if (my < 0 || my >= mh) continue;
            for (int i = 0; i < ow; ++i) {
              const long mx = static_cast<long>(std::floor(left + (ci + i + 0.5) * f - pxl));
              if (mx < 0 || mx >= mw) continue;
              const std::uint32_t p = lens->px[static_cast<std::size_t>(my) * lens->width + mx];
              std::int32_t* sh = &slot.shifts[(static_cast<std::size_t>(j) * ow + i) * 2];
              // Shifts are stored in 1/256 of a small pixel, the unit sample() takes, hence
              // to_small = 256 / f.
              sh[0] = static_cast<std::int32_t>(std::lround(scale * (((p >> 16) & 255) / 255.0 - 0.5) * to_small));
              sh[1] = static_cast<std::int32_t>(std::lround(scale * (((p >> 8) & 255) / 255.0 - 0.5) * to_small));
            }
          }
          slot.shifts_key = shifts_key;
        }
      }
      const Pixels& small = slot.small;
      for (int j = 0; j < oh; ++j) {
        std::uint32_t* dst = slot.out.row(j);
        const int sy = cj + j;
        // Rows and columns beyond the small image repeat its edge.
        const std::uint32_t* src = small.row(std::clamp(sy, 0, small.h - 1));
        const std::int32_t* sh = lens ? &slot.shifts[static_cast<std::size_t>(j) * ow * 2] : nullptr;
        for (int i = 0; i < ow; ++i) {
          const int sx = ci + i;
          // A zero shift copies the pixel directly. Only shifted pixels pay for the bilinear
          // sample.
          if (sh && (sh[2 * i] | sh[2 * i + 1])) {
            dst[i] = sample(small, sx * 256 + sh[2 * i], sy * 256 + sh[2 * i + 1]);
          } else {
            dst[i] = src[std::clamp(sx, 0, small.w - 1)];
          }
        }
      }
      float mat[9];
      grade_matrix(mat, s.saturation, s.brightness);
      apply_grade(slot.out, mat);
      // key is stored only when reuse is asked for, so the reuse test at the top matches only
      // backdrops made under reuse.
      slot.key = s.reuse ? key : 0;
      slot.made_for = key;
      slot.has_output = true;
      // A new backdrop invalidates any finished panel made from the old one.
      slot.panel_key = 0;
      // The pixels were written behind cairo's back. If out moved or changed size, wrap below
      // makes a new surface anyway.
      if (slot.image) cairo_surface_mark_dirty(slot.image);
    }

    cairo_surface_t* image = wrap(slot.image, slot.out);
    // The corner radius, clamped to half the shorter side, in scene pixels.
    const double radius = std::max(std::min({k * s.radius, Sw / 2, Sh / 2}), 0.0f) * v;
    // The finished panel: the same backdrop and the same overlays at the same place give the
    // same pixels, composited in one step.
    siphash::Hasher13 panel_hash;
    panel_hash.write_u64(key);
    for (float f : {k, o, R.x, R.y, R.w, R.h, s.radius, s.tint[0], s.tint[1], s.tint[2], s.tint[3], s.sheen, s.rim}) {
      const std::uint32_t bits = std::bit_cast<std::uint32_t>(f);
      panel_hash.write(&bits, 4);
    }
    const std::uint64_t panel_key = panel_hash.finish() | 1;  // never 0
    // The panel's own box in scene pixels, clamped to the scene. A finished panel covers exactly
    // this box.
    const int bx0 = static_cast<int>(std::max(std::floor(Px * v), 0.0));
    const int by0 = static_cast<int>(std::max(std::floor(Py * v), 0.0));
    const int bx1 = static_cast<int>(std::min(std::ceil((Px + Sw) * v), static_cast<double>(scene.width)));
    const int by1 = static_cast<int>(std::min(std::ceil((Py + Sh) * v), static_cast<double>(scene.height)));
    // A finished panel is used only when the backdrop was not rebuilt this frame and the target
    // pointer exists, so the overlays can be redirected into it.
    const bool cacheable = image && ready && scene.target && *scene.target && bx1 > bx0 && by1 > by0;
    if (cacheable && slot.panel_key == panel_key && slot.panel_image) {
      composite(scene.cr, slot.panel_image, slot.panel_x, slot.panel_y, slot.panel.w, slot.panel.h);
      return;
    }
    // A finished panel is built only when the same panel_key was drawn directly the frame before
    // (see last_drawn below). A panel that changes every frame never pays for the extra surface.
    if (cacheable && slot.last_drawn == panel_key) {
      slot.panel.resize(bx1 - bx0, by1 - by0);
      if (cairo_surface_t* panel = wrap(slot.panel_image, slot.panel)) {
        cairo_surface_flush(panel);
        // Flushing before and marking dirty after keeps cairo's view in step with the direct clear
        // to transparent.
        std::fill(slot.panel.px.begin(), slot.panel.px.end(), 0u);
        cairo_surface_mark_dirty(panel);
        cairo_t* cr = cairo_create(panel);
        paint_back(cr, image, slot.origin_x - bx0, slot.origin_y - by0, slot.factor, o, Px * v - bx0, Py * v - by0,
                   Sw * v, Sh * v, radius);
        cairo_matrix_t m;
        // The target's matrix shifted by the box origin, so the overlays that g draws land at the
        // right place inside the panel.
        cairo_get_matrix(*scene.target, &m);
        m.x0 -= bx0;
        m.y0 -= by0;
        cairo_set_matrix(cr, &m);
        // Swapping the target pointer makes g's drawing go into cr. The second swap restores the
        // scene's context before cr is destroyed.
        std::swap(*scene.target, cr);  // the overlays go into the panel
        draw_overlays(g, R, s);
        std::swap(*scene.target, cr);
        const bool ok = cairo_status(cr) == CAIRO_STATUS_SUCCESS;
        cairo_destroy(cr);
        cairo_surface_flush(panel);
        // If the panel surface failed, nothing is recorded and drawing falls through to the direct
        // path below.
        if (ok) {
          slot.panel_key = panel_key;
          slot.panel_x = bx0;
          slot.panel_y = by0;
          composite(scene.cr, panel, bx0, by0, slot.panel.w, slot.panel.h);
          return;
        }
      }
    }
    slot.last_drawn = panel_key;
    // Direct path: the backdrop is painted at the current opacity, and the overlays follow through
    // g.
    if (image) paint_back(scene.cr, image, slot.origin_x, slot.origin_y, slot.factor, o, Px * v, Py * v, Sw * v, Sh * v, radius);
  }
  draw_overlays(g, R, s);
}

void draw_shadow(gfx::Gfx& g, const Scene& scene, Effects& fx, const Rect& rect, const Color& color, float blur) {
  // Nearly transparent colours, empty or NaN sizes, and a missing context draw nothing and take no
  // slot.
  if (color[3] <= 0.003f || !(rect.w > 0) || !(rect.h > 0) || !scene.cr) return;
  const gfx::Transform T = g.transform();
  const double v = scene.dpi / 96.0, o = g.opacity();
  const double x0 = (T.dx + T.scale * rect.x) * v, y0 = (T.dy + T.scale * rect.y) * v;
  const double w = T.scale * rect.w * v, h = T.scale * rect.h * v;
  // sigma is half the blur, in scene pixels.
  const double sigma = std::max(0.0, blur * 0.5 * T.scale * v);
  if (!std::isfinite(x0) || !std::isfinite(y0) || !std::isfinite(w) || !std::isfinite(h) || !std::isfinite(sigma)) return;
  if (fx.shadows_used == fx.shadow_pool.size()) fx.shadow_pool.push_back(std::make_unique<ShadowSlot>());
  ShadowSlot& slot = *fx.shadow_pool[fx.shadows_used++];

  // The blur is worked at 1/f of the scene's resolution: 1 for small blurs, 4 from kQuarterFrom,
  // and coarser while the part of the flood that can reach the scene would not fit kMaxShadowSide
  // small pixels (a blur that wide is smooth at any resolution).
  int f = sigma >= kQuarterFrom ? 4 : 1;
  double ox = 0, oy = 0;
  int sw = 0, sh = 0;
  for (;; f *= 2) {
    if (f > kMaxShadowFactor) return;  // a blur millions of pixels wide: no flood shows
    const std::array<int, 3> radii = gfx::box_radii(sigma / f);
    // How far the three box passes spread, in small pixels, plus one.
    const int pad = radii[0] + radii[1] + radii[2] + 1;  // small pixels the blur spreads over
    // The small pixels from the flood's padded left (top) edge, cut to those within the blur's
    // reach of the scene: nothing beyond can show.
    auto span = [&](double start, double size, double limit, double& origin, int& count) {
      // first is the flood's left edge, floored and padded, in scene pixels, and n counts the
      // small pixels up to its padded right edge. lo and hi keep those within reach of 0 to limit.
      // With start = 100, size = 50, pad = 10, f = 1 and limit = 800: first = 90, n = 70, lo = 0
      // and hi = 70, so the origin is 90 and the count is 70.
      const double first = std::floor(start) - static_cast<double>(pad) * f;
      const double n = std::ceil((start + size - first) / f) + pad;
      const double reach = static_cast<double>(pad + 1) * f;
      const double lo = std::max(0.0, std::floor((-reach - first) / f));
      const double hi = std::min(n, std::ceil((limit + reach - first) / f));
      origin = first + lo * f;
      // Capped before the int cast. Any count over kMaxShadowSide doubles f again.
      count = hi > lo ? static_cast<int>(std::min(hi - lo, 1e9)) : 0;
    };
    span(x0, w, scene.width, ox, sw);
    span(y0, h, scene.height, oy, sh);
    if (sw <= kMaxShadowSide && sh <= kMaxShadowSide) break;
  }
  if (sw <= 0 || sh <= 0) return;  // nowhere near the scene

  // Premultiplied with the opacity.
  const double a = color[3] * o;
  const double pr = color[0] * a, pg = color[1] * a, pb = color[2] * a;
  siphash::Hasher13 hash;
  // Position is hashed relative to the origin. When nothing is cut off, a shadow moved by whole
  // pixels keeps its key, and only its origin changes.
  for (double d : {x0 - ox, y0 - oy, w, h, sigma, pr, pg, pb, a, static_cast<double>(f)})
    hash.write_u64(std::bit_cast<std::uint64_t>(d));
  const std::uint64_t key = hash.finish() | 1;  // never 0
  const bool again = slot.key == key && slot.px.w == sw && slot.px.h == sh && slot.factor == f;
  // The origin is updated even on reuse, so moved shadows reuse their blurred pixels at the new
  // place.
  slot.origin_x = ox;
  slot.origin_y = oy;
  slot.factor = f;
  if (!again) {
    slot.has_full = false;
    slot.px.resize(sw, sh);
    // Coverage of each small pixel by the rectangle, separable.
    auto coverage = [&](int n, double origin, double lo, double hi, std::vector<std::uint16_t>& cov) {
      cov.resize(static_cast<std::size_t>(n));
      for (int i = 0; i < n; ++i) {
        const double c0 = origin + static_cast<double>(i) * f, c1 = c0 + f;
        const double part = std::max(0.0, std::min(c1, hi) - std::max(c0, lo)) / f;
        cov[static_cast<std::size_t>(i)] = static_cast<std::uint16_t>(std::lround(part * 256));
      }
    };
    std::vector<std::uint16_t>& cx = slot.cover_x;
    std::vector<std::uint16_t>& cy = slot.cover_y;
    coverage(sh, oy, y0, y0 + h, cy);
    coverage(sw, ox, x0, x0 + w, cx);
    // Channel order blue, green, red, alpha, matching the bytes the surface reads.
    const double chan[4] = {pb, pg, pr, a};
    for (int j = 0; j < sh; ++j) {
      auto* row = reinterpret_cast<std::uint8_t*>(slot.px.row(j));
      for (int i = 0; i < sw; ++i) {
        // The product of the two coverages is divided by 65536, giving 0 to 1.
        const double cover = cx[static_cast<std::size_t>(i)] * cy[static_cast<std::size_t>(j)] / 65536.0;
        for (int c = 0; c < 4; ++c) row[i * 4 + c] = static_cast<std::uint8_t>(std::lround(chan[c] * cover * 255));
      }
    }
    gfx::box_blur3(slot.px, sigma / f, slot.scratch);
    slot.key = key;
    if (slot.image) cairo_surface_mark_dirty(slot.image);
  }
  cairo_surface_t* image = wrap(slot.image, slot.px);
  if (!image) return;
  // Drawn again unchanged: enlarged once into scene pixels, then composited without filtering.
  const std::size_t full_w = static_cast<std::size_t>(sw) * f, full_h = static_cast<std::size_t>(sh) * f;
  // An enlarged copy is made only for a shadow redrawn unchanged at f > 1, and only if it fits
  // kMaxShadowFull.
  if (again && f > 1 && full_w * full_h <= kMaxShadowFull) {
    if (!slot.has_full) {
      slot.full.resize(static_cast<int>(full_w), static_cast<int>(full_h));
      if (cairo_surface_t* full = wrap(slot.full_image, slot.full)) {
        cairo_t* cr = cairo_create(full);
        // SOURCE replaces the new surface's contents outright instead of blending over them.
        cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
        paint_back(cr, image, 0, 0, f, 1.0, 0, 0, static_cast<double>(full_w), static_cast<double>(full_h), 0);
        slot.has_full = cairo_status(cr) == CAIRO_STATUS_SUCCESS;
        cairo_destroy(cr);
        cairo_surface_flush(full);
      }
    }
    if (slot.has_full) {
      // The origin is a whole number (a floor minus whole multiples of f), so the nearest-pixel
      // composite lands exactly on the grid.
      composite(scene.cr, slot.full_image, static_cast<int>(ox), static_cast<int>(oy), slot.full.w, slot.full.h);
      return;
    }
  }
  // Otherwise the small image is enlarged by f on the fly, with bilinear filtering.
  paint_back(scene.cr, image, ox, oy, f, 1.0, ox, oy, static_cast<double>(sw) * f, static_cast<double>(sh) * f, 0);
}

}  // namespace qelt::ui::glass
