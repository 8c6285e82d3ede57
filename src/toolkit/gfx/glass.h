// Frosted glass panels and soft shadows, drawn in software on the scene: the glass samples what
// the frame has drawn behind it, blurs it (three box blurs, at a quarter of the resolution for
// large blurs), bends it near the rounded edge with a lens map, grades its colours and lays it
// back under a tint, a sheen and edge highlights; the shadow is a blurred flood of one colour.
// Buffers live in pooled slots handed out in drawing order and kept from frame to frame, so a
// frame allocates nothing once the pools have grown.
#pragma once

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "toolkit/gfx/blur.h"
#include "toolkit/gfx/gfx.h"

typedef struct _cairo cairo_t;
typedef struct _cairo_surface cairo_surface_t;

namespace qelt::ui::glass {

using gfx::Color;
using gfx::GlassStyle;
using gfx::Pixels;
using gfx::Rect;

// The scene a frame is drawn into: the context, its ARGB32 image surface (premultiplied BGRA),
// its pixel size, the DPI and the frame number.
struct Scene {
  cairo_t* cr = nullptr;
  cairo_surface_t* surface = nullptr;
  std::uint32_t width = 0, height = 0;
  float dpi = 96;
  std::uint64_t frame = 0;
  // The context the gfx draws through: a panel whose backdrop and overlays stay the same is drawn
  // once into its own image by pointing it there for a moment, and then only that image is
  // composited. None: panels are always drawn piece by piece.
  cairo_t** target = nullptr;
};

// A lens map: one pixel per panel pixel, blue 128 and alpha 255, red the horizontal and green the
// vertical displacement (128 none).
struct LensMap {
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint32_t> px;  // 0xAARRGGBB
  std::uint64_t last_use = 0;
  std::uint8_t red(std::uint32_t x, std::uint32_t y) const { return (px[std::size_t(y) * width + x] >> 16) & 255; }
  std::uint8_t green(std::uint32_t x, std::uint32_t y) const { return (px[std::size_t(y) * width + x] >> 8) & 255; }
};

// The buffers of one glass panel, its last processed backdrop and the finished panel.
struct GlassSlot {
  Pixels seen;                // the scene pixels of the sample region the backdrop was made from
  Pixels small;               // the sample region (shrunk f times), then blurred
  Pixels out;                 // the processed backdrop under the panel
  gfx::BlurScratch scratch;
  std::vector<std::int32_t> shifts;  // the lens map's shift of each out pixel, 1/256 small pixel
  std::uint64_t shifts_key = 0;      // what `shifts` was computed for
  std::uint64_t key = 0;      // input hash of `out` when kept for reuse, else 0
  std::uint64_t made_for = 0; // input hash `out` was made for (whether or not kept for reuse)
  bool has_output = false;
  double origin_x = 0, origin_y = 0;  // scene pixel of out's top left corner
  int factor = 1;                     // scene pixels per out pixel
  cairo_surface_t* image = nullptr;   // wraps out's pixels
  // The finished panel (backdrop, tint, sheen and strokes over transparency), made once the same
  // panel was drawn twice in a row over the same backdrop, and composited while that holds.
  Pixels panel;
  cairo_surface_t* panel_image = nullptr;
  std::uint64_t panel_key = 0;    // what `panel` shows, 0 for nothing
  std::uint64_t last_drawn = 0;   // the panel drawn piece by piece last time
  int panel_x = 0, panel_y = 0;   // scene pixel of panel's top left corner
  GlassSlot() = default;
  GlassSlot(const GlassSlot&) = delete;
  GlassSlot& operator=(const GlassSlot&) = delete;
  ~GlassSlot();
};

// The buffers of one shadow, and its last blurred flood.
struct ShadowSlot {
  Pixels px;
  gfx::BlurScratch scratch;
  std::vector<std::uint16_t> cover_x, cover_y;  // the rectangle's coverage of each column and row
  std::uint64_t key = 0;
  double origin_x = 0, origin_y = 0;
  int factor = 1;
  cairo_surface_t* image = nullptr;
  // A blur worked at reduced resolution, enlarged once to scene pixels when the same shadow is
  // drawn again, so later frames composite it without filtering.
  Pixels full;
  cairo_surface_t* full_image = nullptr;
  bool has_full = false;
  ShadowSlot() = default;
  ShadowSlot(const ShadowSlot&) = delete;
  ShadowSlot& operator=(const ShadowSlot&) = delete;
  ~ShadowSlot();
};

// The pools and the lens map cache, owned by a graphics context.
struct Effects {
  std::vector<std::unique_ptr<GlassSlot>> glass_pool;
  std::vector<std::unique_ptr<ShadowSlot>> shadow_pool;
  std::size_t glass_used = 0, shadows_used = 0;
  std::unordered_map<std::uint64_t, LensMap> lens_cache;
  float dpi = 0;

  // Start of a frame: slots are handed out from the first again.
  void begin_frame();
  // A DPI change releases the glass pool and the lens maps; the shadow pool stays.
  void set_dpi(float new_dpi);
  // Releases lens maps not used for 600 frames, and the finished panels and enlarged shadows of
  // the slots the frame just drawn did not use.
  void end_frame(std::uint64_t frame);
};

// The 5 x 4 colour matrix of the grade as a 3 x 3 (output = m x input; alpha passes, no
// constant row): saturation s with Rec. 709 weights, colour columns times brightness g.
void grade_matrix(float m[9], float saturation, float brightness);
// Applies it to premultiplied pixels, each channel clamped to [0, alpha].
void apply_grade(Pixels& img, const float m[9]);

// The lens map of a rounded rectangle of w x h pixels, corner radius and rim width in pixels, from
// the cache (keyed by size and the rounded radius and rim) or newly computed.
const LensMap& refraction_map(Effects& fx, std::uint64_t frame, std::uint32_t w, std::uint32_t h, float radius,
                              float rim);

// Draws a glass panel over rect (current coordinates of gfx). The processed backdrop goes into
// the scene directly; the tint, sheen and strokes are drawn through gfx.
void draw_panel(gfx::Gfx& gfx, const Scene& scene, Effects& fx, const Rect& rect, const GlassStyle& style);

// Draws a flood of the colour cut to rect (current coordinates) and blurred with a standard
// deviation of blur x 0.5, at the current opacity.
void draw_shadow(gfx::Gfx& gfx, const Scene& scene, Effects& fx, const Rect& rect, const Color& color, float blur);

}  // namespace qelt::ui::glass
