// The graphics context on Cairo: every frame is drawn into a premultiplied BGRA image of the
// client size in pixels (the scene), at scale dpi / 96, and handed to a target that shows it (an
// X window through shared memory) or keeps it (headless windows, tests).
#pragma once

#include <cairo.h>

#include <array>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "toolkit/gfx/blur.h"
#include "toolkit/gfx/glass.h"
#include "toolkit/gfx/cairo/cairo_path.h"
#include "toolkit/gfx/gfx.h"
#include "toolkit/text/pango_text.h"

namespace qelt::ui::gfx {

// Where the scene lives and where finished frames go.
class Target {
 public:
  virtual ~Target() = default;
  // Makes a new scene surface of w x h pixels (its contents undefined until drawn).
  virtual Status resize(std::uint32_t width, std::uint32_t height) = 0;
  // The scene surface (CAIRO_FORMAT_ARGB32); valid after resize.
  virtual cairo_surface_t* surface() = 0;
  // Returns once the scene may be drawn into again (a previous frame may still be read).
  virtual Status wait_ready() { return {}; }
  // Shows the finished scene.
  virtual Status present() = 0;
};

// A target that only keeps the scene: headless windows and tests read its pixels.
class ImageTarget final : public Target {
 public:
  ImageTarget() = default;
  ~ImageTarget() override;
  ImageTarget(const ImageTarget&) = delete;
  ImageTarget& operator=(const ImageTarget&) = delete;

  Status resize(std::uint32_t width, std::uint32_t height) override;
  cairo_surface_t* surface() override { return surface_; }
  Status present() override;

  std::uint64_t presented = 0;  // frames presented so far

 private:
  cairo_surface_t* surface_ = nullptr;
};

// The largest side of an image or scene in pixels (Cairo's limit for image surfaces).
inline constexpr std::uint32_t MAX_IMAGE_SIDE = 32767;

class CairoGfx final : public Gfx {
 public:
  // A context drawing into the target at w x h pixels (each at least 1) and the DPI. Builds the
  // backdrop rings; fails when Cairo or the target does.
  static std::expected<std::unique_ptr<CairoGfx>, std::string> create(std::unique_ptr<Target> target,
                                                                      std::uint32_t width, std::uint32_t height,
                                                                      float dpi);
  ~CairoGfx() override;

  Status resize(std::uint32_t width, std::uint32_t height, float dpi) override;
  // Refuses pixels whose count is not 4 x w x h and sides of 0 or above MAX_IMAGE_SIDE.
  Status upload_image(std::uint64_t key, std::uint32_t width, std::uint32_t height,
                      std::span<const std::uint8_t> pixels) override;
  bool image_cached(std::uint64_t key) const override { return images_.contains(key); }
  Status begin_frame() override;
  // Fails when Cairo dropped part of the frame (an error state), so the frame is drawn again.
  Status end_frame() override;
  text::TextSystem& text() override { return *text_; }

  void push_clip(const Rect& rect, float radius) override;
  void pop_clip() override;

  void fill_rounded_rect(const Rect& rect, float radius, const Paint& paint) override;
  void stroke_rounded_rect(const Rect& rect, float radius, float width, const Paint& paint) override;
  void draw_line(float x0, float y0, float x1, float y1, float width, const Paint& paint, const Rect& box) override;
  void draw_arc(float cx, float cy, float radius, float progress, const Paint& paint, float width) override;
  void fill_circle(float cx, float cy, float radius, const Color& color) override;
  void draw_image(std::uint64_t key, const Rect& rect, float radius, float opacity) override;
  void draw_text(std::string_view text, const TextStyle& style, const Rect& rect) override;
  void draw_glass(const Rect& rect, const GlassStyle& style) override;
  void draw_shadow(const Rect& rect, const Color& color, float blur) override;
  // An icon kind above 79 draws nothing.
  void draw_icon(std::uint8_t kind, const Rect& square, const Color& color, float stroke) override;
  void draw_mark(const Rect& square, std::optional<std::uint64_t> count, std::string_view seed, float inner,
                 std::uint8_t glow) override;

  // Renders the default backdrop for the current size into `backdrop`.
  Status build_backdrop();
  // The three radial glows over (0, 0, w, h) in DIPs of cr.
  static void draw_glows(cairo_t* cr, float w, float h);
  // The first n backdrop rings centred on (x, y) in a square of the given side, mirrored
  // left to right when asked, at the opacity, stroked with the width in design units.
  void draw_rings(cairo_t* cr, float x, float y, float size, std::size_t n, bool mirrored, float opacity,
                  float stroke) const;

  // --- Read by tests, benchmarks and the effect layers. ---
  cairo_t* cairo() { return cr_; }
  cairo_surface_t* scene() { return target_->surface(); }
  Target& target() { return *target_; }
  std::uint32_t width() const { return width_; }
  std::uint32_t height() const { return height_; }
  float dpi() const { return dpi_; }
  std::uint64_t frame() const { return frame_; }
  bool has_backdrop() const { return backdrop_ != nullptr; }
  std::size_t cached_images() const { return images_.size(); }
  std::size_t scaled_copies() const;
  std::size_t cached_gradients() const { return gradients_.size(); }
  std::size_t cached_shapes() const { return shapes_.size(); }
  std::size_t cached_marks() const { return marks_.size(); }
  std::size_t clip_depth() const { return clips_.size(); }

  // The glass and shadow pools and the lens maps; a DPI change empties the glass ones.
  glass::Effects effects;
  // Whether an image drawn scaled keeps its resampled pixels for the next frame that draws it
  // the same way (off only to compare against drawing without them).
  bool keep_scaled_images = true;
  // The scene as the glass and shadows see it.
  glass::Scene glass_scene();

 private:
  struct Ring {
    CairoPath path;
    float opacity = 0;
    float half_extent = 0;
  };
  // An image's resampled pixels over the device box it was last drawn into, and how: the
  // context's matrix, the placement and scale, the filter. Drawn again the same way, they are
  // composited as they are instead of resampling the image.
  struct ScaledCopy {
    cairo_surface_t* surface = nullptr;
    std::array<double, 9> how{};
    std::array<int, 4> box{};  // x, y, w, h in device pixels
    std::uint64_t last_use = 0;
  };
  struct Image {
    cairo_surface_t* surface = nullptr;
    std::uint64_t last_use = 0;
    ScaledCopy scaled;
  };
  struct MarkKey {
    std::string seed;
    std::uint64_t count = 0;
    std::uint32_t inner_bits = 0;
    auto operator<=>(const MarkKey&) const = default;
  };
  struct MarkEntry {
    std::vector<CairoPath> rings;
    std::array<Color, 3> colors{};
    float angle = 0;
  };

  CairoGfx(std::unique_ptr<Target> target, float dpi);
  Status build_rings();
  Status make_targets();
  void apply_transform();
  void on_transform() override { apply_transform(); }
  // Whether drawing can happen under the current transform (a zero scale cannot).
  bool drawable() const { return cr_ != nullptr && !degenerate_; }
  // Sets the source for the paint over the bounding box at the current opacity; false for a
  // paint that cannot be drawn.
  bool set_paint(const Paint& paint, const Rect& box);
  const std::vector<GradientStop>* gradient_stops(const std::vector<GradientStop>& stops);
  MarkEntry* mark_entry(std::string_view seed, std::uint64_t count, float inner);
  // Fills (line 0) or strokes a rounded rectangle in a solid colour through a kept coverage mask
  // of its shape in device pixels; false when the shape is not one to keep (then it is drawn
  // directly). Shapes repeat from frame to frame and between rows, and compositing a mask skips
  // building and scan-converting the path each time.
  bool draw_shape(const Rect& rect, float radius, float line, const Solid& colour);
  // Paints the scaled image set as the source of cr_ through its kept copy at the opacity; false
  // when it cannot (then the caller paints it directly).
  bool paint_scaled_copy(Image& image, const cairo_matrix_t& base, const Rect& rect, float radius, double k,
                         double sx, double sy, cairo_filter_t filter, double alpha);
  void drop_scaled(ScaledCopy& copy);
  void evict();
  void trim_images();
  void drop_backdrop();

  std::unique_ptr<Target> target_;
  std::unique_ptr<text::PangoText> text_;
  cairo_t* cr_ = nullptr;
  bool degenerate_ = false;  // the current transform has a zero or non-finite scale
  std::vector<Ring> rings_;
  std::vector<std::uint8_t> clips_;  // one per pushed clip: 1 rounded, 0 axis-aligned
  std::unordered_map<std::uint64_t, std::vector<GradientStop>> gradients_;
  std::array<CairoPath, path::ICON_COUNT> icons_;
  std::unordered_map<std::uint64_t, Image> images_;
  std::size_t scaled_bytes_ = 0;
  struct Shape {
    cairo_surface_t* mask = nullptr;  // A8 coverage
    int pad = 0;                       // pixels of the mask left of and above the shape's pixel
    std::uint64_t last_use = 0;
  };
  std::unordered_map<std::uint64_t, Shape> shapes_;
  std::size_t shape_bytes_ = 0;
  std::map<MarkKey, MarkEntry> marks_;
  cairo_surface_t* backdrop_ = nullptr;
  std::array<std::uint32_t, 2> backdrop_size_{0, 0};
  BlurScratch blur_scratch_;
  std::uint32_t width_ = 0, height_ = 0;
  std::uint64_t frame_ = 0;
  float dpi_ = 96;
};

}  // namespace qelt::ui::gfx
