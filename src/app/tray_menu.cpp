/*
 * Shows the two-item tray menu in a popup window of its own near the pointer, and blocks in its
 * own message loop until the menu closes. run_tray_menu scales the panel to the DPI and keeps it
 * on the screen. It then hands a MenuView to a new WindowState and runs message loop turns until
 * the view sets done. MenuView draws the popup each frame and records a choice counted from 1.
 */
#include "app/tray_menu.h"

#include <array>
#include <cmath>
#include <string>

#include "app/winctl.h"
#include "toolkit/platform/window.h"
#include "toolkit/ui/message_loop.h"
#include "toolkit/ui/ui.h"
#include "toolkit/ui/window_state.h"
#include "toolkit/widgets/popup_menu.h"

namespace qelt::winctl {
namespace {

// The compact menu's panel (two rows) and the margin the menu keeps from its window's edges.
constexpr float PANEL_WIDTH = 220, PANEL_HEIGHT = 72, MARGIN = 8;

class MenuView final : public ui::AppHandler {
 public:
  void frame(ui::Ui& ui) override {
    const std::array<ui::PopupItem, 2> items = {ui::PopupItem{std::string(MENU_OPEN)},
                                                ui::PopupItem{std::string(MENU_QUIT)}};
    // A press outside the menu's window dismisses it, as one outside its panel does.
    if (ui.window->primary_down && !ui.window->inside) state_.open = 0;
    // popup_menu returns the chosen item's index, so 0 becomes 1 (open) and 1 becomes 2 (quit).
    if (auto c = ui::popup_menu(ui, ui::key_id("tray-menu"), state_, items, true)) choice = static_cast<int>(*c) + 1;
    // The view is done once the popup state is closed, whichever path closed it: a choice, this
    // outside press or the popup itself.
    if (state_.open == 0) done = true;
  }
  bool close_requested() override {
    // A close of the window ends the loop with no choice unless one was already recorded, and the
    // close is allowed.
    done = true;
    return true;
  }

  bool done = false;
  std::optional<int> choice;

 private:
  ui::PopupState state_{1, 0, 0};
};

}  // namespace

std::optional<int> run_tray_menu(std::int32_t x, std::int32_t y, std::int32_t screen_width, std::int32_t screen_height,
                                 float dpi) {
  // DPI below 97 counts as 96, so scale is never under 1. At 144 DPI scale is 1.5: width ceil(236
  // × 1.5) = 354, height ceil(88 × 1.5) = 132, margin 12.
  const float scale = (dpi < 97 ? 96.0f : dpi) / 96.0f;
  const auto width = static_cast<std::int32_t>(std::ceil((PANEL_WIDTH + 2 * MARGIN) * scale));
  const auto height = static_cast<std::int32_t>(std::ceil((PANEL_HEIGHT + 2 * MARGIN) * scale));
  const auto margin = static_cast<std::int32_t>(MARGIN * scale);
  std::int32_t left = x - margin, top = y - margin;
  if (left + width > screen_width) left = screen_width - width;
  // When the window would run off the bottom, it moves above the pointer. At 144 DPI top = y − 132
  // + 12, so the panel's bottom edge meets the pointer.
  if (top + height > screen_height) top = y - height + margin;
  // The clamp at 0 comes last, so a window larger than the screen keeps its top-left corner on the
  // screen.
  if (left < 0) left = 0;
  if (top < 0) top = 0;

  ui::WindowState state;
  state.needs_frame = true;
  auto view = std::make_unique<MenuView>();
  // menu stays valid after the move because state owns the view and outlives the loop.
  MenuView& menu = *view;
  state.app = std::move(view);
  ui::platform::WindowOptions options;
  options.title = "QELT";
  options.x = left, options.y = top;
  options.width = static_cast<std::uint32_t>(width), options.height = static_cast<std::uint32_t>(height);
  options.placed = true;
  options.popup = true;
  auto window = ui::platform::create_window(state, options);
  if (!window) return std::nullopt;
  // A turn that returns false also stops the loop, leaving choice as it stands.
  while (!menu.done && ui::run_message_loop_turn(state)) {
  }
  std::optional<int> choice = menu.choice;
  window->reset();
  return choice;
}

}  // namespace qelt::winctl
