// The icon table: the embedded icon texts split once into one view per kind.
#include <array>

#include "toolkit/gfx/path.h"

// The icon texts lie between these two symbols, one icon per line, in kind order; the end symbol
// marks the byte after the last one.
extern "C" const char qelt_icon_texts[];
extern "C" const char qelt_icon_texts_end[];

namespace qelt::ui::path {

namespace {

struct IconTable {
  std::array<std::uint16_t, ICON_COUNT> position{};
  std::array<std::uint16_t, ICON_COUNT> length{};
};

// Splits the text at newlines, one line per kind in order; a last line with no newline runs to the
// end, and kinds beyond the last line keep position and length 0, so they give an empty view.
IconTable split_icons() {
  IconTable table;
  const std::string_view all(qelt_icon_texts, static_cast<std::size_t>(qelt_icon_texts_end - qelt_icon_texts));
  std::size_t at = 0;
  for (int kind = 0; kind < ICON_COUNT && at < all.size(); ++kind) {
    std::size_t end = all.find('\n', at);
    if (end == std::string_view::npos) end = all.size();
    table.position[kind] = static_cast<std::uint16_t>(at);
    table.length[kind] = static_cast<std::uint16_t>(end - at);
    at = end + 1;
  }
  return table;
}

}  // namespace

std::string_view icon_path(std::uint8_t kind) {
  // Built on the first call only, as a function-local static.
  static const IconTable table = split_icons();
  if (kind >= ICON_COUNT) return {};
  return std::string_view(qelt_icon_texts + table.position[kind], table.length[kind]);
}

}  // namespace qelt::ui::path
