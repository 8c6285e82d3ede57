// The mark: an emblem of concentric wavy rings generated from a seed text, stroked with a
// three-colour gradient at an angle. Everything here is pure: the seed's parameters, the ring
// texts and the drawing constants; a graphics context turns the texts into paths, caches them
// and strokes them (Gfx::draw_mark).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "toolkit/gfx/types.h"

namespace qelt::ui::mark {

// What a seed decides.
struct Params {
  std::uint32_t hash = 0;     // FNV-1a of the normalised seed
  int ka = 0, kb = 0;         // frequencies of the two waves
  float phi_a = 0, phi_b = 0; // their phases
  float delta = 0;            // turn per ring
  float cx = 0, cy = 0;       // centre in the 100 x 100 design square
  std::uint32_t palette = 0;  // 0..4
  float angle = 0;            // gradient angle, whole degrees
};

// The seed trimmed of white space and lower-cased; "qelt" when nothing is left.
std::string normalize_seed(std::string_view seed);

// 32-bit FNV-1a over the UTF-16 code units of a text.
std::uint32_t fnv1a_utf16(std::string_view text);

// The parameters of a seed as passed (normalised here).
Params seed_params(std::string_view seed);

// The ring count for a square of side s: the given count, else 4, 6 or 9 by size.
std::uint64_t ring_count(float side, std::optional<std::uint64_t> count);

// The stroke width in DIPs for a square of side s (before the node's scale).
float stroke_width(float side);

// The opacity factor of ring i of n (before the current opacity).
float ring_opacity(std::uint64_t i, std::uint64_t n);

// The path texts of the n rings, innermost first, numbers with two decimals.
std::vector<std::string> ring_texts(const Params& params, std::uint64_t n, float inner);

// The three gradient colours of a palette (alpha 1) and the stop positions they sit at.
std::array<gfx::Color, 3> palette_colors(std::uint32_t palette);
inline constexpr std::array<float, 3> STOP_POSITIONS{0.0f, 0.55f, 1.0f};

// The opacity of the glow drawn beneath the rings, and its width as a multiple of the stroke.
inline constexpr float GLOW_OPACITY = 0.18f;
inline constexpr float GLOW_WIDTH = 3.0f;

// Beyond this many entries a new entry empties the context's mark cache first.
inline constexpr std::size_t CACHE_LIMIT = 256;

}  // namespace qelt::ui::mark
