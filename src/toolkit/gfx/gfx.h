// The graphics context of one toolkit window, as the frame driver and the painter use it. A
// platform implementation (an image surface shown in a window, or a headless one) derives from
// Gfx; the core never sees its drawing library.
//
// Everything is drawn in DIPs. The opacity and transform stacks are kept here because their
// arithmetic is the same on every platform; an implementation applies the current values when it
// draws (opacity(), transform()) and hears of transform changes through on_transform().
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "toolkit/gfx/types.h"
#include "toolkit/text/text_style.h"

namespace qelt::ui::text {
class TextSystem;
}

namespace qelt::ui::gfx {

// A uniform scale and a translation: on-screen point = (dx + scale x, dy + scale y).
struct Transform {
  float scale = 1, dx = 0, dy = 0;
  bool operator==(const Transform&) const = default;
};

using Status = std::expected<void, std::string>;

class Gfx {
 public:
  Gfx();
  virtual ~Gfx() = default;
  Gfx(const Gfx&) = delete;
  Gfx& operator=(const Gfx&) = delete;

  // --- Frame lifecycle. Any failure makes the frame driver drop the whole context. ---

  // Matches the surface to the client size in pixels (each raised to at least 1) and the DPI.
  virtual Status resize(std::uint32_t width, std::uint32_t height, float dpi) = 0;
  // Puts an image (BGRA, straight alpha) into the image cache under key, replacing any before.
  virtual Status upload_image(std::uint64_t key, std::uint32_t width, std::uint32_t height,
                              std::span<const std::uint8_t> pixels) = 0;
  // Whether the image cache holds an image under key.
  virtual bool image_cached(std::uint64_t key) const = 0;
  // Counts the frame, sweeps the text layouts, paints the background. Implementations call
  // reset_stacks() here.
  virtual Status begin_frame() = 0;
  // Finishes the frame and presents it.
  virtual Status end_frame() = 0;

  // The text system that measures and lays out text for this context.
  virtual text::TextSystem& text() = 0;

  // --- Stacks. ---

  // Pushes factor x the current opacity.
  void push_opacity(float factor);
  // Removes the top unless only the base entry (1.0) is left.
  void pop_opacity();
  float opacity() const { return opacities_.back(); }

  // Pushes a uniform scale about (px, py) in the current coordinates, composed with the top.
  void push_transform(float scale, float px, float py);
  // Removes the top unless only the base entry (identity) is left.
  void pop_transform();
  const Transform& transform() const { return transforms_.back(); }

  // Clips to the rectangle with rounded corners; pop_clip is called once per push. Popping an
  // empty clip stack does nothing.
  virtual void push_clip(const Rect& rect, float radius) = 0;
  virtual void pop_clip() = 0;

  // --- Primitives. A primitive that cannot be drawn is skipped; the frame goes on. ---

  // Fills the rectangle, corners rounded by the radius clamped to half the shorter side;
  // nothing for an empty rectangle.
  virtual void fill_rounded_rect(const Rect& rect, float radius, const Paint& paint) = 0;
  // Strokes the outline of the rectangle (radius already clamped by the caller).
  virtual void stroke_rounded_rect(const Rect& rect, float radius, float width, const Paint& paint) = 0;
  // A straight round-capped line; `box` is the paint's bounding box.
  virtual void draw_line(float x0, float y0, float x1, float y1, float width, const Paint& paint,
                         const Rect& box) = 0;
  // A progress ring from 12 o'clock clockwise; progress is clamped to [0, 1], nothing at 0.001
  // or less, a full circle at 0.999 or more.
  virtual void draw_arc(float cx, float cy, float radius, float progress, const Paint& paint, float width) = 0;
  // A filled circle.
  virtual void fill_circle(float cx, float cy, float radius, const Color& color) = 0;
  // The cached image under key covering rect (centred crop), clipped with rounded corners, at
  // opacity x the current opacity; nothing when the key is not cached.
  virtual void draw_image(std::uint64_t key, const Rect& rect, float radius, float opacity) = 0;
  // Text at the rect's top left corner, limited to its width; nothing for empty text or a rect
  // of width 0 or less.
  virtual void draw_text(std::string_view text, const TextStyle& style, const Rect& rect) = 0;
  // An icon of the kind in the square `square`, with the given stroke width.
  virtual void draw_icon(std::uint8_t kind, const Rect& square, const Color& color, float stroke) = 0;
  // A frosted glass panel over rect.
  virtual void draw_glass(const Rect& rect, const GlassStyle& style) = 0;
  // A blurred flood of the colour over rect.
  virtual void draw_shadow(const Rect& rect, const Color& color, float blur) = 0;
  // The mark in the square.
  virtual void draw_mark(const Rect& square, std::optional<std::uint64_t> count, std::string_view seed,
                         float inner, std::uint8_t glow) = 0;

 protected:
  // Cuts both stacks back to their base entries (start of every frame).
  void reset_stacks();
  // Called whenever the top of the transform stack changes.
  virtual void on_transform() {}

 private:
  std::vector<float> opacities_;       // base entry 1.0, never removed
  std::vector<Transform> transforms_;  // base entry identity, never removed
};

// The process-wide background colour read by every context at the start of every frame; none
// means the default backdrop.
void set_clear_color(std::optional<Color> color);
std::optional<Color> clear_color();

}  // namespace qelt::ui::gfx

namespace qelt::ui {
using gfx::Gfx;
}
