// The setup window's view: the whole tree built every frame from the Setup, and the four small
// widgets it is drawn with (push button, check box, labelled option row, note) with their palette.
#pragma once

#include <functional>
#include <string_view>

#include "toolkit/gfx/types.h"
#include "toolkit/id/id.h"
#include "toolkit/ui/ui.h"

namespace qelt::setup {
class Setup;
}

namespace qelt::setup::view {

// The palette: 8-bit red, green and blue over 255, and alpha.
namespace palette {
constexpr ui::gfx::Color rgb(int r, int g, int b, float a = 1) { return {r / 255.0f, g / 255.0f, b / 255.0f, a}; }
inline constexpr ui::gfx::Color BACKGROUND = rgb(9, 9, 11);
inline constexpr ui::gfx::Color PANEL = rgb(20, 20, 24);
inline constexpr ui::gfx::Color HOVER = rgb(27, 27, 33);  // alpha: the hover value
inline constexpr ui::gfx::Color HAIRLINE = rgb(243, 241, 236, 0.08f);
inline constexpr ui::gfx::Color TEXT = rgb(243, 241, 236);
inline constexpr ui::gfx::Color DIM = rgb(163, 160, 154);
inline constexpr ui::gfx::Color LABEL = rgb(117, 114, 108);
inline constexpr ui::gfx::Color ACCENT = rgb(232, 184, 109);
inline constexpr ui::gfx::Color WARNING = rgb(229, 165, 75);
inline constexpr ui::gfx::Color DANGER = rgb(238, 118, 134);
}  // namespace palette

// The toolkit's cross icon.
inline constexpr std::uint8_t CROSS_ICON = 34;

struct Widget {
  bool clicked = false;
  ui::NodeIndex node = 0;
};

// A push button: primary (light fill, or the danger style with `danger`) or secondary. A
// disabled button takes no pointer and never reports a click.
Widget button(ui::Ui& ui, ui::Id id, std::string_view label, bool primary, bool danger, bool enabled);

// A check box whose whole row is the click target; the caller inverts its option when clicked.
Widget toggle(ui::Ui& ui, ui::Id id, bool ticked, std::string_view label);

// A labelled row of the options: the label on the left, the content's nodes on the right.
ui::NodeIndex row(ui::Ui& ui, std::string_view label, const std::function<void(ui::Ui&)>& content);

// An explanatory note in the label colour, wrapping.
ui::NodeIndex note(ui::Ui& ui, std::string_view text);

// The whole window under the current node: header, body (meter and options or steps), footer.
// Clicks act on the Setup at once.
void build(Setup& setup, bool running_now, float fraction, ui::Ui& ui);

}  // namespace qelt::setup::view
