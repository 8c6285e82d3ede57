// A gallery of what the context draws, at 1x and 2x, written as PNG for a person to look at:
// the 80 icons, marks of several seeds and sizes, arcs, shapes and the default backdrop. The
// files go to the test's folder, or to QELT_GALLERY_DIR when that is set.
#include <gtest/gtest.h>

#include <cstdlib>

#include "support/sandbox.h"
#include "toolkit/unit/gallery_dir.h"
#include "toolkit/gfx/cairo/cairo_gfx.h"
#include "toolkit/gfx/cairo/png.h"

namespace {

using namespace qelt::ui;
using gfx::Rect;

void draw_gallery(gfx::CairoGfx& g) {
  const gfx::Color ink{0.953f, 0.945f, 0.925f, 1};
  const gfx::Paint panel = gfx::Solid{14 / 255.0f, 14 / 255.0f, 17 / 255.0f, 0.85f};
  // The icons, 10 to a row, at 24 DIPs (stroke 1.75).
  g.fill_rounded_rect(Rect{40, 40, 480, 400}, 16, panel);
  for (int kind = 0; kind < 80; ++kind) {
    const float x = 60 + (kind % 10) * 46.0f, y = 60 + (kind / 10) * 46.0f;
    g.draw_icon(static_cast<std::uint8_t>(kind), Rect{x, y, 24, 24}, ink, 1.75f);
  }
  // The same icons at 12 and 48 DIPs.
  for (int kind = 0; kind < 10; ++kind) {
    g.draw_icon(static_cast<std::uint8_t>(kind), Rect{60 + kind * 20.0f, 440 + 20, 12, 12}, ink, 1.1f);
    g.draw_icon(static_cast<std::uint8_t>(kind), Rect{60 + kind * 60.0f, 560, 48, 48}, ink, 3.5f);
  }
  // Marks: several seeds, the three size classes, a glow.
  g.fill_rounded_rect(Rect{560, 40, 720, 260}, 16, panel);
  const char* seeds[] = {"abc", "qelt", "Ada Lovelace", "research", "designer", "ops"};
  for (int i = 0; i < 6; ++i) g.draw_mark(Rect{580 + i * 115.0f, 60, 100, 100}, std::nullopt, seeds[i], 9, 0);
  const float sides[] = {24, 32, 48, 64, 80};
  float x = 580;
  for (float s : sides) {
    g.draw_mark(Rect{x, 190, s, s}, std::nullopt, "abc", 9, 0);
    x += s + 20;
  }
  g.draw_mark(Rect{x + 20, 180, 90, 90}, 4, "drag", 9, 1);
  g.draw_mark(Rect{x + 130, 180, 90, 90}, std::nullopt, "inner", 24, 0);
  // Arcs and shapes.
  g.fill_rounded_rect(Rect{560, 330, 720, 200}, 16, panel);
  const float progress[] = {0.0005f, 0.1f, 0.25f, 0.5f, 0.75f, 0.95f, 1.2f};
  const gfx::Paint amber = gfx::Solid{232 / 255.0f, 184 / 255.0f, 109 / 255.0f, 1};
  for (int i = 0; i < 7; ++i) {
    g.draw_arc(610 + i * 95.0f, 390, 30, 1, gfx::Solid{1, 1, 1, 0.08f}, 4);
    g.draw_arc(610 + i * 95.0f, 390, 30, progress[i], amber, 4);
  }
  const gfx::Paint accent = gfx::Linear{{{0, 45 / 255.0f, 226 / 255.0f, 1, 1},
                                         {0.5f, 139 / 255.0f, 92 / 255.0f, 1, 1},
                                         {1, 1, 61 / 255.0f, 187 / 255.0f, 1}},
                                        0, 0, 1, 1};
  g.fill_rounded_rect(Rect{590, 450, 200, 60}, 12, accent);
  g.stroke_rounded_rect(Rect{810, 450, 200, 60}, 12, 1.5f, gfx::Solid{1, 1, 1, 0.3f});
  g.draw_line(1030, 450, 1250, 510, 2, accent, Rect{1030, 450, 220, 60});
  g.fill_circle(1140, 480, 6, gfx::Color{45 / 255.0f, 226 / 255.0f, 1, 1});
}

TEST(Gallery, IconsMarksArcsAndTheBackdropAtOneAndTwoTimes) {
  gfx::set_clear_color(std::nullopt);
  const std::filesystem::path dir = qelt::test::gallery_dir("gallery");
  for (int scale : {1, 2}) {
    auto made = gfx::CairoGfx::create(std::make_unique<gfx::ImageTarget>(), 1320 * scale, 860 * scale, 96.0f * scale);
    ASSERT_TRUE(made) << made.error();
    gfx::CairoGfx& g = **made;
    ASSERT_TRUE(g.begin_frame());
    draw_gallery(g);
    ASSERT_TRUE(g.end_frame());
    const auto file = dir / ("gallery-" + std::to_string(scale) + "x.png");
    ASSERT_TRUE(gfx::write_png(g.scene(), file));
    std::printf("gallery: %s\n", file.c_str());
    // Every icon cell holds ink.
    cairo_surface_t* s = g.scene();
    const unsigned char* d = cairo_image_surface_get_data(s);
    const int stride = cairo_image_surface_get_stride(s);
    for (int kind = 0; kind < 80; ++kind) {
      const int x0 = (60 + (kind % 10) * 46) * scale, y0 = (60 + (kind / 10) * 46) * scale;
      int bright = 0;
      for (int y = y0; y < y0 + 24 * scale; ++y)
        for (int x = x0; x < x0 + 24 * scale; ++x) bright += d[static_cast<std::size_t>(y) * stride + x * 4 + 1] > 128;
      EXPECT_GT(bright, 4 * scale * scale) << "icon " << kind << " at " << scale << "x";
    }
  }
}

}  // namespace
