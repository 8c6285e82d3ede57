// The sign-in screen: links this computer to the person's account through the device link and
// follows its state.
#include <cmath>
#include <string>
#include <thread>
#include <variant>

#include "app/app.h"
#include "app/pages.h"
#include "app/palette.h"
#include "app/text_nodes.h"
#include "app/widgets.h"
#include "computer/windows.h"
#include "model/sign_in.h"
#include "toolkit/ui/window_state.h"

namespace qelt::app {

namespace {

using ui::NodeStyle;
using ui::SizeMode;
using ui::Ui;

constexpr std::uint8_t ICON_LINK = 42;

void full_width_text(Ui& ui, std::string_view text, const ui::TextStyle& style) {
  add_text(ui, text, style, SizeMode::fill());
}

// The amber sign-in button; answers whether it was clicked.
bool sign_in_button(Ui& ui, ui::Id id) {
  const float h = hover(ui, id);
  ui.a11y.push_back(ui::A11yNode{"Sign in with QELT", std::nullopt, id, 0, 0, 1, ui::kNotToggle, ui::A11yRole::Button});
  NodeStyle s = NodeStyle::row();
  s.id = id;
  s.width = SizeMode::fixed(224);
  s.height = SizeMode::fixed(42);
  s.padding = {22, 0, 22, 0};
  s.gap = 10;
  s.main_align = ui::MainAlign::Center;
  s.cross_align = ui::CrossAlign::Center;
  s.hit = ui::HitKind::Normal;
  s.cursor = ui::Cursor::Hand;
  ui.node(s, [&](Ui& b) {
    b.paint(fill(lift(colors::AMBER, h, 13, 20, 27), 10));  // towards rgb(245,204,136) on hover
    add_text(b, "Sign in with QELT", text_style(rgb(9, 9, 11), 13.5f, 1.5f, 600, ui::FontFamily::Sans, false),
             SizeMode::content());
  });
  return ui.window->response(id).clicked;
}

// Opens the approval page on a short thread of its own: the desktop's opener may take seconds.
void open_page(std::string url) {
  std::thread([url = std::move(url)] { (void)computer::open(url); }).detach();
}

}  // namespace

void App::signin_view(agent::WindowHandle window, Ui& ui) {
  const account::LinkState state = account::read_link_state();
  const auto* waiting = std::get_if<account::LinkWaiting>(&state);
  const auto* failed = std::get_if<account::LinkFailed>(&state);
  if (waiting) ui.repaint_after_at_most(0.5f);

  const ui::Id parent = ui.current_node().id;
  NodeStyle root = NodeStyle::column();
  root.width = SizeMode::fill();
  root.height = SizeMode::fill();
  root.padding = {40, 40, 40, 40};
  root.main_align = ui::MainAlign::Center;
  root.cross_align = ui::CrossAlign::Center;
  ui.node(root, [&](Ui& r) {
    NodeStyle inner = NodeStyle::column();
    inner.width = SizeMode::fill();
    inner.max_width = 480;
    inner.gap = 14;
    r.node(inner, [&](Ui& c) {
      draw_logo(c, 48, waiting != nullptr);
      c.space(0, 4);
      add_text(c, "Sign in to start", text_style(colors::TEXT, 44, 1.5f, 400, ui::FontFamily::Serif, false),
               SizeMode::content());
      full_width_text(c,
                      "QELT runs on your QELT account: your plan, no API key on this computer. Your threads, memory "
                      "and files stay on this PC.",
                      text_style(colors::MUTED, 14, 1.55f, 400, ui::FontFamily::Sans, true));
      c.space(0, 10);
      if (waiting) {
        add_text(c, "Approve this PC in your browser. The code there should read",
                 text_style(colors::FAINT, 13, 1.5f, 400, ui::FontFamily::Sans, true), SizeMode::fill());
        NodeStyle box = NodeStyle::row();
        box.width = SizeMode::fill();
        box.height = SizeMode::fixed(72);
        box.padding = {22, 0, 22, 0};
        box.gap = 16;
        box.cross_align = ui::CrossAlign::Center;
        c.node(box, [&](Ui& b) {
          b.paint(fill(colors::CARD, 10));
          b.paint(outline(colors::HAIRLINE, 10));
          add_text(b, waiting->code, text_style(colors::TEXT, 30, 1.5f, 400, ui::FontFamily::Mono, false),
                   SizeMode::content());
          b.fill();
          const float alpha = static_cast<float>((std::sin(3.0 * b.time) * 0.5 + 0.5) * 0.6 + 0.4);
          b.node(fixed_box(7, 7), [&](Ui& d) { d.paint(fill(with_alpha(colors::AMBER, alpha), 3.5f)); });
          add_text(b, "Waiting", text_style(colors::MUTED, 12.5f, 1.5f, 400, ui::FontFamily::Sans, false),
                   SizeMode::content());
        });
        NodeStyle buttons = NodeStyle::row();
        buttons.gap = 4;
        buttons.cross_align = ui::CrossAlign::Center;
        c.node(buttons, [&](Ui& row) {
          if (text_button(row, ui::child_id(parent, "reopen"), ICON_LINK, "Open the page again"))
            open_page(waiting->url);
          if (text_button(row, ui::child_id(parent, "cancel-signin"), NO_ICON, "Cancel"))
            account::set_link_state(account::LinkIdle{});
        });
      } else {
        if (failed)
          full_width_text(c, failed->message, text_style(colors::ROSE, 13, 1.5f, 400, ui::FontFamily::Sans, true));
        if (sign_in_button(c, ui::child_id(parent, "signin"))) account::start_sign_in(window);
        full_width_text(c, "New to QELT? You can make an account on the same page.",
                        text_style(colors::FAINT, 12.5f, 1.5f, 400, ui::FontFamily::Sans, true));
      }
    });
  });
}

}  // namespace qelt::app
