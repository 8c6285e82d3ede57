// Text fields as a person sees them, over the default backdrop, written as PNG: a focused pill
// field with an icon and its caret, a focused flat field with an amber selection, a flat
// monospace field, an empty field showing its placeholder and an empty focused one with its caret.
// The file goes to the test's folder, or to QELT_GALLERY_DIR when that is set.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "toolkit/gfx/cairo/cairo_gfx.h"
#include "toolkit/gfx/cairo/png.h"
#include "toolkit/ui/layout.h"
#include "toolkit/ui/paint.h"
#include "toolkit/ui/window_state.h"
#include "toolkit/unit/gallery_dir.h"
#include "toolkit/widgets/text_field.h"

namespace {

using namespace qelt::ui;

constexpr std::array<float, 2> kView{720, 420};

struct Sample {
  Id id;
  float x, y;
  std::string text;
  TextFieldOptions options;
  bool focused;
  std::optional<std::pair<std::size_t, std::size_t>> selection;  // cursor, anchor
  std::unique_ptr<WindowState> state = std::make_unique<WindowState>();
};

TextFieldOptions options(std::string placeholder, float width, float height) {
  TextFieldOptions o;
  o.placeholder = std::move(placeholder);
  o.width = SizeMode::fixed(width);
  o.height = height;
  return o;
}

TEST(TextFieldGallery, FieldStatesOverTheBackdrop) {
  gfx::set_clear_color(std::nullopt);
  const std::filesystem::path dir = qelt::test::gallery_dir("text-field");
  auto made = gfx::CairoGfx::create(std::make_unique<gfx::ImageTarget>(), 720, 420, 96.0f);
  ASSERT_TRUE(made) << made.error();
  gfx::CairoGfx& g = **made;

  std::vector<Sample> samples;
  TextFieldOptions pill = options("Ask QELT anything", 420, 42);
  pill.pill = true;
  pill.icon = 33;
  samples.push_back({0x71, 60, 50, "Summarise the quarterly numbers", pill, true, std::nullopt});
  TextFieldOptions flat = options("C:\\Users\\…", 300, 26);
  flat.flat = true;
  samples.push_back({0x72, 60, 140, "~/projects/qelt/src/toolkit", flat, true, std::pair<std::size_t, std::size_t>{16, 2}});
  TextFieldOptions mono = flat;
  mono.monospace = true;
  samples.push_back({0x73, 60, 200, "/home/ada/code/qelt --release", mono, false, std::nullopt});
  samples.push_back({0x74, 60, 270, "", options("Ask anything", 360, 36), false, std::nullopt});
  samples.push_back({0x75, 60, 340, "", options("Search threads", 360, 36), true, std::nullopt});
  samples.back().options.icon = 33;

  for (int i = 0; i < 24; ++i) {
    ASSERT_TRUE(g.begin_frame());
    for (Sample& s : samples) {
      WindowState& st = *s.state;
      if (s.focused) st.focus = s.id;
      st.frame += 1;
      Ui ui(st, &g, kView);
      ui.time = i / 60.0;
      NodeStyle place = NodeStyle::row();
      place.position = Position::absolute(0, 0, 0, 0, s.x, s.y);
      ui.node(place, [&](Ui& u) { (void)text_field(u, s.id, s.text, s.options); });
      layout::layout_frame(ui, g.text(), st.scrolls);
      PaintOutput out = paint::paint_frame(ui, g);
      st.hits = std::move(out.hits);
      st.rects = std::move(out.rects);
      if (i == 0 && s.selection) {
        TextFieldState& f = st.widget_memory<TextFieldState>(s.id);
        f.cursor = s.selection->first;
        f.anchor = s.selection->second;
      }
    }
    ASSERT_TRUE(g.end_frame());
  }
  const auto file = dir / "text-field-1x.png";
  ASSERT_TRUE(gfx::write_png(g.scene(), file));
  std::printf("gallery: %s\n", file.c_str());

  for (const Sample& s : samples) {
    const gfx::Rect r = s.state->rects.at(s.id);
    EXPECT_EQ(r.w, s.options.width.value);
    EXPECT_EQ(r.h, s.options.height);
  }
}

}  // namespace
