// Reading a frame's node list in view tests: nodes by id, texts under a node, colours of paint
// commands, and clicking a widget of the last frame.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "toolkit/ui/ui.h"
#include "toolkit/unit/widget_harness.h"

namespace qelt::app::test_tree {

// The colour of a filled or outlined rectangle; {-1, -1, -1, -1} for any other command.
inline ui::gfx::Color solid(const ui::PaintCmd& c) {
  if (auto* f = std::get_if<ui::cmd::FillRect>(&c)) {
    const auto s = std::get<ui::gfx::Solid>(f->paint);
    return {s.r, s.g, s.b, s.a};
  }
  if (auto* f = std::get_if<ui::cmd::StrokeRect>(&c)) {
    const auto s = std::get<ui::gfx::Solid>(f->paint);
    return {s.r, s.g, s.b, s.a};
  }
  return {-1, -1, -1, -1};
}

inline const ui::Node* find(const std::vector<ui::Node>& nodes, ui::Id id) {
  for (const ui::Node& n : nodes)
    if (n.id == id) return &n;
  return nullptr;
}

// The texts under a node, depth first.
inline void collect(const std::vector<ui::Node>& nodes, const ui::Node& n, std::vector<std::string>& out) {
  if (n.text) out.push_back(n.text->text);
  for (ui::NodeIndex c : n.children) collect(nodes, nodes.at(c), out);
}
inline std::vector<std::string> texts(const std::vector<ui::Node>& nodes, const ui::Node& n) {
  std::vector<std::string> out;
  collect(nodes, n, out);
  return out;
}

// Clicks the middle of the widget's last rectangle and draws the frame that sees the click.
inline void click(ui::testing::WidgetWindow& window, ui::Id id) {
  auto r = window.rect(id);
  ASSERT_TRUE(r) << "no rectangle for the id";
  const auto c = ui::testing::centre(*r);
  window.click(c[0], c[1]);
  window.frame();
}

}  // namespace qelt::app::test_tree
