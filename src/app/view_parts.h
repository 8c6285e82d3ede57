// Pieces the composer and the rail build their controls from.
#pragma once

#include <string>
#include <utility>

#include "toolkit/a11y/a11y_node.h"
#include "toolkit/ui/ui.h"

namespace qelt::app {

// Reports an accessible button named `name` at the widget `id`.
inline void report_button(ui::Ui& ui, ui::Id id, std::string name, bool selected = false) {
  ui::A11yNode node;
  node.name = std::move(name);
  node.id = id;
  node.role = ui::A11yRole::Button;
  node.selected = selected ? 1 : 0;
  ui.a11y.push_back(std::move(node));
}

// A row with the explicit id, hit-testable, with the hand cursor.
inline ui::NodeStyle clickable_row(ui::Id id) {
  ui::NodeStyle s = ui::NodeStyle::row();
  s.id = id;
  s.hit = ui::HitKind::Normal;
  s.cursor = ui::Cursor::Hand;
  return s;
}

}  // namespace qelt::app
