// The board: the pages the agent studied ("References") and its checks of its own work
// ("Checks of QELT's own work") as cards with screenshots to step through, the address, the
// palette as swatches and the fonts.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "state/thread.h"
#include "toolkit/id/id.h"

namespace qelt::app {

class App;

// What the centre pane hands the board each frame.
struct BoardContext {
  App& app;
  std::vector<Capture> captures;  // the current thread's, a copy; empty without a thread
  bool two_columns = false;       // cards may stand two to a row
  std::string thread_id;          // empty without a current thread
  float card_width = 0;           // every card's width, DIPs
};

// The widest a screenshot is decoded, in pixels.
inline constexpr std::uint32_t BOARD_IMAGE_WIDTH = 1200;
// Screenshot decodes allowed per frame.
inline constexpr std::uint32_t BOARD_LOADS_PER_FRAME = 2;

// Identities that do not depend on where a card stands: a card's tile, its address, one of its
// swatches, and the image key of a screenshot file.
ui::Id board_tile_id(std::string_view thread_id, std::uint64_t index);
ui::Id board_link_id(std::string_view thread_id, std::uint64_t index);
ui::Id board_swatch_id(std::string_view thread_id, std::uint64_t index, std::string_view colour);
std::uint64_t board_picture_key(const std::filesystem::path& shot);

// A card's title: the capture's own, else made from its address (the host without leading
// "www.", or for a file: address its last path segment).
std::string card_title(const Capture& capture);
// The name of a screenshot as the counter shows it: the file stem with "-" as spaces.
std::string shot_name(const std::filesystem::path& shot);
// The colour of a palette entry "#rrggbb" as 0xRRGGBB; none for anything else.
std::optional<std::uint32_t> palette_colour(std::string_view entry);
// The fonts joined with " · ".
std::string fonts_line(const std::vector<std::string>& fonts);
// The size of a decoded w × h screenshot on a tile card_width wide and 0.625 × card_width high:
// the whole width, or less to keep a tall picture within the tile.
std::array<float, 2> shot_box(std::uint32_t w, std::uint32_t h, float card_width);

// Opens an address with the desktop's program for it on a thread of its own, so the frame never
// waits for the opener; its answer is dropped.
void open_in_background(std::string target);

}  // namespace qelt::app
