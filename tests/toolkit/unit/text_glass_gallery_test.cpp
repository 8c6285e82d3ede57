// Text and glass as a person sees them, at 1x and 2x, written as PNG: the five faces at the
// views' sizes and weights, and over the backdrop a popup menu on glass with its shadow, a
// tooltip and the text field's pill with its focus glow. The files go to the test's folder, or to
// QELT_GALLERY_DIR when that is set.
#include <gtest/gtest.h>

#include <cstdlib>

#include "support/sandbox.h"
#include "toolkit/unit/gallery_dir.h"
#include "toolkit/gfx/cairo/cairo_gfx.h"
#include "toolkit/gfx/cairo/png.h"

namespace {

using namespace qelt::ui;
using gfx::Rect;

const gfx::Color kInk{237 / 255.0f, 237 / 255.0f, 239 / 255.0f, 1};
const gfx::Color kDim{163 / 255.0f, 163 / 255.0f, 171 / 255.0f, 1};

TextStyle face(FontFamily family, float size, std::uint16_t weight, gfx::Color color = kInk) {
  TextStyle t;
  t.family = family;
  t.size = size;
  t.weight = weight;
  t.color = color;
  return t;
}

gfx::GlassStyle popup_glass() { return {14, 24, {10 / 255.f, 10 / 255.f, 15 / 255.f, 0.8f}, 1.9f, 1.1f, 12, 1.2f, 0.9f, 0}; }

// The rows of faces; returns the rectangle of each text drawn.
std::vector<Rect> draw_faces(gfx::CairoGfx& g) {
  struct Row {
    const char* text;
    TextStyle style;
  };
  TextStyle caps = face(FontFamily::Sans, 11, 600, kDim);
  caps.tracking = 0.06f;
  caps.uppercase = true;
  const Row rows[] = {
      {"Inter 13 regular: Summarise the quarterly numbers, 0123456789", face(FontFamily::Sans, 13, 400)},
      {"Inter 13 medium: Open the report in a new window", face(FontFamily::Sans, 13, 500)},
      {"Inter 15 semibold: Settings and memory", face(FontFamily::Sans, 15, 600)},
      {"recent threads (11 semibold, tracked capitals)", caps},
      {"Geist Mono 12.5: ~/code/qelt $ git status --short", face(FontFamily::Mono, 12.5f, 400)},
      {"Instrument Serif italic 30: What shall we do today?", face(FontFamily::SerifItalic, 30, 400)},
      {"Instrument Serif 30: A quiet agent", face(FontFamily::Serif, 30, 400)},
      {"Beyond the fonts: \xce\xa9 \xd0\x96 \xe2\x86\x92 \xe2\x8c\x98 \xe2\x87\xa7 \xf0\x9f\x98\x80", face(FontFamily::Sans, 14, 400)},
  };
  g.fill_rounded_rect(Rect{40, 40, 560, 380}, 16, gfx::Solid{14 / 255.0f, 14 / 255.0f, 17 / 255.0f, 0.85f});
  std::vector<Rect> drawn;
  float y = 60;
  for (const Row& row : rows) {
    auto size = g.text().text_layout(row.text, row.style, 520.f);
    const float h = size ? size->height : 20;
    Rect r{60, y, 520, h};
    g.draw_text(row.text, row.style, r);
    drawn.push_back(Rect{60, y, size ? size->width : 0, h});
    y += h + 14;
  }
  TextStyle para = face(FontFamily::Sans, 13, 400, kDim);
  para.wrap = true;
  const char* text =
      "Wrapped text sits on uniform lines one and a half times its size, and a text that does not fit on one line "
      "ends in an ellipsis instead:";
  auto size = g.text().text_layout(text, para, 520.f);
  g.draw_text(text, para, Rect{60, y, 520, size->height});
  y += size->height + 6;
  g.draw_text("An ellipsised title that is far too long for the two hundred DIPs it gets here", face(FontFamily::Sans, 13, 500),
              Rect{60, y, 200, 20});
  return drawn;
}

// Content behind the glass: coloured cards and text.
void draw_content(gfx::CairoGfx& g) {
  const gfx::Color colors[] = {{0.55f, 0.36f, 1, 1}, {0.18f, 0.89f, 1, 1}, {0.91f, 0.72f, 0.43f, 1}, {1, 0.24f, 0.73f, 1}};
  for (int i = 0; i < 8; ++i) {
    g.fill_rounded_rect(Rect{660 + (i % 4) * 150.0f, 60 + (i / 4) * 120.0f, 130, 100}, 12, gfx::solid(colors[i % 4]));
    g.draw_text("Card " + std::to_string(i + 1), face(FontFamily::Sans, 18, 700, {0.05f, 0.05f, 0.07f, 1}),
                Rect{676 + (i % 4) * 150.0f, 72 + (i / 4) * 120.0f, 110, 24});
  }
}

TEST(TextGlassGallery, FacesPopupTooltipAndPillAtOneAndTwoTimes) {
  gfx::set_clear_color(std::nullopt);
  const std::filesystem::path dir = qelt::test::gallery_dir("gallery");
  for (int scale : {1, 2}) {
    auto made = gfx::CairoGfx::create(std::make_unique<gfx::ImageTarget>(), 1320 * scale, 860 * scale, 96.0f * scale);
    ASSERT_TRUE(made) << made.error();
    gfx::CairoGfx& g = **made;
    ASSERT_TRUE(g.begin_frame());
    std::vector<Rect> faces = draw_faces(g);
    draw_content(g);
    // Popup menu: its shadow (black 0.7, dy 18, blur 50, spread -10), glass, items.
    const Rect menu{760, 120, 240, 250};
    g.draw_shadow(Rect{menu.x + 10, menu.y + 28, menu.w - 20, menu.h - 20}, {0, 0, 0, 0.7f}, 50);
    g.draw_glass(menu, popup_glass());
    const char* items[] = {"Open", "Show in folder", "Copy path", "Rename", "Delete"};
    for (int i = 0; i < 5; ++i) {
      const Rect item{menu.x + 6, menu.y + 8 + i * 34.0f, menu.w - 12, 32};
      if (i == 1) g.fill_rounded_rect(item, 8, gfx::Solid{1, 1, 1, 0.08f});
      g.draw_icon(static_cast<std::uint8_t>(i), Rect{item.x + 10, item.y + 8, 16, 16}, kDim, 1.5f);
      g.draw_text(items[i], face(FontFamily::Sans, 13, 400), Rect{item.x + 36, item.y + 7, 180, 18});
    }
    // Tooltip.
    gfx::GlassStyle tip = popup_glass();
    tip.radius = 9;
    tip.refraction = 0;
    const Rect tooltip{1040, 300, 170, 28};
    g.draw_glass(tooltip, tip);
    g.draw_text("Open in a new window", face(FontFamily::Sans, 12, 400), Rect{tooltip.x + 10, tooltip.y + 6, 150, 16});
    // The text field's pill with its focus glow, placeholder and caret.
    const Rect pill{660, 520, 600, 42};
    g.draw_shadow(Rect{pill.x + 8, pill.y + 8, pill.w - 16, pill.h - 16}, {0.545f, 0.361f, 1, 0.5f}, 26);
    g.draw_glass(pill, {21, 3, {1, 1, 1, 0.02f}, 1.7f, 1.25f, 6, 1.6f, 0.7f, 0});
    g.stroke_rounded_rect(Rect{pill.x + 0.5f, pill.y + 0.5f, pill.w - 1, pill.h - 1}, 20.5f, 1,
                          gfx::Solid{0.545f, 0.361f, 1, 0.6f});
    g.draw_text("Ask QELT to do something", face(FontFamily::Sans, 13, 400, {110 / 255.f, 110 / 255.f, 120 / 255.f, 1}),
                Rect{pill.x + 14, pill.y + 11, 500, 20});
    ASSERT_TRUE(g.end_frame());
    const auto file = dir / ("text-glass-" + std::to_string(scale) + "x.png");
    ASSERT_TRUE(gfx::write_png(g.scene(), file));
    std::printf("gallery: %s\n", file.c_str());

    cairo_surface_t* s = g.scene();
    const unsigned char* d = cairo_image_surface_get_data(s);
    const int stride = cairo_image_surface_get_stride(s);
    auto green = [&](float x, float y) {
      return d[static_cast<std::size_t>(y * scale) * stride + static_cast<std::size_t>(x * scale) * 4 + 1];
    };
    // Every face row holds bright ink.
    for (std::size_t i = 0; i + 1 < faces.size(); ++i) {
      const Rect& r = faces[i];
      ASSERT_GT(r.w, 100) << i;
      int bright = 0;
      for (float y = r.y; y < r.y + r.h; y += 0.5f)
        for (float x = r.x; x < r.x + r.w; x += 0.5f) bright += green(x, y) > 110;
      EXPECT_GT(bright, 30) << "row " << i << " at " << scale << "x";
    }
    // The popup is frosted: a card edge behind it no longer shows as a hard step.
    EXPECT_LT(std::abs(int(green(805, 200)) - int(green(815, 200))), 40);
    // The shadow darkens the backdrop just below the popup.
    EXPECT_LT(green(880, 380), green(880, 460) + 1);
  }
}

}  // namespace
