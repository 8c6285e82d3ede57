// LOGO SEAM: the logo picture and its decoder arrive with the shared widgets. Until then the
// views draw the amber disc the logo falls back to, and the window has no icon.
#include "app/logo.h"

#include "toolkit/ui/ui.h"

namespace qelt::app {

namespace gfx = ui::gfx;

void draw_logo(ui::Ui& ui, float size) {
  ui::NodeStyle s;
  s.width = ui::SizeMode::fixed(size);
  s.height = ui::SizeMode::fixed(size);
  ui.node(s, [&](ui::Ui& ui) {
    ui.paint(ui::cmd::FillRect{gfx::solid({232 / 255.f, 184 / 255.f, 109 / 255.f, 1}), size * 0.5f});
  });
}

std::vector<std::uint32_t> window_icon() { return {}; }

}  // namespace qelt::app
