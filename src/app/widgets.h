// Small building blocks the views share: the logo, status marks, a check box, text and icon
// buttons, key caps and hairlines. Each adds its nodes under the current node and leaves the
// parent stack as it found it. The interactive ones take their Id from the caller, read the
// last frame's Response of it and return whether it was clicked; they change nothing of the
// caller's. Hover is a spring on child_id(id, "h") (omega 34, zeta 1).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "toolkit/id/id.h"
#include "toolkit/ui/ui.h"

namespace qelt::app {

// Whether an image upload under `key` is already queued in this frame.
bool upload_queued(const ui::Ui& ui, std::uint64_t key);

// A node style of fixed width and height.
ui::NodeStyle fixed_box(float w, float h);

// The hover spring of a widget: 1 while its id is hovered, else 0, starting at its target
// (child_id(id, "h"), omega 34, zeta 1).
float hover(ui::Ui& ui, ui::Id id);

// a + f × (b − a) per channel and alpha.
ui::gfx::Color mix(const ui::gfx::Color& a, const ui::gfx::Color& b, float f);

// An icon kind meaning "no icon" for text_button.
inline constexpr std::uint8_t NO_ICON = 255;

// The logo in a size × size square. Queues the logo's upload when the image cache lacks it and
// none is queued this frame; draws an amber disc instead while the picture cannot be decoded.
// Busy adds a pulsing amber outline one DIP outside the square.
void draw_logo(ui::Ui& ui, float size, bool busy);

namespace detail {
// draw_logo with the picture taken from the given PNG bytes.
void draw_logo_picture(ui::Ui& ui, float size, bool busy, std::string_view png);
}  // namespace detail

// An amber disc of the given diameter, pulsing while busy.
void status_dot(ui::Ui& ui, float size, bool busy);

// A status line: a small square (pulsing amber while busy, else grey), the title and an
// optional detail under it.
void draw_busy_indicator(ui::Ui& ui, bool busy, std::string title, std::optional<std::string> detail);

// A full-width check box row showing `on` with the label; returns whether it was clicked.
bool toggle_switch(ui::Ui& ui, ui::Id id, bool on, std::string_view label);

// A quiet text button (optional icon, optional label) 30 DIPs high; returns whether it was clicked.
bool text_button(ui::Ui& ui, ui::Id id, std::uint8_t icon, std::string_view label);

// A 30 × 30 icon button with a tooltip. The tooltip may hold a label and a shortcut hint
// separated by two spaces ("Changes  Ctrl D"); the button is announced by the label alone.
bool icon_button(ui::Ui& ui, ui::Id id, std::uint8_t icon, std::string_view tooltip);

// A shortcut hint such as "Ctrl N" as one key cap per word.
void key_caps(ui::Ui& ui, std::string_view keys);

// A one-DIP divider across the current node, and one along it.
void hairline(ui::Ui& ui);
void vertical_hairline(ui::Ui& ui);

// The text up to its first two consecutive spaces (all of it when it has none).
std::string_view tooltip_label(std::string_view tooltip);

}  // namespace qelt::app
