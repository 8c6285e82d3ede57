/*
 * Builds the shared widgets as nodes on the Ui. Each call adds nodes under the current one, paints
 * into them, pushes accessibility entries and reads the previous frame's Response for its id.
 * Hover and the check mark animate through ui.spring, keyed on child ids of the widget's id. A
 * caller must therefore pass the same id every frame for its clicks and animations to carry over.
 * The logo decodes its PNG only while it is neither cached nor queued, and otherwise draws from
 * the image cache by key.
 */
#include "app/widgets.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "app/palette.h"
#include "app/text_nodes.h"
#include "base/logo.h"
#include "base/png.h"
#include "base/text.h"
#include "toolkit/a11y/a11y_node.h"
#include "toolkit/ui/window_state.h"
#include "toolkit/widgets/tooltip.h"

namespace qelt::app {

using ui::Id;
using ui::NodeStyle;
using ui::SizeMode;
using ui::Ui;

namespace {

// Shared by the hover spring and the check box's spring.
constexpr float HOVER_OMEGA = 34;
constexpr float HOVER_ZETA = 1;

// 0..1 following sin(3t) of the frame time, computed in double precision.
float pulse(const Ui& ui) { return static_cast<float>(std::sin(3.0 * ui.time) * 0.5 + 0.5); }


// Pushes one accessibility node per call, so a widget drawn twice in a frame is reported twice.
void report(Ui& ui, Id id, std::string_view name, ui::A11yRole role, bool selected = false) {
  ui::A11yNode node;
  node.name = std::string(name);
  node.id = id;
  node.role = role;
  node.selected = selected ? 1 : 0;
  ui.a11y.push_back(std::move(node));
}

// A full-width row of a status line or a check box: a mark, then its text.
NodeStyle status_row() {
  // The gap of 11 separates the mark from its text. Start alignment keeps the mark beside the
  // first line when the text wraps.
  NodeStyle s = NodeStyle::row();
  s.width = SizeMode::fill(1);
  s.padding = {0, 0, 0, 10};
  s.gap = 11;
  s.cross_align = ui::CrossAlign::Start;
  return s;
}

// The style made clickable: the explicit id, hit-testable, the hand cursor.
NodeStyle clickable(Id id, NodeStyle s = NodeStyle::row()) {
  s.id = id;
  s.hit = ui::HitKind::Normal;
  s.cursor = ui::Cursor::Hand;
  return s;
}

}  // namespace

// A linear scan of the uploads queued so far this frame.
bool upload_queued(const Ui& ui, std::uint64_t key) {
  return std::any_of(ui.uploads.begin(), ui.uploads.end(), [&](const auto& u) { return u.key == key; });
}

NodeStyle fixed_box(float w, float h) {
  NodeStyle s;
  s.width = SizeMode::fixed(w);
  s.height = SizeMode::fixed(h);
  return s;
}

float hover(Ui& ui, Id id) {
  const float target = ui.window->response(id).hovered ? 1.0f : 0.0f;
  return ui.spring(ui::child_id(id, "h"), target, target, HOVER_OMEGA, HOVER_ZETA);
}

ui::gfx::Color mix(const ui::gfx::Color& a, const ui::gfx::Color& b, float f) {
  ui::gfx::Color out;
  // The result is not clamped: with channels 0 and 1 and f = 0.25 the result is 0.25, and any f
  // outside 0..1 extrapolates.
  for (int i = 0; i < 4; ++i) out[i] = a[i] + f * (b[i] - a[i]);
  return out;
}

namespace detail {

void draw_logo_picture(Ui& ui, float size, bool busy, std::string_view png) {
  const std::uint64_t key = logo::IMAGE_KEY;
  // image_cached may be empty, so it is tested before it is called. Without it the logo counts as
  // not cached.
  const bool cached = ui.image_cached && ui.image_cached(key);
  bool have = cached || upload_queued(ui, key);
  // Decoding runs only when neither the cache nor this frame's queue holds the key, so the PNG is
  // queued at most once a frame. have turns true only on a successful decode.
  if (!have) {
    if (auto decoded = png::decode_bgra(png)) {
      ui.uploads.push_back({key, decoded->width, decoded->height, std::move(decoded->pixels)});
      have = true;
    }
  }
  NodeStyle box = fixed_box(size, size);
  ui.node(box, [&](Ui& u) {
    // After a failed decode, have is false and the square gets the amber fill with radius size /
    // 2, a disc.
    if (have) u.paint(ui::cmd::Image{key, size * 0.22f, 1.0f});
    else u.paint(fill(colors::AMBER, size * 0.5f));
    if (busy) {
      // Alpha runs from 0.45 × 0.55 ≈ 0.25 up to 0.55 as pulse goes from 0 to 1.
      const float a = (pulse(u) * 0.55f + 0.45f) * 0.55f;
      u.paint_over(ui::cmd::StrokeRect{ui::gfx::solid(with_alpha(colors::AMBER, a)), size * 0.22f, 1.5f, -1.0f});
    }
  });
}

}  // namespace detail

void draw_logo(Ui& ui, float size, bool busy) { detail::draw_logo_picture(ui, size, busy, logo::png_bytes()); }

void status_dot(Ui& ui, float size, bool busy) {
  // While busy, alpha runs from 0.45 to 1; when idle the dot is fully opaque.
  const float a = busy ? pulse(ui) * 0.55f + 0.45f : 1.0f;
  ui.node(fixed_box(size, size), [&](Ui& u) { u.paint(fill(with_alpha(colors::AMBER, a), size * 0.5f)); });
}

void draw_busy_indicator(Ui& ui, bool busy, std::string title, std::optional<std::string> detail) {
  ui.node(status_row(), [&](Ui& u) {
    // 19 is about one title line (13 × 1.45 = 18.85), so the centred 6 × 6 square sits level with
    // the title's first line.
    NodeStyle mark = fixed_box(6, 19);
    mark.main_align = ui::MainAlign::Center;
    u.node(mark, [&](Ui& m) {
      // A busy square pulses between half and full amber; an idle one is FAINT at 0.55 alpha.
      const ui::gfx::Color c = busy ? with_alpha(colors::AMBER, pulse(m) * 0.5f + 0.5f) : with_alpha(colors::FAINT, 0.55f);
      m.node(fixed_box(6, 6), [&](Ui& s) { s.paint(fill(c, 0)); });
    });
    NodeStyle texts;
    texts.width = SizeMode::fill(1);
    texts.gap = 2;
    u.node(texts, [&](Ui& t) {
      add_text(t, title, text_style(colors::TEXT, 13, 1.45f, 400, ui::FontFamily::Sans, true), SizeMode::fill(1));
      if (detail)
        add_text(t, *detail, text_style(colors::FAINT, 12, 1.4f, 400, ui::FontFamily::Sans, true), SizeMode::fill(1));
    });
  });
}

bool toggle_switch(Ui& ui, Id id, bool on, std::string_view label) {
  const float target = on ? 1.0f : 0.0f;
  // k follows the checked state through its own spring, and the mark's side is 6 × k DIPs.
  const float k = ui.spring(ui::child_id(id, "on"), target, target, HOVER_OMEGA, HOVER_ZETA);
  const float h = hover(ui, id);
  // Reported before anything is built, with on as the selected flag.
  report(ui, id, label, ui::A11yRole::CheckBox, on);
  ui.node(clickable(id, status_row()), [&](Ui& u) {
    NodeStyle box = fixed_box(12, 12);
    box.offset = {-3, 3};
    box.main_align = ui::MainAlign::Center;
    box.cross_align = ui::CrossAlign::Center;
    u.node(box, [&](Ui& b) {
      b.paint(outline(mix(with_alpha(colors::TEXT, 0.15f), colors::MUTED, 0.6f * h), 0));
      const float mark = 6 * k;
      // Below 0.5 DIP (k under 1/12) no mark node is added at all.
      if (mark > 0.5f) b.node(fixed_box(mark, mark), [&](Ui& m) { m.paint(fill(colors::AMBER, 0)); });
    });
    const ui::gfx::Color c0 = on ? colors::TEXT : colors::MUTED;
    NodeStyle text;
    text.width = SizeMode::fill(1);
    text.offset = {-3, 0};
    text.shrink = true;
    // Hover moves the label 40 % of the way toward TEXT. Only an unchecked label visibly changes,
    // since a checked one already uses TEXT.
    u.add_text_node(text, display_safe(label),
                    text_style(mix(c0, colors::TEXT, 0.4f * h), 13, 1.45f, 400, ui::FontFamily::Sans, true));
  });
  // The click comes from the last frame. The caller flips on and passes the new value back on the
  // next frame.
  return ui.window->response(id).clicked;
}

bool text_button(Ui& ui, Id id, std::uint8_t icon, std::string_view label) {
  report(ui, id, label, ui::A11yRole::Button);
  const float h = hover(ui, id);
  NodeStyle row = clickable(id);
  row.height = SizeMode::fixed(30);
  row.padding = {10, 0, 10, 0};
  row.gap = 8;
  row.cross_align = ui::CrossAlign::Center;
  ui.node(row, [&](Ui& u) {
    // Nothing is painted until hover passes 0.01, so a button at rest adds no fill command.
    if (h > 0.01f) u.paint(fill(with_alpha(colors::HOVER_FILL, h), 6));
    const ui::gfx::Color c = mix(colors::MUTED, colors::TEXT, h);  // moves linearly, not in whole steps
    // NO_ICON (255) gives a label-only button; an empty label gives an icon-only one.
    if (icon != NO_ICON) u.icon(icon, 15, c);
    if (!label.empty()) add_text(u, label, text_style(c, 13, 1.5f, 500, ui::FontFamily::Sans, false), SizeMode::content());
  });
  return ui.window->response(id).clicked;
}

std::string_view tooltip_label(std::string_view tooltip) {
  // Two consecutive spaces mark the shortcut hint: "Changes  Ctrl D" gives "Changes". A single
  // space never cuts the text.
  const std::size_t cut = tooltip.find("  ");
  return cut == std::string_view::npos ? tooltip : tooltip.substr(0, cut);
}

bool icon_button(Ui& ui, Id id, std::uint8_t icon, std::string_view tooltip) {
  // The accessible name is the label alone, while the tooltip below shows the whole text with its
  // hint.
  report(ui, id, tooltip_label(tooltip), ui::A11yRole::Button);
  const float h = hover(ui, id);
  NodeStyle row = clickable(id);
  row.width = SizeMode::fixed(30);
  row.height = SizeMode::fixed(30);
  row.main_align = ui::MainAlign::Center;
  row.cross_align = ui::CrossAlign::Center;
  ui.node(row, [&](Ui& u) {
    if (h > 0.01f) u.paint(fill(with_alpha(colors::HOVER_FILL, h), 6));
    u.icon(icon, 15, mix(colors::FAINT, colors::TEXT, h));
  });
  ui::tooltip(ui, id, tooltip);
  return ui.window->response(id).clicked;
}

void key_caps(Ui& ui, std::string_view keys) {
  NodeStyle row = NodeStyle::row();
  row.gap = 3;
  row.cross_align = ui::CrossAlign::Center;
  const ui::TextStyle style = text_style(colors::MUTED, 10, 1.5f, 400, ui::FontFamily::Mono, false);
  ui.node(row, [&](Ui& u) {
    // One cap per word: "Ctrl  N" and "Ctrl N" both give two caps, and blank text gives an empty
    // row.
    for_each_word(keys, [&](std::string_view word) {
      NodeStyle cap = NodeStyle::row();
      cap.height = SizeMode::fixed(19);
      cap.padding = {5.5f, 0, 5.5f, 0};
      cap.main_align = ui::MainAlign::Center;
      cap.cross_align = ui::CrossAlign::Center;
      u.node(cap, [&](Ui& c) {
        // The fill goes under the word and the outline over it, both with corner radius 4.
        c.paint(fill(colors::HOVER_FILL, 4));
        c.paint_over(outline(with_alpha(colors::TEXT, 0.15f), 4));
        add_text(c, word, style, SizeMode::content());
      });
    });
  });
}

void hairline(Ui& ui) {
  NodeStyle s;
  s.width = SizeMode::fill(1);
  s.height = SizeMode::fixed(1);
  // A HAIRLINE fill with radius 0 across the full width draws the one-DIP line.
  ui.node(s, [](Ui& u) { u.paint(fill(colors::HAIRLINE, 0)); });
}

void vertical_hairline(Ui& ui) {
  NodeStyle s;
  s.width = SizeMode::fixed(1);
  s.height = SizeMode::fill(1);
  // The same line set upright: one DIP wide, filling the parent's height.
  ui.node(s, [](Ui& u) { u.paint(fill(colors::HAIRLINE, 0)); });
}

}  // namespace qelt::app
