// Plain drawing values shared by the toolkit's tree, its painter and every graphics context:
// rectangles, colours, fills and the glass panel's parameters.
#pragma once

#include <array>
#include <cstdint>
#include <variant>
#include <vector>

namespace qelt::ui::gfx {

// A rectangle in DIPs: left, top, width, height.
struct Rect {
  float x = 0, y = 0, w = 0, h = 0;
  bool operator==(const Rect&) const = default;
};

// Red, green, blue, alpha in 0..1, straight (not premultiplied) alpha.
using Color = std::array<float, 4>;

// One stop of a linear gradient: position 0..1, then the colour, straight alpha.
struct GradientStop {
  float position = 0;
  float r = 0, g = 0, b = 0, a = 0;
  bool operator==(const GradientStop&) const = default;
};

// One colour.
struct Solid {
  float r = 0, g = 0, b = 0, a = 0;
  bool operator==(const Solid&) const = default;
};

// A linear gradient from (x0, y0) to (x1, y1), given as fractions of the bounding box of the
// shape being drawn ((0, 0) its top left corner, (1, 1) its bottom right).
struct Linear {
  std::vector<GradientStop> stops;
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool operator==(const Linear&) const = default;
};

// The fill of a drawing command.
using Paint = std::variant<Solid, Linear>;

inline Paint solid(const Color& c) { return Solid{c[0], c[1], c[2], c[3]}; }

// The parameters of a frosted glass panel.
struct GlassStyle {
  float radius = 0;                 // corner radius, DIPs
  float blur = 0;                   // standard deviation of the backdrop blur, DIPs
  Color tint{0, 0, 0, 0};           // filled over the processed backdrop
  float saturation = 1;             // 1 leaves the backdrop's colours unchanged
  float brightness = 1;             // factor on red, green and blue after the saturation
  float refraction = 0;             // width and strength of the bending rim; <= 0 turns it off
  float sheen = 0;                  // strength of the vertical white sheen; <= 0 draws none
  float rim = 0;                    // strength of the white edge highlights
  bool reuse = false;               // the backdrop behind the panel does not change
  bool operator==(const GlassStyle&) const = default;
};

// An image handed to the toolkit by a view: 4 bytes a pixel in the order blue, green, red,
// alpha (straight alpha), rows top to bottom without padding.
struct ImageUpload {
  std::uint64_t key = 0;  // the caller's name for the image
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;
};

}  // namespace qelt::ui::gfx
