// The software blur shared by the default backdrop, the glass panels and the shadows: three box
// blurs whose variances add up to sigma^2, on premultiplied 32-bit pixels. Box blurs cost the
// same for any sigma, and the passes run over bytes so the compiler vectorises them (this file
// is built with -O3).
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace qelt::ui::gfx {

// Premultiplied pixels, 4 bytes each in the order blue, green, red, alpha (the scene's
// format), rows top to bottom without padding.
struct Pixels {
  int w = 0, h = 0;
  std::vector<std::uint32_t> px;

  void resize(int width, int height) {
    w = width;
    h = height;
    px.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
  }
  std::uint32_t* row(int y) { return px.data() + static_cast<std::size_t>(y) * w; }
  const std::uint32_t* row(int y) const { return px.data() + static_cast<std::size_t>(y) * w; }
};

// Buffers a blur works in, kept by the caller from call to call so that a frame allocates
// nothing (fresh pages cost more than the blur).
struct BlurScratch {
  Pixels tmp, transposed;  // only their pixel storage is used, grown as needed
  std::vector<std::uint16_t> acc16;  // column sums of narrow boxes
  std::vector<std::uint32_t> acc32;  // column sums of wide boxes
};

// The radii of the three box blurs for a Gaussian of standard deviation sigma (pixels); all 0
// for sigma <= 0 or a sigma that is not finite.
std::array<int, 3> box_radii(double sigma);

// Blurs img in place: three vertical box passes, then three horizontal ones. Pixels beyond the
// edges repeat the edge pixels; callers that want a transparent outside pad the image first.
void box_blur3(Pixels& img, double sigma, BlurScratch& scratch);

// The same on pixels in place elsewhere (an image surface): w x h pixels whose rows are
// `stride` pixels apart.
void box_blur3(std::uint32_t* pixels, int w, int h, std::size_t stride, double sigma, BlurScratch& scratch);

}  // namespace qelt::ui::gfx
