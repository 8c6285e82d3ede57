/*
 * Derives the mark's look from a seed text: the seed is trimmed and lower-cased, hashed over its
 * UTF-16 code units, and the hash seeds nine pseudo-random numbers that fix the wave frequencies,
 * phases, turn per ring, centre, palette and gradient angle. Size-based helpers pick the ring
 * count, stroke width and opacity of each ring. ring_texts samples each ring's polar curve into
 * path text for the toolkit's path reader. Every function here depends only on its arguments, so a
 * seed gives the same rings each time.
 */
#include "toolkit/gfx/mark.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "base/text.h"

namespace qelt::ui::mark {

namespace {

constexpr float kTwoPi = 6.2831855f;

// The first nine outputs of mulberry32 seeded with h, each as f32 in [0, 1].
std::array<float, 9> mulberry32(std::uint32_t h) {
  std::array<float, 9> r{};
  for (std::uint32_t k = 1; k <= 9; ++k) {
    // Each output is computed from h and its index alone, so no state carries from one output to
    // the next.
    std::uint32_t t = h + k * 0x6D2B79F5u;
    t = (t ^ (t >> 15)) * (t | 1u);
    t ^= t + (t ^ (t >> 7)) * (t | 61u);
    t ^= t >> 14;
    // Dividing by 2^32 scales the 32-bit value into [0, 1].
    r[k - 1] = static_cast<float>(static_cast<double>(t) / 4294967296.0);
  }
  return r;
}

}  // namespace

std::string normalize_seed(std::string_view seed) {
  std::string s = text::to_lower(text::trim(seed));
  return s.empty() ? std::string("qelt") : s;
}

std::uint32_t fnv1a_utf16(std::string_view s) {
  std::uint32_t h = 0x811C9DC5u;
  auto mix = [&](std::uint32_t unit) { h = (h ^ unit) * 0x01000193u; };
  for (std::size_t i = 0; i < s.size();) {
    const char32_t c = text::next_code_point(s, i);
    // Code points above U+FFFF are hashed as their surrogate pair, high then low, so the hash
    // equals one taken over UTF-16 text; U+1F600 gives v = 0xF600 and mixes 0xD83D, then 0xDE00.
    if (c > 0xFFFF) {
      const std::uint32_t v = static_cast<std::uint32_t>(c) - 0x10000;
      mix(0xD800 + (v >> 10));
      mix(0xDC00 + (v & 0x3FF));
    } else {
      mix(static_cast<std::uint32_t>(c));
    }
  }
  return h;
}

Params seed_params(std::string_view seed) {
  Params p;
  p.hash = fnv1a_utf16(normalize_seed(seed));
  const std::array<float, 9> r = mulberry32(p.hash);
  // For r below 1, ka is 2, 3 or 4 and kb lies 1 to 3 above it, so kb always exceeds ka.
  p.ka = static_cast<int>(std::floor(3 * r[0])) + 2;
  p.kb = p.ka + 1 + static_cast<int>(std::floor(3 * r[1]));
  p.phi_a = kTwoPi * r[2];
  p.phi_b = kTwoPi * r[3];
  // delta falls in [0.25, 0.75] and the centre lies within 3 design units of (50, 50).
  p.delta = 0.5f * r[4] + 0.25f;
  p.cx = 50 + 6 * (r[5] - 0.5f);
  p.cy = 50 + 6 * (r[6] - 0.5f);
  // The modulo keeps the palette in 0..4 even when r[7] is exactly 1.
  p.palette = static_cast<std::uint32_t>(std::floor(5 * r[7])) % 5;
  p.angle = std::floor(360 * r[8]);
  return p;
}

std::uint64_t ring_count(float side, std::optional<std::uint64_t> count) {
  if (count) return *count;
  if (side < 36) return 4;
  if (side < 72) return 6;
  return 9;
}

float stroke_width(float side) {
  if (side < 36) return 1.0f;
  if (side < 80) return 1.1f;
  return 1.25f;
}

float ring_opacity(std::uint64_t i, std::uint64_t n) {
  return 1 - 0.65f * static_cast<float>(i) / static_cast<float>(n);
}

std::vector<std::string> ring_texts(const Params& p, std::uint64_t n, float inner) {
  constexpr int kSteps = 96;
  std::vector<std::string> rings;
  // last is n - 1 but at least 1, so one ring sits at the inner radius with no division by zero; n
  // = 4 and inner 10 give radii 10, 22, 34, 46.
  const float last = static_cast<float>(std::max<std::uint64_t>(n, 2) - 1);
  for (std::uint64_t i = 0; i < n; ++i) {
    const float fi = static_cast<float>(i);
    const float ri = inner + (46 - inner) * fi / last;
    float a1 = 5 * fi / static_cast<float>(n) + 1.2f;
    if (inner > 20) a1 *= 0.55f;
    const float a2 = 0.45f * a1;
    // The turn grows with each ring and shifts the two waves in opposite directions (the second at
    // -0.7 times), so neighbouring rings twist against each other.
    const float turn = fi * p.delta;
    std::string text;
    text.reserve(2000);
    char buf[64];
    float x0 = 0, y0 = 0;
    // 97 points: 96 samples and a last one repeating the first, so the outline returns to its
    // start before Z.
    for (int j = 0; j <= kSteps; ++j) {
      float x = x0, y = y0;
      if (j < kSteps) {
        const float t = kTwoPi * static_cast<float>(j) / kSteps;
        const float r = ri + a1 * std::sin(static_cast<float>(p.ka) * t + p.phi_a + turn) +
                        a2 * std::sin(static_cast<float>(p.kb) * t + p.phi_b - 0.7f * turn);
        x = p.cx + r * std::cos(t);
        y = p.cy + r * std::sin(t);
      }
      if (j == 0) {
        x0 = x;
        y0 = y;
      }
      std::snprintf(buf, sizeof buf, "%c%.2f %.2f", j == 0 ? 'M' : 'L', static_cast<double>(x), static_cast<double>(y));
      text += buf;
    }
    text += 'Z';
    rings.push_back(std::move(text));
  }
  return rings;
}

std::array<gfx::Color, 3> palette_colors(std::uint32_t palette) {
  constexpr std::uint32_t kCyan = 0x2DE2FF, kViolet = 0x8B5CFF, kPink = 0xFF3DBB;
  constexpr std::array<std::array<std::uint32_t, 3>, 5> kPalettes{{
      {kCyan, kViolet, kPink},
      {kPink, kViolet, kCyan},
      {kCyan, kViolet, kViolet},
      {kViolet, kPink, kPink},
      {kCyan, kCyan, kViolet},
  }};
  std::array<gfx::Color, 3> out{};
  for (int k = 0; k < 3; ++k) {
    // Each colour is 0xRRGGBB, split into channels scaled to [0, 1].
    const std::uint32_t v = kPalettes[palette % 5][k];
    out[k] = {static_cast<float>((v >> 16) & 255) / 255.0f, static_cast<float>((v >> 8) & 255) / 255.0f,
              static_cast<float>(v & 255) / 255.0f, 1.0f};
  }
  return out;
}

}  // namespace qelt::ui::mark
