// Pieces of the centre pane that tests reach directly: the page padding, the home card's texts
// and ids, the board's column layout and the bottom-following of the conversation.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

#include "toolkit/id/id.h"
#include "toolkit/ui/ui.h"

namespace qelt::app {

// The centre content's side padding for a viewport width: 16 below 600, 24 below 860, else 40.
float centre_padding(float width);

// "Saturday, December 12" of a local calendar reading.
std::string home_date_line(const std::tm& local);

// The greeting for a local hour and an account name: "Good morning" (5 to 11), "Good afternoon"
// (12 to 17) or "Good evening", followed by ", " and the name's first word when it has one.
std::string home_greeting(int hour, std::string_view name);

// A suggestion card's id: the id of the row holding it, "home-card", and its row and column.
ui::Id home_card_id(ui::Id row, std::uint64_t r, std::uint64_t c);

// The board's columns for the width its area had last frame (none when it was not drawn):
// whether there are two, and the width of one.
struct BoardColumns {
  bool two = true;
  float width = 0;
};
BoardColumns board_columns(const float* last_width);

// The frame's step of following the bottom of the scroll area `conv`: the wheel over it decides
// whether to keep following; while following, its target goes to the bottom.
void follow_conversation(ui::Ui& ui, ui::Id conv, bool& follow_bottom);

}  // namespace qelt::app
