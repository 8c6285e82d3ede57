// A graphics context that draws nothing and records every drawing call with the opacity and
// transform in force, for tests, benchmarks and headless runs. It follows the context's own rules
// where they decide whether something is drawn (empty rectangles, uncached images, empty text,
// tiny arcs, popping an empty clip stack).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "toolkit/gfx/gfx.h"
#include "toolkit/text/text.h"

namespace qelt::ui::gfx {

enum class CallKind : std::uint8_t {
  PushClip,
  PopClip,
  FillRect,
  StrokeRect,
  Line,
  Arc,
  Circle,
  Image,
  Text,
  Icon,
  Glass,
  Shadow,
  Mark,
};

struct Call {
  CallKind kind = CallKind::FillRect;
  Rect rect;                  // the rectangle or square drawn in; a line's bounding box
  float opacity = 1;          // the current opacity when drawn
  Transform transform;        // the current transform when drawn
  std::optional<Paint> paint;
  Color color{0, 0, 0, 0};    // circles, icons, shadows, text
  float radius = 0;           // corner or circle radius
  float width = 0;            // stroke width
  float value = 0;            // arc progress, image opacity, shadow blur, mark inner
  std::uint64_t key = 0;      // image key; icon kind; mark count
  std::string text;           // text; mark seed
  std::array<float, 4> points{0, 0, 0, 0};  // line ends
};

class RecordingGfx : public Gfx {
 public:
  // Measures text with `text`, or with a FixedAdvanceText when none is given.
  explicit RecordingGfx(std::unique_ptr<text::TextSystem> text = nullptr);

  Status resize(std::uint32_t width, std::uint32_t height, float dpi) override;
  Status upload_image(std::uint64_t key, std::uint32_t width, std::uint32_t height,
                      std::span<const std::uint8_t> pixels) override;
  bool image_cached(std::uint64_t key) const override;
  // Clears `calls` and the stacks.
  Status begin_frame() override;
  // Pops any clips left open, counts a presented frame.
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
  void draw_icon(std::uint8_t kind, const Rect& square, const Color& color, float stroke) override;
  void draw_glass(const Rect& rect, const GlassStyle& style) override;
  void draw_shadow(const Rect& rect, const Color& color, float blur) override;
  void draw_mark(const Rect& square, std::optional<std::uint64_t> count, std::string_view seed, float inner,
                 std::uint8_t glow) override;

  std::vector<Call> calls;          // this frame's calls, in order
  std::uint32_t width = 1, height = 1;
  float dpi = 96;
  std::uint64_t frames_begun = 0;
  std::uint64_t frames_presented = 0;
  std::unordered_map<std::uint64_t, std::vector<std::uint8_t>> images;  // premultiplied copies
  std::size_t clip_depth = 0;

 private:
  Call& record(CallKind kind, const Rect& rect);
  std::unique_ptr<text::TextSystem> text_;
};

}  // namespace qelt::ui::gfx
