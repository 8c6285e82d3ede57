// The pages of the centre pane, each built under the current node (centre.cpp chooses them).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "app/app.h"
#include "toolkit/gfx/types.h"

namespace qelt::app {

// The colour c with k times the per-channel steps (out of 255) added: how hover lightens a fill.
inline ui::gfx::Color lift(ui::gfx::Color c, float k, int r, int g, int b) {
  c[0] += k * static_cast<float>(r) / 255.0f;
  c[1] += k * static_cast<float>(g) / 255.0f;
  c[2] += k * static_cast<float>(b) / 255.0f;
  return c;
}

// A page's scroll area: the id, filling the width and the height, clipping, a column.
ui::NodeStyle page_scroller(ui::Id id);

void memory_page_view(App& app, ui::Ui& ui);
void board_page_view(App& app, ui::Ui& ui);
void changes_page_view(App& app, ui::Ui& ui);
void home_card_view(App& app, std::string_view name, ui::Ui& ui);

// The facts in the order the memory page lists them: newest first, equal times in file order.
std::vector<Fact> facts_newest_first(std::vector<Fact> facts);
// A fact's date label ("Dec 5") from its local time text ("2026-12-05 10:00").
std::string fact_date_label(std::string_view local_time);
// The line under a skill's name: its `when` without final full stops and how often it was used.
std::string skill_line(std::string_view when, std::uint32_t uses);
// The text of a fact row in the compact form: whole up to 84 characters, else 80 and "…".
std::string compact_fact_text(std::string_view text);

// The path shown on the changes page: relative to the folder when it lies inside it (component
// by component), else whole.
std::string shown_change_path(std::string_view path, const std::filesystem::path& folder);

// Undoes one recorded change, only when its recorded path names the very file that was changed.
void undo_recorded_change(std::string_view thread, const Change& change);

}  // namespace qelt::app
