// Popup menus: a list of choices drawn above the whole view at a point, closed by a choice,
// Escape, or a press anywhere outside the panel.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "toolkit/id/id.h"

namespace qelt::ui {

class Ui;

// The caller's record of one menu.
struct PopupState {
  std::uint32_t open = 0;  // 1 while open; the caller sets 1 to open, the menu sets 0 on closing
  float x = 0;             // where the panel's left edge wants to be, window DIPs
  float y = 0;             // where its top edge wants to be
};

inline constexpr std::uint8_t kNoIcon = 255;

struct PopupItem {
  std::string label;                // also the accessible name
  std::optional<std::string> hint;  // a dimmer monospace text at the row's right end
  bool danger = false;              // red text and highlight while highlighted
  bool enabled = true;              // a disabled item is dimmed and cannot be highlighted or chosen
  bool separator_before = false;    // a line above the item (not drawn above the first)
  std::uint8_t icon = kNoIcon;      // icon kind before the label
};

// The highlighted row, kept in widget memory under child_id(menu, "hl").
struct PopupHighlight {
  std::uint64_t has = 0;
  std::uint64_t index = 0;
};

// The menu's item rows are identified by keyed_child_id(menu, "item", index).
Id popup_item_id(Id menu, std::size_t index);

// Draws the menu while state.open is 1 (call it every frame; a closed menu only rests its opening
// spring). Down and Up move the highlight over the enabled items, Enter or a click chooses,
// Escape or a press outside closes. Returns the chosen index; choosing or closing sets open to 0.
// `compact` selects the smaller, flat style. Only an enabled item inside the list is ever chosen.
std::optional<std::size_t> popup_menu(Ui& ui, Id id, PopupState& state, std::span<const PopupItem> items,
                                      bool compact);

}  // namespace qelt::ui
