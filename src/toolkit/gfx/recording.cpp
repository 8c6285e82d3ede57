/*
 * Implements a graphics context that paints nothing and instead appends each drawing request to
 * `calls` as a Call. Every draw method goes through record, which stamps the call with the opacity
 * and transform the context reports at that moment, then fills in the fields that kind uses.
 * begin_frame empties `calls` and the stacks, so the list only ever holds one frame. Uploaded
 * images are stored as premultiplied copies keyed by the caller's key, and draw_image consults
 * that map to decide whether anything is recorded. end_frame closes any clips left open.
 */
#include "toolkit/gfx/recording.h"

#include <algorithm>

namespace qelt::ui::gfx {

RecordingGfx::RecordingGfx(std::unique_ptr<text::TextSystem> text) : text_(std::move(text)) {
  // Falls back to a FixedAdvanceText so that text() always has a system to dereference.
  if (!text_) text_ = std::make_unique<text::FixedAdvanceText>();
}

Status RecordingGfx::resize(std::uint32_t w, std::uint32_t h, float new_dpi) {
  // Sizes are clamped to at least 1, so resize(0, 300, 96) stores 1 x 300.
  width = std::max<std::uint32_t>(w, 1);
  height = std::max<std::uint32_t>(h, 1);
  dpi = new_dpi;
  return {};
}

Status RecordingGfx::upload_image(std::uint64_t key, std::uint32_t w, std::uint32_t h,
                                  std::span<const std::uint8_t> pixels) {
  // The length must be exactly w x h x 4 bytes, computed in std::size_t rather than 32 bits.
  if (pixels.size() != std::size_t{w} * h * 4) return std::unexpected(std::string("image size mismatch"));
  std::vector<std::uint8_t> copy(pixels.begin(), pixels.end());
  // Premultiplies with integer truncation: a colour byte of 200 under alpha 128 becomes 200 x 128
  // / 255 = 100, alpha 0 zeroes the colour, and opaque pixels are skipped because they would not
  // change.
  for (std::size_t i = 0; i + 3 < copy.size(); i += 4) {
    const unsigned a = copy[i + 3];
    if (a == 255) continue;
    for (std::size_t c = 0; c < 3; ++c) copy[i + c] = static_cast<std::uint8_t>(copy[i + c] * a / 255);
  }
  // A second upload under the same key replaces the first.
  images[key] = std::move(copy);
  return {};
}

bool RecordingGfx::image_cached(std::uint64_t key) const { return images.contains(key); }

Status RecordingGfx::begin_frame() {
  ++frames_begun;
  text_->sweep_layouts();
  calls.clear();
  reset_stacks();
  return {};
}

Status RecordingGfx::end_frame() {
  while (clip_depth > 0) pop_clip();
  ++frames_presented;
  return {};
}

// The reference points into `calls` and lasts only until the next emplace_back may reallocate, so
// callers fill it in at once.
Call& RecordingGfx::record(CallKind kind, const Rect& rect) {
  Call& c = calls.emplace_back();
  c.kind = kind;
  c.rect = rect;
  c.opacity = opacity();
  c.transform = transform();
  return c;
}

void RecordingGfx::push_clip(const Rect& rect, float radius) {
  ++clip_depth;
  record(CallKind::PushClip, rect).radius = radius;
}

void RecordingGfx::pop_clip() {
  // With no open clip, nothing is recorded and the depth stays at 0.
  if (clip_depth == 0) return;
  --clip_depth;
  record(CallKind::PopClip, Rect{});
}

void RecordingGfx::fill_rounded_rect(const Rect& rect, float radius, const Paint& paint) {
  // Rectangles with no area are dropped. The radius is clamped to half the shorter side and to at
  // least 0, so a 40 x 20 rectangle with radius 15 records 10, and radius -3 records 0.
  if (rect.w <= 0 || rect.h <= 0) return;
  Call& c = record(CallKind::FillRect, rect);
  c.radius = std::max(std::min({radius, rect.w / 2, rect.h / 2}), 0.0f);
  c.paint = paint;
}

void RecordingGfx::stroke_rounded_rect(const Rect& rect, float radius, float w, const Paint& paint) {
  // Unlike the fill, this records empty rectangles and keeps the radius as given.
  Call& c = record(CallKind::StrokeRect, rect);
  c.radius = radius;
  c.width = w;
  c.paint = paint;
}

void RecordingGfx::draw_line(float x0, float y0, float x1, float y1, float w, const Paint& paint, const Rect& box) {
  Call& c = record(CallKind::Line, box);
  c.points = {x0, y0, x1, y1};
  c.width = w;
  c.paint = paint;
}

void RecordingGfx::draw_arc(float cx, float cy, float radius, float progress, const Paint& paint, float w) {
  // Progress is clamped to 0..1. At or below 0.001 nothing is recorded, and from 0.999 it is
  // stored as a full 1, so 1.7 and 0.9995 both record 1 while -0.2 records nothing.
  const float p = std::clamp(progress, 0.0f, 1.0f);
  if (p <= 0.001f) return;
  Call& c = record(CallKind::Arc, Rect{cx - radius, cy - radius, 2 * radius, 2 * radius});
  c.radius = radius;
  c.value = p >= 0.999f ? 1.0f : p;
  c.width = w;
  c.paint = paint;
}

void RecordingGfx::fill_circle(float cx, float cy, float radius, const Color& color) {
  Call& c = record(CallKind::Circle, Rect{cx - radius, cy - radius, 2 * radius, 2 * radius});
  c.radius = radius;
  c.color = color;
}

void RecordingGfx::draw_image(std::uint64_t key, const Rect& rect, float radius, float image_opacity) {
  // An image that was never uploaded records nothing.
  if (!images.contains(key)) return;
  Call& c = record(CallKind::Image, rect);
  c.key = key;
  c.radius = radius;
  c.value = image_opacity;
}

void RecordingGfx::draw_text(std::string_view text, const TextStyle& style, const Rect& rect) {
  // Empty text or a rectangle of zero or negative width records nothing. Of the style, only the
  // colour is kept.
  if (text.empty() || rect.w <= 0) return;
  Call& c = record(CallKind::Text, rect);
  c.text = std::string(text);
  c.color = style.color;
}

void RecordingGfx::draw_icon(std::uint8_t kind, const Rect& square, const Color& color, float stroke) {
  Call& c = record(CallKind::Icon, square);
  c.key = kind;
  c.color = color;
  c.width = stroke;
}

void RecordingGfx::draw_glass(const Rect& rect, const GlassStyle& style) {
  record(CallKind::Glass, rect).radius = style.radius;
}

void RecordingGfx::draw_shadow(const Rect& rect, const Color& color, float blur) {
  Call& c = record(CallKind::Shadow, rect);
  c.color = color;
  c.value = blur;
}

void RecordingGfx::draw_mark(const Rect& square, std::optional<std::uint64_t> count, std::string_view seed,
                             float inner, std::uint8_t glow) {
  Call& c = record(CallKind::Mark, square);
  // A missing count is stored as 0, the same as a count of 0.
  c.key = count.value_or(0);
  c.text = std::string(seed);
  c.value = inner;
  c.width = glow;
}

}  // namespace qelt::ui::gfx
