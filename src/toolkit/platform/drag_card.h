// The card that follows the pointer while files are dragged out of the window: the mark, the
// first file's name, where it comes from or how many more come with it.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "toolkit/gfx/gfx.h"

namespace qelt::ui::platform {

// The card's size and the pointer's place on it, DIPs.
inline constexpr float kCardWidth = 308;
inline constexpr float kCardHeight = 100;
inline constexpr float kCardPointerX = 28;
inline constexpr float kCardPointerY = 18;

struct CardTexts {
  std::string seed;    // the first path, seeding the mark
  std::string name;    // the first path's file name, less a final ".lnk"
  std::string second;  // "from {folder}" for one file, "and {n} more" for several
  std::string badge;   // the count ("99+" from 100 on); empty for one file
};

// What the card says for the paths (at least one).
CardTexts card_texts(const std::vector<std::string>& paths);

// The card's size in pixels at the DPI: ceil(308 x dpi / 96) by ceil(100 x dpi / 96), at least 1.
std::array<std::uint32_t, 2> card_pixels(float dpi);

// Draws the card over a transparent context sized card_pixels(dpi) at the DPI; the frame must
// be begun and cleared by the caller.
void draw_card(gfx::Gfx& gfx, const CardTexts& texts);

// The card rendered alone: premultiplied B, G, R, A bytes, row by row.
struct CardImage {
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> pixels;
};
std::expected<CardImage, std::string> render_card(const std::vector<std::string>& paths, float dpi);

}  // namespace qelt::ui::platform
