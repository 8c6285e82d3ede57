#include "toolkit/gfx/blur.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace qelt::ui::gfx {

std::array<int, 3> box_radii(double sigma) {
  if (!(sigma > 0) || !std::isfinite(sigma)) return {0, 0, 0};
  // Box widths after the W3C filter effects note: two of width wl and one of wl + 2 (or the
  // other way round) whose variances sum to sigma^2.
  const double ideal = std::sqrt(12 * sigma * sigma / 3 + 1);
  int wl = static_cast<int>(ideal);
  if (wl % 2 == 0) --wl;
  const int m = static_cast<int>(std::lround((12 * sigma * sigma - 3.0 * wl * wl - 12.0 * wl - 9) / (-4.0 * wl - 4)));
  std::array<int, 3> radius{};
  for (int i = 0; i < 3; ++i) radius[i] = ((i < m ? wl : wl + 2) - 1) / 2;
  return radius;
}

namespace {

// One vertical box pass of radius r over bytes: every byte column is independent, so the inner
// loops vectorise. Edges clamped. Rows of in and out are their strides apart (bytes), row_bytes
// of each are used; acc holds row_bytes sums, 16-bit (twice the lanes) while a window of 2r + 1
// bytes cannot overflow them.
template <typename Acc>
void box_pass_vertical(const std::uint8_t* in, std::size_t in_stride, std::uint8_t* out, std::size_t out_stride,
                       std::size_t row_bytes, int rows, int r, Acc* acc) {
  const int d = 2 * r + 1;
  const std::uint32_t inv = static_cast<std::uint32_t>(65536.0 / d + 0.5);
  auto row = [&](int y) { return in + static_cast<std::size_t>(std::clamp(y, 0, rows - 1)) * in_stride; };
  for (std::size_t j = 0; j < row_bytes; ++j) acc[j] = static_cast<Acc>(d / 2);
  for (int y = -r; y <= r; ++y) {
    const std::uint8_t* p = row(y);
    for (std::size_t j = 0; j < row_bytes; ++j) acc[j] = static_cast<Acc>(acc[j] + p[j]);
  }
  for (int y = 0; y < rows; ++y) {
    std::uint8_t* o = out + static_cast<std::size_t>(y) * out_stride;
    for (std::size_t j = 0; j < row_bytes; ++j)
      o[j] = static_cast<std::uint8_t>((static_cast<std::uint32_t>(acc[j]) * inv) >> 16);
    const std::uint8_t* add = row(y + r + 1);
    const std::uint8_t* sub = row(y - r);
    for (std::size_t j = 0; j < row_bytes; ++j) acc[j] = static_cast<Acc>(acc[j] + add[j] - sub[j]);
  }
}

// in (w x h, rows in_stride pixels apart) -> out (h x w, rows out_stride pixels apart).
void transpose(const std::uint32_t* in, int w, int h, std::size_t in_stride, std::uint32_t* out,
               std::size_t out_stride) {
  constexpr int kBlock = 32;
  for (int y0 = 0; y0 < h; y0 += kBlock)
    for (int x0 = 0; x0 < w; x0 += kBlock)
      for (int y = y0; y < std::min(y0 + kBlock, h); ++y)
        for (int x = x0; x < std::min(x0 + kBlock, w); ++x) out[x * out_stride + y] = in[y * in_stride + x];
}

// Three vertical passes over img (rows `stride` pixels apart), the result back in img; tmp has
// room for w x h pixels.
void vertical_passes(std::uint32_t* img, int w, int h, std::size_t stride, const std::array<int, 3>& radius,
                     std::uint32_t* tmp, BlurScratch& s) {
  const std::size_t row_bytes = static_cast<std::size_t>(w) * 4;
  // img -> tmp -> img -> tmp, then tmp is copied back.
  auto* a = reinterpret_cast<std::uint8_t*>(img);
  auto* b = reinterpret_cast<std::uint8_t*>(tmp);
  std::size_t a_stride = stride * 4, b_stride = row_bytes;
  for (int r : radius) {
    if (2 * r + 1 <= 255) {
      s.acc16.resize(row_bytes);
      box_pass_vertical(a, a_stride, b, b_stride, row_bytes, h, r, s.acc16.data());
    } else {
      s.acc32.resize(row_bytes);
      box_pass_vertical(a, a_stride, b, b_stride, row_bytes, h, r, s.acc32.data());
    }
    std::swap(a, b);
    std::swap(a_stride, b_stride);
  }
  for (int y = 0; y < h; ++y) std::memcpy(b + y * b_stride, a + y * a_stride, row_bytes);
}

}  // namespace

void box_blur3(std::uint32_t* pixels, int w, int h, std::size_t stride, double sigma, BlurScratch& scratch) {
  const std::array<int, 3> radius = box_radii(sigma);
  if (w <= 0 || h <= 0 || radius == std::array<int, 3>{0, 0, 0}) return;
  const std::size_t n = static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
  if (scratch.tmp.px.size() < n) scratch.tmp.px.resize(n);  // kept: no fresh pages per call
  if (scratch.transposed.px.size() < n) scratch.transposed.px.resize(n);
  std::uint32_t* tmp = scratch.tmp.px.data();
  std::uint32_t* t = scratch.transposed.px.data();
  vertical_passes(pixels, w, h, stride, radius, tmp, scratch);
  transpose(pixels, w, h, stride, t, static_cast<std::size_t>(h));
  vertical_passes(t, h, w, static_cast<std::size_t>(h), radius, tmp, scratch);
  transpose(t, h, w, static_cast<std::size_t>(h), pixels, stride);
}

void box_blur3(Pixels& img, double sigma, BlurScratch& scratch) {
  box_blur3(img.px.data(), img.w, img.h, static_cast<std::size_t>(img.w), sigma, scratch);
}

}  // namespace qelt::ui::gfx
