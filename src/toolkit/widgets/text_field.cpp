#include "toolkit/widgets/text_field.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>
#include <vector>

#include "toolkit/gfx/gfx.h"
#include "toolkit/text/text.h"
#include "toolkit/ui/ui.h"
#include "toolkit/ui/window_state.h"
#include "toolkit/widgets/text_edit.h"

namespace qelt::ui {

namespace {

constexpr double kBlinkHalf = 0.53;  // seconds the caret is shown, then hidden
constexpr double kBlinkPeriod = 2 * kBlinkHalf;
constexpr float kFallbackWidth = 200;  // inner width before the field was first painted
constexpr float kCaretInset = 2;       // the caret stays this far inside the right edge
constexpr float kDrawWidth = 100000;   // layout width the text is drawn with
constexpr float kHitY = 4;

constexpr gfx::Color kText{237 / 255.0f, 237 / 255.0f, 239 / 255.0f, 1};
constexpr gfx::Color kDim{110 / 255.0f, 110 / 255.0f, 120 / 255.0f, 1};
constexpr gfx::Color kIconFocused{163 / 255.0f, 163 / 255.0f, 171 / 255.0f, 1};
constexpr gfx::Color kAmber{232 / 255.0f, 184 / 255.0f, 109 / 255.0f, 1};
constexpr gfx::Color kViolet{139 / 255.0f, 92 / 255.0f, 1, 1};
constexpr gfx::Color kCyan{45 / 255.0f, 226 / 255.0f, 1, 1};

TextStyle field_style(bool monospace) {
  TextStyle s;
  s.color = kText;
  s.size = monospace ? 12.5f : 13;
  s.tracking = 0;
  s.line_height = 1.5f;
  s.weight = 400;
  s.family = monospace ? FontFamily::Mono : FontFamily::Sans;
  s.align = TextAlign::Leading;
  s.wrap = false;
  s.uppercase = false;
  return s;
}

text::TextSystem* text_system(Ui& ui) { return ui.gfx ? &ui.gfx->text() : nullptr; }

// The caret position under window x in last frame's inner rectangle; 0 when no layout.
std::size_t position_at(Ui& ui, const std::string& text, const TextStyle& style, const gfx::Rect& inner,
                        float scroll, float x) {
  text::TextSystem* ts = text_system(ui);
  if (!ts) return 0;
  const auto hit = ts->hit_test(text, style, std::nullopt, x - inner.x + scroll, kHitY);
  return hit ? widgets::floor_char_boundary(text, *hit) : 0;
}

float caret_x_of(Ui& ui, const std::string& text, const TextStyle& style, std::size_t pos) {
  text::TextSystem* ts = text_system(ui);
  if (!ts) return 0;
  return ts->caret_x(text, style, std::nullopt, pos).value_or(0);
}

// Keeps the caret between the left edge and kCaretInset short of the right edge, and never
// scrolls further than the end of the text needs (a field that grew, or was first measured with
// the fallback width, shows its text from the start again).
float scroll_for(float scroll, float caret_x, float end_x, float width) {
  if (caret_x - scroll > width - kCaretInset) scroll = caret_x - width + kCaretInset;
  scroll = std::min(scroll, caret_x);
  scroll = std::min(scroll, end_x - width + kCaretInset);
  return std::max(scroll, 0.0f);
}

void paint_background(Ui& ui, const TextFieldOptions& o, float radius, float hover, float focus) {
  if (o.bare) return;
  if (o.flat) {
    ui.paint(cmd::FillRect{gfx::Solid{20 / 255.0f, 20 / 255.0f, 24 / 255.0f, 1}, 0, 0});
    ui.paint(cmd::StrokeRect{gfx::Solid{0.953f, 0.945f, 0.925f, 0.08f + 0.07f * std::max(hover, focus)}, 0, 1, 0.5f});
  } else if (o.pill) {
    gfx::GlassStyle g;
    g.radius = radius;
    g.blur = 3;
    g.tint = {1, 1, 1, 0.02f};
    g.saturation = 1.7f;
    g.brightness = 1.25f;
    g.refraction = 6;
    g.sheen = 1.6f;
    g.rim = 0.7f;
    g.reuse = false;
    ui.paint(cmd::Glass{g});
  } else {
    gfx::Linear shade{{{0, 0, 0, 0, 0.42f}, {1, 0, 0, 0, 0.28f}}, 0, 0, 0, 1};
    ui.paint(cmd::FillRect{shade, radius, 0});
    ui.paint(cmd::StrokeRect{gfx::Solid{1, 1, 1, 0.08f + 0.05f * hover}, radius, 1, 0.5f});
  }
}

void paint_focus_glow(Ui& ui, float radius, float focus) {
  ui.paint(cmd::Shadow{{kViolet[0], kViolet[1], kViolet[2], 0.5f * focus}, 0, 0, 26, -8});
  ui.paint_over(cmd::StrokeRect{gfx::Solid{kViolet[0], kViolet[1], kViolet[2], 0.6f * focus}, radius, 1, 0.5f});
}

}  // namespace

std::uint64_t TextFieldOutcome::packed() const {
  const std::uint8_t bytes[6] = {changed, submitted, cancelled, focused, gained_focus, lost_focus};
  std::uint64_t word = 0;
  for (int i = 0; i < 6; ++i) word |= static_cast<std::uint64_t>(bytes[i]) << (8 * i);
  return word;
}

Id text_field_inner_id(Id field) { return child_id(field, "inner"); }

TextFieldOutcome text_field(Ui& ui, Id id, std::string& text, const TextFieldOptions& o) {
  WindowState& window = *ui.window;
  TextFieldOutcome out;

  // Interaction as of last frame; a press on the field takes the focus.
  const Response response = window.response(id);
  bool focused = window.focus == id;
  if (response.press_started) {
    window.focus = id;
    focused = true;
  }

  ui.a11y.push_back(A11yNode{o.placeholder, text, id, 0, static_cast<std::uint8_t>(focused), 1, kNotToggle,
                             A11yRole::Edit});
  const TextStyle style = field_style(o.monospace);

  std::vector<InputEvent> events = std::exchange(ui.events, {});
  TextFieldState& st = window.widget_memory<TextFieldState>(id);
  // The caller may have replaced the text: positions are clamped and kept off the middle of a character.
  widgets::Caret caret{widgets::floor_char_boundary(text, st.cursor), widgets::floor_char_boundary(text, st.anchor)};

  const auto inner_it = window.rects.find(text_field_inner_id(id));
  const gfx::Rect* inner = inner_it == window.rects.end() ? nullptr : &inner_it->second;
  // Where a window x falls in the text, as the text was before this frame's keys.
  auto position = [&](float x) { return inner ? position_at(ui, text, style, *inner, st.scroll, x) : std::size_t{0}; };

  if (!focused) {
    out.lost_focus = st.was_focused;
    st.was_focused = 0;
    ui.events = std::move(events);
  } else {
    if (!st.was_focused) {
      if (!response.press_started) {
        caret.anchor = o.select_all_on_focus ? 0 : text.size();
        caret.cursor = text.size();
      }
      st.blink_start = ui.time;
      out.gained_focus = 1;
    }
    st.was_focused = 1;
    // The press is placed where it happened: the pointer may have moved on before this frame.
    if (response.press_started && inner) {
      caret.cursor = position(response.press_pos[0]);
      if (!ui.shift) caret.anchor = caret.cursor;
      st.selecting = 1;
      st.blink_start = ui.time;
    }
    if (response.double_clicked) {
      caret.anchor = 0;
      caret.cursor = text.size();
    }
    if (st.selecting) {
      if (!response.pressed) {
        st.selecting = 0;
      } else if (inner) {
        caret.cursor = position(ui.pointer[0]);
      }
    }

    std::vector<InputEvent> kept;
    const widgets::EditReport report =
        widgets::apply_keys(std::move(events), text, caret, window.window, kept);
    ui.events = std::move(kept);
    if (report.consumed) st.blink_start = ui.time;
    out.changed = report.changed;
    out.submitted = report.submitted;
    out.cancelled = report.cancelled;
  }
  out.focused = focused;
  st.cursor = caret.cursor;
  st.anchor = caret.anchor;

  // Caret and selection geometry on the edited text, then the scroll that keeps the caret shown.
  const float cursor_x = caret_x_of(ui, text, style, caret.cursor);
  const float anchor_x = caret.anchor == caret.cursor ? cursor_x : caret_x_of(ui, text, style, caret.anchor);
  const float end_x = caret.cursor == text.size() ? cursor_x : caret_x_of(ui, text, style, text.size());
  st.scroll = scroll_for(st.scroll, cursor_x, end_x, inner ? inner->w : kFallbackWidth);

  // The blink asks for exactly one frame, at the next change of visibility.
  double phase = std::fmod(ui.time - st.blink_start, kBlinkPeriod);
  if (phase < 0) phase = 0;
  const bool caret_visible = focused && phase < kBlinkHalf;
  if (focused) {
    const double next = (caret_visible ? kBlinkHalf : kBlinkPeriod) - phase + 0.005;
    ui.repaint_after_at_most(static_cast<float>(next));
  }

  const float focus_target = focused ? 1.0f : 0.0f;
  const float focus = ui.spring(child_id(id, "ring"), focus_target, focus_target, 20, 1);
  const float hover_target = response.hovered ? 1.0f : 0.0f;
  const float hover = ui.spring(child_id(id, "hov"), hover_target, hover_target, 34, 1);

  const float padding = o.bare ? 0 : o.pill ? 14 : 11;
  const float radius = o.flat ? 0 : o.pill ? o.height / 2 : 12;

  NodeStyle outer = NodeStyle::row();
  outer.id = id;
  outer.width = o.width;
  outer.height = SizeMode::fixed(o.height);
  outer.padding = {padding, 0, padding, 0};
  outer.cross_align = CrossAlign::Center;
  outer.gap = 8;
  outer.hit = HitKind::Normal;
  outer.cursor = Cursor::IBeam;
  outer.drop = kNoDrop;
  ui.node(outer, [&](Ui& u) {
    paint_background(u, o, radius, hover, focus);
    if (!o.flat && focus > 0.01f) paint_focus_glow(u, radius, focus);
    if (o.icon != 255) u.icon(o.icon, 15, focused ? kIconFocused : kDim);

    NodeStyle in;
    in.id = text_field_inner_id(id);
    in.width = SizeMode::fill(1);
    in.height = SizeMode::fill(1);
    in.direction = Direction::Column;
    in.cross_align = CrossAlign::Stretch;
    in.clip = 0.0f;
    in.hit = HitKind::None;
    u.node(in, [&](Ui& i) {
      TextFieldPainter painter{text,
                               o.placeholder,
                               style,
                               std::min(cursor_x, anchor_x),
                               std::max(cursor_x, anchor_x),
                               st.scroll,
                               cursor_x,
                               o.flat,
                               focused,
                               caret_visible};
      i.paint(cmd::Custom{std::move(painter)});
    });
  });
  return out;
}

void TextFieldPainter::operator()(gfx::Gfx& g, const gfx::Rect& rect) const {
  const auto hg = g.text().text_layout("Hg", style, std::nullopt);
  const float h = hg ? hg->height : 0;
  const float y = std::round(rect.y + (rect.h - h) / 2);

  // The text is laid out far wider than the field and scrolled: only the field's own rectangle shows.
  g.push_clip(rect, 0);
  if (select_right > select_left) {
    const gfx::Color c = flat ? kAmber : kViolet;
    g.fill_rounded_rect({rect.x + select_left - scroll, y, select_right - select_left, h}, flat ? 0 : 3,
                        gfx::Solid{c[0], c[1], c[2], focused ? 0.38f : 0.18f});
  }
  if (!text.empty()) {
    g.draw_text(text, style, {rect.x - scroll, y, kDrawWidth, h});
  } else {
    TextStyle dim = style;
    dim.color = kDim;
    g.draw_text(placeholder, dim, {rect.x, y, rect.w, h});
  }
  g.pop_clip();

  if (!caret_visible || !(h - 2 > 0)) return;
  const float x = std::round(rect.x + caret_x - scroll);
  const gfx::Rect bar{x - 0.5f, y + 1, 1.5f, h - 2};
  if (flat) {
    g.fill_rounded_rect(bar, 0, gfx::solid(kAmber));
  } else {
    const float r = std::clamp(0.75f, 0.0f, std::min(0.75f, (h - 2) / 2));
    g.fill_rounded_rect(bar, r,
                        gfx::Linear{{{0, kCyan[0], kCyan[1], kCyan[2], 1}, {1, kViolet[0], kViolet[1], kViolet[2], 1}},
                                    0, 0, 0, 1});
  }
}

}  // namespace qelt::ui
