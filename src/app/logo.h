// The product's logo in the views and as the window's icon.
#pragma once

#include <cstdint>
#include <vector>

namespace qelt::ui {
class Ui;
}

namespace qelt::app {

// Adds a size x size node with the logo.
void draw_logo(ui::Ui& ui, float size);

// The window icon: width, height, then ARGB pixels row by row; empty when there is none.
std::vector<std::uint32_t> window_icon();

}  // namespace qelt::app
