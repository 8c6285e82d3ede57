/*
 * Builds the setup window's node tree afresh each frame from Setup's fields: a header with the
 * title and close button, a body with the meter and either the Choose-page options or the step
 * list, and a footer with the mode switch and primary button. Clicks come from ui.window->response
 * for each node id and act at once, by changing Setup fields or by calling start_job or
 * queue_close. Springs keyed by child ids ease hover, check marks, the meter and incoming rows.
 * request_frame keeps frames coming while the meter moves, a step runs or a job is under way.
 */
#include "setup/view.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "os/platform_text.h"
#include "setup/ops.h"
#include "setup/setup_app.h"

namespace qelt::setup::view {
namespace {

using ui::gfx::Color;
namespace cmd = ui::cmd;

Color with_alpha(Color c, float alpha) {
  c[3] = alpha;
  return c;
}

// From a (t 0) to b (t 1) in a straight line, red, green and blue; alpha 1.
Color mix(const Color& a, const Color& b, float t) {
  return {a[0] + (b[0] - a[0]) * t, a[1] + (b[1] - a[1]) * t, a[2] + (b[2] - a[2]) * t, 1};
}

// Defaults: regular weight 400, sans, no wrapping and a line height of 1.5.
ui::TextStyle text_style(const Color& color, float size, std::uint16_t weight = 400, bool mono = false,
                         bool wrap = false, float line_height = 1.5f) {
  ui::TextStyle s;
  s.color = color;
  s.size = size;
  s.weight = weight;
  s.family = mono ? ui::FontFamily::Mono : ui::FontFamily::Sans;
  s.wrap = wrap;
  s.line_height = line_height;
  return s;
}

// Square corners everywhere; strokes one wide, inset by half a pixel.
cmd::FillRect fill(const Color& c) { return {ui::gfx::solid(c), 0, 0}; }
cmd::StrokeRect hairline(const Color& c) { return {ui::gfx::solid(c), 0, 1, 0.5f}; }

ui::NodeStyle fixed(float w, float h) {
  ui::NodeStyle s;
  s.width = ui::SizeMode::fixed(w);
  s.height = ui::SizeMode::fixed(h);
  return s;
}

ui::NodeStyle centred_box(float w, float h) {
  ui::NodeStyle s = fixed(w, h);
  s.cross_align = ui::CrossAlign::Center;
  s.main_align = ui::MainAlign::Center;
  return s;
}

// Filling the width gives wrapped text a width to break at.
ui::NodeIndex wide_text(ui::Ui& ui, std::string_view text, const ui::TextStyle& style) {
  ui::NodeStyle s;
  s.width = ui::SizeMode::fill();
  return ui.add_text_node(s, text, style);
}

ui::NodeIndex divider(ui::Ui& ui) {
  ui::NodeStyle s;
  s.width = ui::SizeMode::fill();
  s.height = ui::SizeMode::fixed(1);
  return ui.node(s, [](ui::Ui& u) { u.paint(fill(palette::HAIRLINE)); });
}

// Returns the line under the product name and sets the colour that goes with it: dim by default,
// text on Finished and danger on Failed. On Failed the view points into setup.error, so it holds
// only while that string stays unchanged.
std::string_view status_line(const Setup& setup, Color& color) {
  color = palette::DIM;
  switch (setup.page) {
    case SetupPage::Choose:
      return setup.uninstall ? "Your files stay where they are. Only the app goes."
                             : "Works on your computer with you, and on its own when you ask.";
    case SetupPage::Running:
      return setup.uninstall ? "Taking it out\u2026" : "Setting it up\u2026";
    case SetupPage::Finished:
      color = palette::TEXT;
      return setup.uninstall ? std::string_view("Removed.") : os::platform_texts().setup_ready;
    case SetupPage::Failed:
      color = palette::DANGER;
      return setup.error;
  }
  return {};
}

void header(Setup& setup, bool running_now, ui::Ui& ui) {
  ui::NodeStyle s = ui::NodeStyle::row();
  s.width = ui::SizeMode::fill();
  s.height = ui::SizeMode::fixed(44);
  s.padding = {28, 0, 8, 0};
  s.gap = 8;
  s.cross_align = ui::CrossAlign::Center;
  ui.node(s, [&](ui::Ui& u) {
    const ui::Id id = u.current_node().id;
    ui::NodeStyle caption = ui::NodeStyle::row();
    caption.width = ui::SizeMode::fill();
    caption.height = ui::SizeMode::fill();
    caption.cross_align = ui::CrossAlign::Center;
    caption.hit = ui::HitKind::Caption;
    u.node(caption, [&](ui::Ui& c) {
      c.text(header_title(setup.installed, setup.uninstall), text_style(palette::LABEL, 11, 400, true));
    });
    // The close button is disabled while a job runs, which matches close_requested.
    if (button(u, ui::child_id(id, "close"), "Close", false, false, !running_now).clicked)
      queue_close(u);
  });
}

void meter(const Setup& setup, bool running_now, float grow, float settle, ui::Ui& ui) {
  ui::NodeStyle tile = centred_box(148, 148);
  ui.node(tile, [&](ui::Ui& u) {
    u.paint(fill(palette::PANEL));
    u.paint_over(hairline(palette::HAIRLINE));
    ui::NodeStyle m = fixed(52, 52);
    m.main_align = ui::MainAlign::End;
    u.node(m, [&](ui::Ui& mu) {
      // Grow from 0 to 1 maps to a bar 1 to 52 pixels high that rises from the bottom, since the
      // box aligns its children to the end: grow 0.5 gives 26.5. The max keeps at least one pixel.
      const float height = std::max(grow * 51 + 1, 1.0f);
      // Dimmed to 0.55 while choosing; otherwise 0.75, rising to full as settle reaches 1 on the
      // Finished page.
      const float alpha = setup.page == SetupPage::Choose ? 0.55f : 0.75f + 0.25f * settle;
      mu.node(fixed(52, height), [&](ui::Ui& f) { f.paint(fill(with_alpha(palette::ACCENT, alpha))); });
      if (running_now) {
        ui::NodeStyle scan = fixed(52, 1);
        // Moved up by the bar's height so the line sits at the bar's top.
        scan.offset = {0, -height};
        // Pulses between 0.33 and 0.6 opacity: |sin| runs from 0 to 1, which gives 0.55 to 1, and
        // that is then multiplied by 0.6.
        const float pulse = static_cast<float>((std::abs(std::sin(mu.time * 3.2)) * 0.45 + 0.55) * 0.6);
        mu.node(scan, [&](ui::Ui& l) { l.paint(fill({1, 1, 1, pulse})); });
      }
    });
  });
}

// Choose-page rows. Install mode shows the folder, the tray behaviour and two toggles, then
// returns; uninstall mode shows what goes and what stays, with the settings toggle. Each toggle
// flips its Setup field on click, and start_job reads those fields when the job starts.
void options(Setup& setup, ui::Id column, ui::Ui& ui) {
  const auto& texts = os::platform_texts();
  const ui::TextStyle plain = text_style(palette::TEXT, 13);
  if (!setup.uninstall) {
    row(ui, "Goes to", [&](ui::Ui& u) {
      wide_text(u, ops::display_path(ops::install_dir()), text_style(palette::TEXT, 12, 400, true));
      note(u, "Just for you, so it doesn't need admin rights.");
    });
    row(ui, "Runs", [&](ui::Ui& u) {
      u.text("In the tray when you close it", plain);
      note(u, "So its wakeups, webhooks, notifications and email keep working. Quit from the tray icon.");
      u.add_node(fixed(0, 2));
      if (toggle(u, ui::child_id(column, "startup"), setup.start_with_windows, texts.setup_startup).clicked)
        setup.start_with_windows = !setup.start_with_windows;
    });
    row(ui, "Adds", [&](ui::Ui& u) {
      u.text(texts.setup_adds, plain);
      u.add_node(fixed(0, 2));
      if (toggle(u, ui::child_id(column, "desktop"), setup.desktop_shortcut, "A shortcut on the desktop too").clicked)
        setup.desktop_shortcut = !setup.desktop_shortcut;
    });
    return;
  }
  row(ui, "Removes", [&](ui::Ui& u) { wide_text(u, texts.setup_removes, text_style(palette::TEXT, 13, 400, false, true, 1.45f)); });
  row(ui, "Keeps", [&](ui::Ui& u) {
    u.text("Your threads, memory and settings", plain);
    u.add_node(fixed(0, 2));
    if (toggle(u, ui::child_id(column, "settings"), setup.remove_settings, "Remove those too").clicked)
      setup.remove_settings = !setup.remove_settings;
  });
}

void steps(const Setup& setup, ui::Ui& ui) {
  // The lock is held while the whole list is built, so the worker's reporter waits until this
  // frame is done and each step is read consistently.
  std::lock_guard lock(setup.progress->mutex);
  const auto& list = setup.progress->steps;
  for (std::size_t i = 0; i < list.size(); ++i) {
    const Step& step = list[i];
    // One spring per row index; as appear goes from 0 to 1, a row fades in and slides up 4 pixels
    // into place.
    const float appear = ui.spring(ui.id("mline", i), 0, 1, 20, 1);
    ui::NodeStyle r = ui::NodeStyle::row();
    r.width = ui::SizeMode::fill();
    r.height = ui::SizeMode::fixed(26);
    r.offset = {0, (1 - appear) * 4};
    r.opacity = appear;
    r.gap = 12;
    r.cross_align = ui::CrossAlign::Center;
    ui.node(r, [&](ui::Ui& u) {
      u.node(centred_box(14, 14), [&](ui::Ui& box) {
        auto square = [&](const Color& c) { box.node(fixed(6, 6), [&](ui::Ui& q) { q.paint(fill(c)); }); };
        switch (step.status) {
          case StepStatus::Running:
            // Alpha swings between 0.4 and 1, and request_frame keeps frames coming so the pulse
            // moves while the step runs.
            square(with_alpha(palette::ACCENT, static_cast<float>((std::sin(box.time * 5) * 0.5 + 0.5) * 0.6 + 0.4)));
            box.request_frame();
            break;
          case StepStatus::Done:
            square(palette::DIM);
            break;
          case StepStatus::Partly:
            square(palette::WARNING);
            break;
          case StepStatus::Failed:
            box.paint(cmd::Icon{palette::DANGER, 13, 1.75f, CROSS_ICON});
            break;
        }
      });
      const bool running = step.status == StepStatus::Running;
      u.text(step.title, text_style(running ? palette::TEXT : palette::DIM, 13));
      // A failed step shows only its cross and title. The detail is drawn in the warning colour
      // for Partly and in the label colour otherwise.
      if (!step.detail.empty() && step.status != StepStatus::Failed) {
        ui::NodeStyle d;
        d.width = ui::SizeMode::fill();
        d.clip = 0.0f;
        u.add_text_node(d, step.detail,
                        text_style(step.status == StepStatus::Partly ? palette::WARNING : palette::LABEL, 11, 400, true));
      }
    });
  }
}

void body(Setup& setup, bool running_now, float fraction, ui::Ui& ui) {
  ui::NodeStyle s = ui::NodeStyle::row();
  s.width = ui::SizeMode::fill();
  s.height = ui::SizeMode::fill();
  s.padding = {28, 30, 28, 0};
  s.gap = 32;
  s.cross_align = ui::CrossAlign::Start;
  ui.node(s, [&](ui::Ui& u) {
    const ui::Id id = u.current_node().id;
    // Grow follows fraction, and settle goes to 1 on the Finished page; both are springs, so the
    // meter moves smoothly.
    const float grow = u.spring(ui::child_id(id, "grow"), fraction, fraction, 20, 1);
    const float finished = setup.page == SetupPage::Finished ? 1.0f : 0.0f;
    const float settle = u.spring(ui::child_id(id, "settle"), finished, finished, 17, 0.62f);
    // Frames keep coming while a job runs, while the meter is more than 0.001 from its target, or
    // while settle lies between its ends.
    if (running_now || std::abs(grow - fraction) > 0.001f || (settle > 0.001f && settle < 0.999f)) u.request_frame();

    ui::NodeStyle left;
    left.width = ui::SizeMode::fixed(148);
    left.gap = 12;
    u.node(left, [&](ui::Ui& l) {
      meter(setup, running_now, grow, settle, l);
      l.text(fmt::format("version {}", VERSION), text_style(palette::LABEL, 10.5f, 400, true));
    });

    ui::NodeStyle right;
    right.width = ui::SizeMode::fill();
    right.height = ui::SizeMode::fill();
    u.node(right, [&](ui::Ui& r) {
      const ui::Id column = r.current_node().id;
      ui::TextStyle name = text_style(palette::TEXT, 30, 600);
      name.tracking = -0.02f;
      r.text(ops::PRODUCT, name);
      r.add_node(fixed(0, 6));
      Color colour;
      const std::string_view status = status_line(setup, colour);
      wide_text(r, status, text_style(colour, 15, 400, false, true));
      r.add_node(fixed(0, 26));
      if (setup.page == SetupPage::Choose)
        options(setup, column, r);
      else
        steps(setup, r);
    });
  });
}

void footer(Setup& setup, bool running_now, ui::Ui& ui) {
  ui::NodeStyle s = ui::NodeStyle::row();
  s.width = ui::SizeMode::fill();
  s.height = ui::SizeMode::fixed(64);
  s.padding = {28, 0, 28, 0};
  s.gap = 10;
  s.cross_align = ui::CrossAlign::Center;
  ui.node(s, [&](ui::Ui& u) {
    const ui::Id id = u.current_node().id;
    if (setup.page == SetupPage::Choose) {
      // An installed copy offers switching to removal. The Back button returns to install mode
      // only when the window did not start with --uninstall.
      if (!setup.uninstall && setup.installed.installed) {
        if (button(u, ui::child_id(id, "to-remove"), "Remove\u2026", false, false, true).clicked) setup.uninstall = true;
      } else if (setup.uninstall && !setup.started_for_removal) {
        if (button(u, ui::child_id(id, "to-install"), "Back", false, false, true).clicked) setup.uninstall = false;
      }
    }
    u.fill();
    u.text(running_now ? "" : "Enter", text_style(palette::LABEL, 10.5f, 400, true));
    const std::string label = primary_label(setup.page, setup.uninstall, setup.installed);
    // Danger styling follows the label text: only the "Remove" label of the uninstall Choose page
    // gets it.
    if (button(u, ui::child_id(id, "primary"), label, true, label == "Remove", !running_now).clicked) setup.start_job(u);
  });
}

}  // namespace

// Draws a button and reports a click only when it is enabled: a disabled button takes no hits,
// shows no hand cursor, and its response is ignored. It adds an accessibility entry each time it
// is built. Hover eases in and out through a spring keyed by the id.
Widget button(ui::Ui& ui, ui::Id id, std::string_view label, bool primary, bool danger, bool enabled) {
  const ui::Response response = ui.window->response(id);
  const float lit = response.hovered && enabled ? 1.0f : 0.0f;
  const float hover = ui.spring(ui::child_id(id, "h"), lit, lit, 34, 1);
  ui.a11y.push_back(ui::A11yNode{.name = std::string(label), .id = id, .enabled = static_cast<std::uint8_t>(enabled),
                                 .role = ui::A11yRole::Button});
  ui::NodeStyle s = ui::NodeStyle::row();
  s.id = id;
  s.height = ui::SizeMode::fixed(36);
  // Primary buttons get wider side padding, 18 against 12.
  const float side = primary ? 18 : 12;
  s.padding = {side, 0, side, 0};
  s.cross_align = ui::CrossAlign::Center;
  s.hit = enabled ? ui::HitKind::Normal : ui::HitKind::None;
  s.cursor = enabled ? ui::Cursor::Hand : ui::Cursor::None;
  Widget w;
  w.node = ui.node(s, [&](ui::Ui& u) {
    Color colour;
    // Three looks: a tinted danger button; a solid primary that lightens toward white on hover and
    // fades to 0.35 when disabled; and a plain one whose background and text brighten with hover.
    if (primary && danger) {
      u.paint(fill(with_alpha(palette::DANGER, 0.14f + 0.1f * hover)));
      u.paint_over(hairline(with_alpha(palette::DANGER, 0.5f)));
      colour = palette::DANGER;
    } else if (primary) {
      u.paint(fill(with_alpha(mix(palette::TEXT, {1, 1, 1, 1}, hover), enabled ? 1.0f : 0.35f)));
      colour = palette::BACKGROUND;
    } else {
      u.paint(fill(with_alpha(palette::HOVER, hover)));
      colour = mix(palette::DIM, palette::TEXT, hover);
    }
    u.text(label, text_style(colour, 13, primary ? 600 : 500));
  });
  w.clicked = response.clicked && enabled;
  return w;
}

// Draws a check box and reports clicks, and the caller flips its value. The check spring grows the
// inner square from 0 to 8 pixels, drawn only above half a pixel, so an unticked box stays empty.
Widget toggle(ui::Ui& ui, ui::Id id, bool ticked, std::string_view label) {
  const ui::Response response = ui.window->response(id);
  const float lit = response.hovered ? 1.0f : 0.0f;
  const float hover = ui.spring(ui::child_id(id, "h"), lit, lit, 34, 1);
  const float on = ticked ? 1.0f : 0.0f;
  const float check = ui.spring(ui::child_id(id, "on"), on, on, 34, 1);
  ui.a11y.push_back(ui::A11yNode{.name = std::string(label), .id = id, .enabled = 1,
                                 .toggle = ticked ? ui::kToggleOn : ui::kToggleOff, .role = ui::A11yRole::CheckBox});
  ui::NodeStyle s = ui::NodeStyle::row();
  s.id = id;
  s.height = ui::SizeMode::fixed(24);
  s.gap = 10;
  s.cross_align = ui::CrossAlign::Center;
  s.hit = ui::HitKind::Normal;
  s.cursor = ui::Cursor::Hand;
  Widget w;
  w.node = ui.node(s, [&](ui::Ui& u) {
    u.node(centred_box(14, 14), [&](ui::Ui& box) {
      // Halving hover keeps the outline at most halfway from TEXT to DIM, with alpha from 0.15 up
      // to 0.575.
      const float t = hover / 2;
      box.paint(hairline(with_alpha(mix(palette::TEXT, palette::DIM, t), 0.15f + 0.85f * t)));
      const float side = 8 * check;
      if (side > 0.5f) box.node(fixed(side, side), [](ui::Ui& m) { m.paint(fill(palette::ACCENT)); });
    });
    u.text(label, text_style(mix(palette::DIM, palette::TEXT, hover), 13));
  });
  w.clicked = response.clicked;
  return w;
}

// The label column is fixed at 64 pixels, and the content fills the rest with 4 pixels between its
// children.
ui::NodeIndex row(ui::Ui& ui, std::string_view label, const std::function<void(ui::Ui&)>& content) {
  ui::NodeStyle s = ui::NodeStyle::row();
  s.width = ui::SizeMode::fill();
  s.padding = {0, 0, 0, 18};
  s.gap = 18;
  s.cross_align = ui::CrossAlign::Start;
  return ui.node(s, [&](ui::Ui& u) {
    ui::NodeStyle left = ui::NodeStyle::row();
    left.width = ui::SizeMode::fixed(64);
    left.padding = {0, 1, 0, 0};
    left.cross_align = ui::CrossAlign::Center;
    u.node(left, [&](ui::Ui& l) { l.text(label, text_style(palette::LABEL, 12.5f)); });
    ui::NodeStyle right;
    right.width = ui::SizeMode::fill();
    right.gap = 4;
    u.node(right, [&](ui::Ui& r) { content(r); });
  });
}

ui::NodeIndex note(ui::Ui& ui, std::string_view text) {
  return wide_text(ui, text, text_style(palette::LABEL, 12.5f, 400, false, true, 1.45f));
}

// The whole window from top to bottom: background and outline on the root, then header, divider,
// body, divider and footer.
void build(Setup& setup, bool running_now, float fraction, ui::Ui& ui) {
  ui.paint(fill(palette::BACKGROUND));
  ui.paint_over(hairline(palette::HAIRLINE));
  header(setup, running_now, ui);
  divider(ui);
  body(setup, running_now, fraction, ui);
  divider(ui);
  footer(setup, running_now, ui);
}

}  // namespace qelt::setup::view
