#include "toolkit/gfx/blur.h"

#include <algorithm>
#include <cmath>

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
// loops vectorise. Edges clamped. acc holds row_bytes sums; 16-bit sums (twice the lanes) serve
// while a window of 2r + 1 bytes cannot overflow them.
template <typename Acc>
void box_pass_vertical(const std::uint8_t* in, std::uint8_t* out, std::size_t row_bytes, int rows, int r,
                       Acc* acc) {
  const int d = 2 * r + 1;
  const std::uint32_t inv = static_cast<std::uint32_t>(65536.0 / d + 0.5);
  auto row = [&](int y) { return in + static_cast<std::size_t>(std::clamp(y, 0, rows - 1)) * row_bytes; };
  for (std::size_t j = 0; j < row_bytes; ++j) acc[j] = static_cast<Acc>(d / 2);
  for (int y = -r; y <= r; ++y) {
    const std::uint8_t* p = row(y);
    for (std::size_t j = 0; j < row_bytes; ++j) acc[j] += p[j];
  }
  for (int y = 0; y < rows; ++y) {
    std::uint8_t* o = out + static_cast<std::size_t>(y) * row_bytes;
    for (std::size_t j = 0; j < row_bytes; ++j)
      o[j] = static_cast<std::uint8_t>((static_cast<std::uint32_t>(acc[j]) * inv) >> 16);
    const std::uint8_t* add = row(y + r + 1);
    const std::uint8_t* sub = row(y - r);
    for (std::size_t j = 0; j < row_bytes; ++j) acc[j] = static_cast<Acc>(acc[j] + add[j] - sub[j]);
  }
}

void transpose(const Pixels& in, Pixels& out) {
  out.resize(in.h, in.w);
  constexpr int kBlock = 32;
  for (int y0 = 0; y0 < in.h; y0 += kBlock)
    for (int x0 = 0; x0 < in.w; x0 += kBlock)
      for (int y = y0; y < std::min(y0 + kBlock, in.h); ++y)
        for (int x = x0; x < std::min(x0 + kBlock, in.w); ++x)
          out.px[static_cast<std::size_t>(x) * in.h + y] = in.px[static_cast<std::size_t>(y) * in.w + x];
}

// Three vertical passes, result back in img.
void vertical_passes(Pixels& img, const std::array<int, 3>& radius, BlurScratch& s) {
  const std::size_t row_bytes = static_cast<std::size_t>(img.w) * 4;
  s.tmp.resize(img.w, img.h);
  // img -> tmp -> img -> tmp, then swap so img holds the result.
  Pixels* src = &img;
  Pixels* dst = &s.tmp;
  for (int r : radius) {
    const auto* in = reinterpret_cast<const std::uint8_t*>(src->px.data());
    auto* out = reinterpret_cast<std::uint8_t*>(dst->px.data());
    if (2 * r + 1 <= 255) {
      s.acc16.resize(row_bytes);
      box_pass_vertical(in, out, row_bytes, img.h, r, s.acc16.data());
    } else {
      s.acc32.resize(row_bytes);
      box_pass_vertical(in, out, row_bytes, img.h, r, s.acc32.data());
    }
    std::swap(src, dst);
  }
  if (src != &img) img.px.swap(s.tmp.px);
}

}  // namespace

void box_blur3(Pixels& img, double sigma, BlurScratch& scratch) {
  const std::array<int, 3> radius = box_radii(sigma);
  if (img.w <= 0 || img.h <= 0 || radius == std::array<int, 3>{0, 0, 0}) return;
  vertical_passes(img, radius, scratch);
  transpose(img, scratch.transposed);
  vertical_passes(scratch.transposed, radius, scratch);
  transpose(scratch.transposed, img);
}

}  // namespace qelt::ui::gfx
