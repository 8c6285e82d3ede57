// A representative reply (headings, prose, lists with task boxes, a quote, a rule, code in py,
// rust and sh, a diff) and every shared widget (busy and steady, hovered and not), drawn through
// the Cairo context with the real fonts and written as PNG for a person to look at. The file goes
// to the test's folder, or to QELT_GALLERY_DIR when that is set.
#include <gtest/gtest.h>

#include <functional>

#include "app/display_text.h"
#include "app/md.h"
#include "app/widgets.h"
#include "toolkit/gfx/cairo/cairo_gfx.h"
#include "toolkit/gfx/cairo/png.h"
#include "toolkit/ui/layout.h"
#include "toolkit/ui/paint.h"
#include "toolkit/ui/window_state.h"
#include "toolkit/unit/gallery_dir.h"

namespace qelt::app {
namespace {

using namespace qelt::ui;

// The view size matches the 1320 by 1100 Cairo surface created in the test.
constexpr std::array<float, 2> kView{1320, 1100};

// Every fence in the reply is closed, so each block kind, including the diff and the plain text
// fence, renders complete.
constexpr std::string_view kReply = R"(# Quarterly report
The numbers for **March** are in. I read `report.xlsx` and compared it with [last year](notes/2025.md).

## What changed
1. Revenue rose by 12%.
2. Costs fell, mostly travel.
   The one-off refund is left out.
- [x] Check the totals
- [ ] Draft the email to Ada
- Nested notes
  - stay indented
> The chart on page four still uses the old baseline.

---
**Next steps**
```py
def total(rows):  # sum the amounts
    return sum(r["amount"] for r in rows if r.ok) * 1.5e3
```
```rust
fn main() {
    let x: u32 = 0x1F; // mask
    println!("{}", x);
}
```
```sh
ls -la ~/reports | grep 'march'  # list
```
```diff
--- a/report.md
+++ b/report.md
@@ -1,3 +1,3 @@
 # Report
-Revenue: 10
+Revenue: 12
 Costs: 4
```
```text
plain output, kept as it is
```)";

// Shares one Cairo context across frames and fixes the animation time, so busy widgets draw at the
// same phase on every run.
struct Gallery {
  gfx::CairoGfx& g;
  double time = 0.4;

  // One frame's build under `state`, uploaded, laid out and painted into the scene.
  void frame(WindowState& state, const std::function<void(Ui&)>& build) {
    state.frame += 1;
    Ui ui(state, &g, kView);
    ui.time = time;
    // Lets the build ask the context's image cache whether a key is already uploaded.
    ui.image_cached = [this](std::uint64_t key) { return g.image_cached(key); };
    build(ui);
    // Images requested during the build must reach the context before painting. A failed upload
    // stops the test.
    for (const auto& u : ui.uploads) ASSERT_TRUE(g.upload_image(u.key, u.width, u.height, u.pixels));
    layout::layout_frame(ui, g.text(), state.scrolls);
    PaintOutput out = paint::paint_frame(ui, g);
    // The paint's hits and rects are stored back into the window state, where the next frame built
    // on it can read them.
    state.hits = std::move(out.hits);
    state.rects = std::move(out.rects);
  }
};

// An absolutely placed panel at x, y with a fixed width, padding 20 on each side and a gap of 14.
NodeStyle panel(float x, float y, float w) {
  NodeStyle p;
  p.position = Position::absolute(0, 0, 0, 0, x, y);
  p.width = SizeMode::fixed(w);
  p.padding = {20, 20, 20, 20};
  p.gap = 14;
  return p;
}

void caption(Ui& ui, std::string_view text) {
  TextStyle t;
  t.size = 11;
  t.color = {117 / 255.0f, 114 / 255.0f, 108 / 255.0f, 1};
  t.family = FontFamily::Mono;
  ui.text(text, t);
}

// A row with a given gap whose children are centred on the cross axis.
NodeStyle row(float gap = 16) {
  NodeStyle r = NodeStyle::row();
  r.gap = gap;
  r.cross_align = CrossAlign::Center;
  return r;
}

// Draws every shared widget in its steady, not-hovered form. It ends with a "hovered:" caption
// above the spot where hovered_widgets places its copies by absolute position.
void widgets(Ui& ui) {
  caption(ui, "logo steady and busy, status dots, key caps");
  ui.node(row(), [&](Ui& r) {
    draw_logo(r, 48, false);
    draw_logo(r, 48, true);
    status_dot(r, 8, false);
    status_dot(r, 8, true);
    key_caps(r, "Ctrl  Shift N");
  });
  caption(ui, "status lines busy and steady");
  draw_busy_indicator(ui, true, "Reading report.xlsx", std::string("3 of 9 sheets"));
  draw_busy_indicator(ui, false, "Waiting for you", std::nullopt);
  caption(ui, "check boxes, buttons: not hovered");
  // Ids 0x1001 to 0x1006 differ from the 0x2001 to 0x2006 used by the hovered copies.
  toggle_switch(ui, 0x1001, true, "Watch notifications (on)");
  toggle_switch(ui, 0x1002, false, "Read my e-mail replies (off)");
  ui.node(row(4), [&](Ui& r) {
    text_button(r, 0x1003, 37, "Copy");
    text_button(r, 0x1004, NO_ICON, "Show QELT how");
    // An empty label covers a button with no text.
    text_button(r, 0x1005, NO_ICON, "");
    icon_button(r, 0x1006, 12, "Board  Ctrl B");
  });
  hairline(ui);
  caption(ui, "display texts between hairlines");
  TextStyle t;
  t.size = 13;
  t.color = {243 / 255.0f, 241 / 255.0f, 236 / 255.0f, 1};
  NodeStyle tall = row();
  tall.height = SizeMode::fixed(24);
  ui.node(tall, [&](Ui& r) {
    // Shows the display-text helpers' output between hairlines, with a title long enough to need
    // ellipsizing.
    r.text(humanize_identifier("schedule_wakeup"), t);
    vertical_hairline(r);
    r.text(compact_count(1234) + " / " + compact_count(12999), t);
  });
  ui.text(ellipsize_title("Summarise the quarterly report and draft an email to the tea"), t);
  caption(ui, "hovered:");
}

// The hovered widgets, each drawn by its own window record whose hover is that widget.
struct Hovered {
  // Serves both as the widget's id and as the hover set on its own window state.
  Id id;
  float x, y;
  std::function<void(Ui&, Id)> draw;
};

// The coordinates place each copy in the right-hand panel below the "hovered:" caption.
std::vector<Hovered> hovered_widgets() {
  return {
      {0x2001, 820, 585, [](Ui& ui, Id id) { toggle_switch(ui, id, true, "Watch notifications (on, hovered)"); }},
      {0x2002, 820, 615, [](Ui& ui, Id id) { toggle_switch(ui, id, false, "Read my e-mail replies (off, hovered)"); }},
      {0x2003, 820, 650, [](Ui& ui, Id id) { text_button(ui, id, 37, "Copy"); }},
      {0x2004, 910, 650, [](Ui& ui, Id id) { text_button(ui, id, NO_ICON, "Show QELT how"); }},
      {0x2005, 1050, 650, [](Ui& ui, Id id) { text_button(ui, id, NO_ICON, ""); }},
      {0x2006, 1090, 650, [](Ui& ui, Id id) { icon_button(ui, id, 12, "Board  Ctrl B"); }},
  };
}

TEST(MdWidgetsGallery, ReplyCodeDiffAndWidgets) {
  gfx::set_clear_color(gfx::Color{9 / 255.0f, 9 / 255.0f, 11 / 255.0f, 1});
  // Renders offscreen to an image of the view's size, and the resulting scene is written as PNG.
  auto made = gfx::CairoGfx::create(std::make_unique<gfx::ImageTarget>(), 1320, 1100, 96.0f);
  ASSERT_TRUE(made) << made.error();
  Gallery gallery{**made};
  gfx::CairoGfx& g = **made;

  WindowState plain;
  // Each hovered widget gets its own window state whose hover is that widget's id, so one scene
  // shows it hovered while the plain state draws the rest.
  std::vector<std::unique_ptr<WindowState>> hover_states;
  const std::vector<Hovered> hovered = hovered_widgets();
  for (const Hovered& h : hovered) {
    hover_states.push_back(std::make_unique<WindowState>());
    hover_states.back()->hover = h.id;
  }
  // The scene is drawn twice over the same states, so the second pass builds on the hits and rects
  // stored by the first.
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(g.begin_frame());
    gallery.frame(plain, [&](Ui& ui) {
      ui.node(panel(20, 20, 760), [&](Ui& p) {
        p.paint(cmd::FillRect{gfx::Solid{14 / 255.0f, 14 / 255.0f, 17 / 255.0f, 1}, 16, 0});
        md::render(p, kReply);
      });
      ui.node(panel(800, 20, 500), [&](Ui& p) { widgets(p); });
    });
    // Every hovered copy is its own frame call, painted into the same scene between begin_frame
    // and end_frame.
    for (std::size_t k = 0; k < hovered.size(); ++k) {
      const Hovered& h = hovered[k];
      gallery.frame(*hover_states[k], [&](Ui& ui) {
        NodeStyle at = NodeStyle::row();
        at.position = Position::absolute(0, 0, 0, 0, h.x, h.y);
        at.width = SizeMode::fixed(460);
        ui.node(at, [&](Ui& a) { h.draw(a, h.id); });
      });
    }
    ASSERT_TRUE(g.end_frame());
  }
  // gallery_dir picks the folder, and the file is written after the second pass.
  const auto file = qelt::test::gallery_dir("md-widgets") / "md-widgets-1x.png";
  ASSERT_TRUE(gfx::write_png(g.scene(), file));
  std::printf("gallery: %s\n", file.c_str());
  // The key is checked only as given to image_cached, to confirm that an upload under it happened
  // during the frames.
  EXPECT_TRUE(g.image_cached(0x51454C544C4F474FULL)) << "the logo was uploaded";
}

}  // namespace
}  // namespace qelt::app

namespace qelt::app {
namespace {

// Malformed and oversized replies through the real text system: laid out and painted without
// a failure, and the frame ends cleanly.
TEST(MdWidgetsGallery, BadRepliesLayOutAndPaintWithTheRealFonts) {
  // A smaller 800 by 600 surface. Each input gets its own window state and its own begin and end
  // of frame.
  auto made = gfx::CairoGfx::create(std::make_unique<gfx::ImageTarget>(), 800, 600, 96.0f);
  ASSERT_TRUE(made) << made.error();
  Gallery gallery{**made};
  std::string long_line(200000, 'w');
  std::string minified = "```js\n";
  for (int i = 0; i < 25000; ++i) minified += "a,";
  // The NUL-bearing input is built with an explicit length of 13 so its bytes after the NUL
  // survive. The minified fence is never closed.
  const std::string inputs[] = {
      long_line,
      "```\n" + long_line,
      minified,
      std::string("a\0b\r\n```\xC3\n\xFF\xFE\n", 13),
      std::string(50000, ' ') + "- deep",
  };
  for (const std::string& text : inputs) {
    WindowState state;
    ASSERT_TRUE((*made)->begin_frame());
    gallery.frame(state, [&](Ui& ui) { md::render(ui, text); });
    // end_frame must succeed after every input.
    EXPECT_TRUE((*made)->end_frame());
  }
}

}  // namespace
}  // namespace qelt::app
