// An App drawn by one of its views frame by frame on a window without a display, with the last
// frame's nodes and accessible elements kept for the checks.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/app.h"
#include "model/account.h"
#include "model/sign_in.h"
#include "support/sandbox.h"
#include "toolkit/ui/window_state.h"
#include "toolkit/unit/widget_harness.h"

namespace qelt::app::testing {

class ViewFrames : public test::DataDirTest {
 protected:
  // Builds the App in review mode with an empty run state; `view` draws under the root.
  void open(std::function<void(App&, ui::Ui&)> view, std::array<std::uint32_t, 2> size = {900, 600}) {
    // The account cache and the sign-in state are the process's: no earlier test's account shows.
    account::reset_cache_for_tests();
    account::set_link_state(account::LinkIdle{});
    test::set_env("QELT_REVIEW_VIEW", "");
    app = App::create(MainWindow{});
    app->shared = std::make_shared<agent::SharedState>();
    window = std::make_unique<ui::testing::WidgetWindow>(
        [this, view = std::move(view)](ui::Ui& ui) {
          view(*app, ui);
          nodes = ui.nodes;
          a11y = ui.a11y;
        },
        size);
  }

  // The last frame's texts of the nodes, in tree order.
  std::vector<std::string> texts() const {
    std::vector<std::string> out;
    for (const ui::Node& n : nodes)
      if (n.text) out.push_back(n.text->text);
    return out;
  }
  bool shows(std::string_view text) const {
    for (const ui::Node& n : nodes)
      if (n.text && n.text->text == text) return true;
    return false;
  }
  // The accessible element of that name, or nullptr.
  const ui::A11yNode* element(std::string_view name) const {
    for (const ui::A11yNode& e : a11y)
      if (e.name == name) return &e;
    return nullptr;
  }
  // The accessible element of that role (the first), or nullptr.
  const ui::A11yNode* element(ui::A11yRole role) const {
    for (const ui::A11yNode& e : a11y)
      if (e.role == role) return &e;
    return nullptr;
  }
  const ui::Node* node(ui::Id id) const {
    for (const ui::Node& n : nodes)
      if (n.id == id) return &n;
    return nullptr;
  }
  // Clicks the middle of the id's last rectangle and draws the frame that sees it.
  void click(ui::Id id, std::uint8_t button = ui::kButtonLeft) {
    auto r = window->rect(id);
    ASSERT_TRUE(r) << "no rectangle for the id";
    const auto c = ui::testing::centre(*r);
    window->click(c[0], c[1], button);
    window->frame();
  }
  void click(std::string_view element_name) {
    const ui::A11yNode* e = element(element_name);
    ASSERT_TRUE(e) << "no element " << element_name;
    click(e->id);
  }
  void hover(ui::Id id, int frames = 40) {
    auto r = window->rect(id);
    ASSERT_TRUE(r) << "no rectangle for the id";
    const auto c = ui::testing::centre(*r);
    window->move(c[0], c[1]);
    window->frames(frames);
  }
  void key(ui::KeyKind kind, ui::Modifiers mods = {}) {
    window->key(kind, mods);
    window->frame();
  }

  std::unique_ptr<App> app;
  std::unique_ptr<ui::testing::WidgetWindow> window;
  std::vector<ui::Node> nodes;
  std::vector<ui::A11yNode> a11y;
};

}  // namespace qelt::app::testing
