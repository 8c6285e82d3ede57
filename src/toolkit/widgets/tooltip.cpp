#include "toolkit/widgets/tooltip.h"

#include <algorithm>

#include "toolkit/gfx/gfx.h"
#include "toolkit/text/text.h"
#include "toolkit/ui/ui.h"
#include "toolkit/ui/window_state.h"
#include "toolkit/widgets/dark_glass.h"

namespace qelt::ui {
namespace {

constexpr float kBubbleHeight = 28;
constexpr float kSidePadding = 10;
constexpr float kMargin = 8;

TextStyle bubble_text() {
  TextStyle t;
  t.color = {0.929f, 0.929f, 0.937f, 1};
  t.size = 12;
  t.line_height = 1.5f;
  t.weight = 400;
  t.family = FontFamily::Sans;
  return t;
}

// The bubble's width: the text's one-line width plus the side padding; the padding alone when
// the text cannot be laid out.
float bubble_width(Ui& ui, std::string_view text, const TextStyle& style) {
  if (!ui.gfx) return 2 * kSidePadding;
  const auto size = ui.gfx->text().text_layout(text, style, std::nullopt);
  return (size ? size->width : 0) + 2 * kSidePadding;
}

}  // namespace

void tooltip(Ui& ui, Id anchor, std::string_view text) {
  WindowState& window = *ui.window;
  const Response r = window.response(anchor);
  TooltipTimer& timer = window.widget_memory<TooltipTimer>(child_id(anchor, "tip"));
  if (!r.hovered || r.pressed) {
    timer.has = 0;
    return;
  }
  if (!timer.has) {
    timer.has = 1;
    timer.since = ui.time;
  }
  const double elapsed = ui.time - timer.since;
  if (elapsed < kTooltipDelay) {
    ui.repaint_after_at_most(static_cast<float>(kTooltipDelay - elapsed) + 0.01f);
    return;
  }

  const float appear = ui.spring(child_id(anchor, "tipa"), 0, 1, 20, 1);
  const TextStyle style = bubble_text();
  const float w = bubble_width(ui, text, style);

  // Centred on the anchor and kept 8 DIPs inside the window; a window too narrow for that puts
  // the bubble at the left margin.
  const gfx::Rect a = r.rect;
  const float max_x = ui.viewport[0] - w - kMargin;
  const float centred = a.x + a.w / 2 - w / 2;
  const float x = max_x < kMargin ? kMargin : std::clamp(centred, kMargin, max_x);

  const float below = a.y + a.h + kMargin;
  const bool fits_below = below + kBubbleHeight < ui.viewport[1];
  const float y = fits_below ? below - 4 * (1 - appear) : a.y - 36 + 4 * (1 - appear);

  ui.overlay([&](Ui& o) {
    NodeStyle bubble = NodeStyle::row();
    bubble.position = Position::absolute(0, 0, 0, 0, x, y);
    bubble.width = SizeMode::content();
    bubble.height = SizeMode::fixed(kBubbleHeight);
    bubble.padding = {kSidePadding, 0, kSidePadding, 0};
    bubble.cross_align = CrossAlign::Center;
    bubble.opacity = appear;
    bubble.hit = HitKind::None;
    o.node(bubble, [&](Ui& b) {
      b.paint(cmd::Glass{dark_glass(9, 0)});
      b.text(text, style);
    });
  });
}

}  // namespace qelt::ui
