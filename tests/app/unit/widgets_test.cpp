// The shared view widgets: their node trees, the logo's one upload, hover and clicks through the
// frame driver.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <tuple>
#include <vector>

#include "app/widgets.h"
#include "base/logo.h"
#include "toolkit/gfx/recording.h"
#include "toolkit/ui/layout.h"
#include "toolkit/ui/window_state.h"
#include "toolkit/unit/widget_harness.h"

namespace qelt::app {
namespace {

using namespace qelt::ui;
using gfx::Color;

// The busy colour; the status square's red channel is compared against it while busy.
constexpr Color kAmber{232 / 255.0f, 184 / 255.0f, 109 / 255.0f, 1};

// A frame's build context on the recording context (fixed-advance text), at time t.
struct Build {
  // Each Build owns its own clock, window state and recording context, so the cases of one test
  // never share nodes; t becomes the frame time that the pulsing alphas are computed from.
  explicit Build(double t = 0) { ui.time = t; }
  testing::FakeClock clock;
  WindowState state{clock, false};
  gfx::RecordingGfx gfx;
  Ui ui{state, &gfx, {800, 600}};
  const Node& node(NodeIndex i) const { return ui.nodes[i]; }
  // children.at(k) throws on a missing child, so a tree of the wrong shape fails the test instead
  // of reading out of range.
  const Node& child(NodeIndex parent, std::size_t k) const { return ui.nodes[ui.nodes[parent].children.at(k)]; }
  // The root is index 0 and the widget drawn last is its last child; this is how each case finds
  // the node it has just built.
  NodeIndex last_child() const { return ui.nodes[0].children.back(); }
};

// Reads the solid paint of a filled or stroked rectangle; std::get throws if that paint is not
// solid. Any other command records a failure and returns a default Solid, so the test goes on and
// the expected values miss.
gfx::Solid solid_of(const PaintCmd& c) {
  if (auto* f = std::get_if<cmd::FillRect>(&c)) return std::get<gfx::Solid>(f->paint);
  if (auto* s = std::get_if<cmd::StrokeRect>(&c)) return std::get<gfx::Solid>(s->paint);
  ADD_FAILURE() << "not a filled or stroked rectangle";
  return {};
}

// Two logos in the first frame share a single upload of a 256 by 256 picture at 4 bytes a pixel,
// and the later frames queue none, which makes the counts 1, 0, 0, 0. Every logo node is the image
// itself, with a corner radius of 0.22 times its width, and takes no hits.
TEST(Logo, OneUploadOnTheFirstFrameDrawnThatFrameAndNoneLater) {
  std::vector<std::size_t> uploads;
  std::vector<std::uint64_t> keys;
  testing::WidgetWindow w([&](Ui& ui) {
    draw_logo(ui, 32, false);
    draw_logo(ui, 64, true);  // a second logo in the same frame queues nothing
    uploads.push_back(ui.uploads.size());
    for (const auto& u : ui.uploads) {
      keys.push_back(u.key);
      EXPECT_EQ(u.width, 256u);
      EXPECT_EQ(u.pixels.size(), 256u * 256 * 4);
    }
    for (NodeIndex i : ui.nodes[0].children) {
      const Node& n = ui.nodes[i];
      ASSERT_EQ(n.paint.size(), 1u);
      const auto* image = std::get_if<cmd::Image>(&n.paint[0]);
      ASSERT_NE(image, nullptr) << "the picture, not the disc";
      EXPECT_FLOAT_EQ(image->radius, n.style.width.value * 0.22f);
      EXPECT_EQ(image->key, logo::IMAGE_KEY);
      EXPECT_EQ(n.style.hit, HitKind::None);
    }
  });
  // One frame and then three more give the four upload counts that are checked below.
  w.frame();
  w.frames(3);
  EXPECT_EQ(uploads, (std::vector<std::size_t>{1, 0, 0, 0}));
  EXPECT_EQ(keys, std::vector<std::uint64_t>{logo::IMAGE_KEY});
  int images = 0;
  for (const gfx::Call& c : w.calls()) images += c.kind == gfx::CallKind::Image;
  // The two logos reach the recording as two image calls.
  EXPECT_EQ(images, 2);
}

// With bytes that fail to decode, nothing is uploaded and the logo becomes a 40-wide disc of
// radius 20, half its side. Only when busy does a ring get stroked over it: 1.5 wide, pushed 1
// outward, with the picture's 0.22 corner ratio.
TEST(Logo, UndecodablePictureIsAnAmberDiscWithTheBusyOutlineWhenBusy) {
  for (bool busy : {false, true}) {
    Build b(0.7);
    detail::draw_logo_picture(b.ui, 40, busy, "\x89PNG broken");
    EXPECT_TRUE(b.ui.uploads.empty());
    const Node& n = b.node(b.last_child());
    EXPECT_EQ(n.style.width, SizeMode::fixed(40));
    ASSERT_EQ(n.paint.size(), 1u);
    const auto& disc = std::get<cmd::FillRect>(n.paint[0]);
    EXPECT_FLOAT_EQ(disc.radius, 20);
    EXPECT_FLOAT_EQ(solid_of(n.paint[0]).a, 1);
    ASSERT_EQ(n.paint_over.size(), busy ? 1u : 0u);
    if (busy) {
      const auto& ring = std::get<cmd::StrokeRect>(n.paint_over[0]);
      EXPECT_FLOAT_EQ(ring.width, 1.5f);
      EXPECT_FLOAT_EQ(ring.inset, -1);
      EXPECT_FLOAT_EQ(ring.radius, 40 * 0.22f);
      // At t = 0.7, sin(2.1) ≈ 0.863, so the wave is 0.932; mapped into 0.45..1 it is 0.962, and
      // times 0.55 that is about 0.529.
      const float expected = static_cast<float>(((std::sin(3 * 0.7) * 0.5 + 0.5) * 0.55 + 0.45) * 0.55);
      EXPECT_NEAR(solid_of(n.paint_over[0]).a, expected, 1e-6);
    }
  }
}

// Each case gives a frame time, the busy flag, and the alphas and colour expected for the dot and
// the square.
TEST(StatusMarks, PulseWhileBusyAndAreSteadyOtherwise) {
  struct Case {
    double t;
    bool busy;
    float dot_alpha, square_alpha;
    Color square;
  };
  const Color grey{117 / 255.0f, 114 / 255.0f, 108 / 255.0f, 1};
  // sin(0.75) ≈ 0.682, so s ≈ 0.841; while busy the dot's alpha is then about 0.912 and the
  // square's about 0.920.
  const double s = std::sin(3 * 0.25) * 0.5 + 0.5;
  // The idle rows at 0.25 and at 9.0 expect the same values: the idle look does not change with
  // time.
  const Case cases[] = {
      {0.25, true, static_cast<float>(s * 0.55 + 0.45), static_cast<float>(s * 0.5 + 0.5), kAmber},
      {0.25, false, 1, 0.55f, grey},
      {9.0, false, 1, 0.55f, grey},
  };
  for (const Case& c : cases) {
    Build b(c.t);
    status_dot(b.ui, 8, c.busy);
    const Node& dot = b.node(b.last_child());
    EXPECT_EQ(dot.style.width, SizeMode::fixed(8));
    // An 8-wide dot with radius 4 is a full circle.
    EXPECT_FLOAT_EQ(std::get<cmd::FillRect>(dot.paint[0]).radius, 4);
    EXPECT_NEAR(solid_of(dot.paint[0]).a, c.dot_alpha, 1e-6);

    // The indicator is a row with gap 11 holding a 19-high column with a 6-wide square, then a
    // column of texts whose second line has size 12.
    draw_busy_indicator(b.ui, c.busy, "Reading files", std::string("3 of 9"));
    const NodeIndex row = b.last_child();
    EXPECT_EQ(b.node(row).style.gap, 11);
    EXPECT_EQ(b.node(row).style.padding[3], 10);
    const Node& column = b.child(row, 0);
    EXPECT_EQ(column.style.height, SizeMode::fixed(19));
    const Node& square = b.ui.nodes[column.children.at(0)];
    EXPECT_EQ(square.style.width, SizeMode::fixed(6));
    const gfx::Solid fill = solid_of(square.paint[0]);
    EXPECT_NEAR(fill.a, c.square_alpha, 1e-6);
    // Only the red channel is compared with the expected colour.
    EXPECT_NEAR(fill.r, c.square[0], 1e-6);
    const Node& texts = b.child(row, 1);
    ASSERT_EQ(texts.children.size(), 2u);
    EXPECT_EQ(b.ui.nodes[texts.children[0]].text->text, "Reading files");
    EXPECT_EQ(b.ui.nodes[texts.children[1]].text->style.size, 12);
  }
  // Without a detail there is only the title line.
  Build b;
  draw_busy_indicator(b.ui, false, "Idle", std::nullopt);
  EXPECT_EQ(b.child(b.last_child(), 1).children.size(), 1u) << "no detail, no second line";
}

// The mark's side follows a spring toward 6 but is left out while it is below 0.5, so the first
// frames record 0 and every later one more than a half. The whole row carries the id and takes
// clicks, and toggle_switch only reports the click, leaving the caller's flag as it was.
TEST(CheckBox, MarkGrowsOnceSixKPassesAHalfAndTheRowIsTheClickTarget) {
  bool on = false;
  bool clicked = false;
  std::vector<float> marks;  // the mark's side each frame, 0 when absent
  constexpr Id kBox = 0xc4ec;
  testing::WidgetWindow w([&](Ui& ui) {
    // OR-ing keeps the flag set after the frame that reported the click.
    clicked = toggle_switch(ui, kBox, on, "Watch notifications") || clicked;
    const Node& row = ui.nodes[ui.nodes[0].children.back()];
    EXPECT_EQ(row.id, kBox);
    EXPECT_EQ(row.style.cursor, Cursor::Hand);
    const Node& box = ui.nodes[row.children.at(0)];
    EXPECT_EQ(box.style.offset, (std::array<float, 2>{-3, 3}));
    // A box without a mark child counts as side 0.
    marks.push_back(box.children.empty() ? 0 : ui.nodes[box.children[0]].style.width.value);
    ASSERT_EQ(ui.a11y.size(), 1u);
    EXPECT_EQ(ui.a11y[0].role, A11yRole::CheckBox);
    // The checkbox's selected value follows the caller's flag: 1 when on.
    EXPECT_EQ(ui.a11y[0].selected, on ? 1 : 0);
  });
  w.frames(2);
  EXPECT_EQ(marks, (std::vector<float>{0, 0}));
  EXPECT_FALSE(clicked);
  // x = 200 lies on the label's side of the row, well past the box.
  w.click(200, 8);
  w.frame();
  w.frame();
  EXPECT_TRUE(clicked) << "the label's side of the row takes the click";
  EXPECT_FALSE(on) << "the caller owns the state";
  on = true;
  marks.clear();
  // 200 frames of 1/240 s cover about 0.83 s of frame time.
  w.frames(200, 1.0 / 240);  // short frames: the mark's first steps are below half a DIP
  ASSERT_GE(marks.size(), 3u);
  EXPECT_EQ(marks.front(), 0) << "6k is still below 0.5";
  // No frame shows a mark between 0 and 0.5.
  for (float m : marks) EXPECT_TRUE(m == 0 || m > 0.5f) << m;
  EXPECT_GT(std::count_if(marks.begin(), marks.end(), [](float m) { return m > 0.5f && m < 5.9f; }), 0)
      << "it grows through the sizes between";
  EXPECT_NEAR(marks.back(), 6, 1e-3) << "settles at 6 x 6";
}

// When off, the label starts at the muted colour and after 60 hovered frames sits 40% of the way
// to the text colour; in red, 163 + 0.4 × (243 − 163) = 195 out of 255. When on, it stays at the
// text colour even under hover.
TEST(CheckBox, LabelBrightWhenOnAndFortyPercentBrighterOnHoverWhenOff) {
  const Color text{243 / 255.0f, 241 / 255.0f, 236 / 255.0f, 1}, muted{163 / 255.0f, 160 / 255.0f, 154 / 255.0f, 1};
  for (bool on : {true, false}) {
    Color label{};
    testing::WidgetWindow w([&](Ui& ui) {
      toggle_switch(ui, 0xb0, on, "Label");
      const Node& row = ui.nodes[ui.nodes[0].children.back()];
      label = ui.nodes[row.children.at(1)].text->style.color;
    });
    w.frame();
    EXPECT_NEAR(label[0], on ? text[0] : muted[0], 1e-6);
    w.move(50, 8);
    w.frames(60);
    EXPECT_NEAR(label[0], on ? text[0] : muted[0] + 0.4f * (text[0] - muted[0]), 1e-3);
  }
}

// With no icon and an empty label, the button is 20 by 30 of padding alone and has no children. A
// labelled one holds an icon and a weight-500 label in the rest colour, paints no fill while not
// hovered, and names its accessible element after the label.
TEST(Buttons, TextButtonSizesHoverAndNames) {
  Build b;
  NodeIndex empty = 0, labelled = 0;
  b.ui.node(NodeStyle::row(), [&](Ui& r) {
    text_button(r, 0x71, NO_ICON, "");
    empty = r.nodes[r.current()].children.back();
    text_button(r, 0x72, 3, "Copy");
    labelled = r.nodes[r.current()].children.back();
  });
  layout::ScrollMap scrolls;
  // Build has no frame driver, so layout runs here by hand; sizes come from the fixed-advance
  // text.
  layout::layout_frame(b.ui, b.gfx.text(), scrolls);
  EXPECT_EQ(b.node(empty).w, 20) << "the padding alone";
  EXPECT_EQ(b.node(empty).h, 30);
  EXPECT_TRUE(b.node(empty).children.empty());
  ASSERT_EQ(b.node(labelled).children.size(), 2u);
  EXPECT_TRUE(std::holds_alternative<cmd::Icon>(b.child(labelled, 0).paint.at(0)));
  EXPECT_EQ(b.child(labelled, 1).text->style.weight, 500);
  EXPECT_NEAR(b.child(labelled, 1).text->style.color[0], 163 / 255.0f, 1e-6) << "not hovered";
  EXPECT_TRUE(b.node(labelled).paint.empty()) << "no hover fill";
  // Index 1 is the labelled button; the empty button is at index 0.
  ASSERT_EQ(b.ui.a11y.size(), 2u);
  EXPECT_EQ(b.ui.a11y[1].name, "Copy");
}

// The accessible name is the part before the double space, while the hovered tooltip shows the
// whole string with its shortcut; the button is 30 wide.
TEST(Buttons, IconButtonIsNamedByItsLabelAndShowsTheWholeTooltip) {
  constexpr Id kBoard = 0xb0a2d;
  std::vector<std::string> names;
  testing::WidgetWindow w([&](Ui& ui) {
    icon_button(ui, kBoard, 12, "Board  Ctrl B");
    names.clear();
    for (const auto& a : ui.a11y) names.push_back(a.name);
  });
  w.frame();
  EXPECT_EQ(names, std::vector<std::string>{"Board"});
  EXPECT_EQ(w.rect(kBoard)->w, 30);
  w.move(15, 15);
  w.frames(3);
  // A long 0.6 frame sits between short ones to move the hover time on, so the tooltip is drawn.
  w.frame(0.6);
  w.frames(30);
  std::string tip;
  bool hover_fill = false;
  // The last text call is taken as the tooltip, and any 30-wide fill as the hover background.
  for (const gfx::Call& c : w.calls()) {
    if (c.kind == gfx::CallKind::Text) tip = c.text;
    if (c.kind == gfx::CallKind::FillRect && c.rect.w == 30) hover_fill = true;
  }
  EXPECT_EQ(tip, "Board  Ctrl B");
  EXPECT_TRUE(hover_fill);
  // tooltip_label cuts the string at the double space; a string without one comes back whole.
  EXPECT_EQ(tooltip_label("Changes  Ctrl D"), "Changes");
  EXPECT_EQ(tooltip_label("New thread"), "New thread");
}

// Halfway through the hover spring, the label and icon colours lie on the straight line between
// their rest and hover colours: each channel has moved the same fraction h, not whole 1/255 steps.
TEST(Buttons, HoverColoursMoveLinearlyWithTheSpring) {
  // Gives how far a channel has moved from its rest value toward the hover value, from 0 to 1. For
  // example, red at 203/255 moving from 163 toward 243 gives 0.5.
  const auto fraction = [](float channel, int from, int to) { return (channel * 255 - from) / (to - from); };
  Color label{}, icon{};
  testing::WidgetWindow w([&](Ui& ui) {
    ui.node(NodeStyle::row(), [&](Ui& r) {
      text_button(r, 0x81, NO_ICON, "Copy");
      const Node& button = r.nodes[r.nodes[r.current()].children.back()];
      label = r.nodes[button.children.at(0)].text->style.color;
      icon_button(r, 0x82, 37, "Copy  Ctrl C");
      const Node& icon_row = r.nodes[r.nodes[r.current()].children.back()];
      icon = std::get<cmd::Icon>(r.nodes[icon_row.children.at(0)].paint.at(0)).color;
    });
  });
  w.frame();
  // Each case pairs a button id with the colour captured for it and its rest colour. Both head for
  // the hover colour 243, 241, 236.
  const std::tuple<Id, Color*, std::array<int, 3>> cases[] = {{0x81, &label, {163, 160, 154}},
                                                              {0x82, &icon, {117, 114, 108}}};
  for (const auto& [id, colour, rest] : cases) {
    const auto box = w.rect(id);
    ASSERT_TRUE(box);
    w.move(box->x + box->w / 2, box->y + box->h / 2);
    // Three hovered frames leave the spring partway, so h must fall strictly between 0.05 and
    // 0.95.
    w.frames(3);
    const Color& c = *colour;
    const float h = fraction(c[0], rest[0], 243);
    EXPECT_GT(h, 0.05f);
    EXPECT_LT(h, 0.95f) << "still moving";
    EXPECT_NEAR(fraction(c[1], rest[1], 241), h, 1e-4);
    EXPECT_NEAR(fraction(c[2], rest[2], 236), h, 1e-4);
    EXPECT_EQ(c[3], 1) << "opaque";
  }
}

// key_caps makes one mono cap per word, splitting at any run of white space, an em space included;
// all-blank input gives no caps.
TEST(KeyCaps, OneCapPerWordWhateverTheSpacing) {
  struct Case {
    std::string_view keys;
    std::vector<std::string> caps;
  };
  const Case cases[] = {
      {"Ctrl N", {"Ctrl", "N"}},
      {"Ctrl  Shift N", {"Ctrl", "Shift", "N"}},
      {" \t", {}},
      {"Alt\xE2\x80\x83Space", {"Alt", "Space"}},  // an em space is white space too
  };
  for (const Case& c : cases) {
    Build b;
    key_caps(b.ui, c.keys);
    const Node& row = b.node(b.last_child());
    EXPECT_EQ(row.style.gap, 3);
    std::vector<std::string> caps;
    for (NodeIndex cap : row.children) {
      const Node& n = b.node(cap);
      EXPECT_EQ(n.style.height, SizeMode::fixed(19));
      EXPECT_EQ(n.style.padding[0], 5.5f);
      // Each cap has one background paint and one paint drawn over it.
      EXPECT_EQ(n.paint.size(), 1u);
      EXPECT_EQ(n.paint_over.size(), 1u);
      caps.push_back(b.child(cap, 0).text->text);
      EXPECT_EQ(b.child(cap, 0).text->style.family, FontFamily::Mono);
    }
    EXPECT_EQ(caps, c.caps) << c.keys;
  }
}

// The horizontal hairline fills its width at height 1 and the vertical one the reverse. Both land
// as children of the root, and the parent stack afterwards holds only the root again.
TEST(Hairlines, OneDipAcrossAndAlong) {
  Build b;
  hairline(b.ui);
  vertical_hairline(b.ui);
  const Node& h = b.child(0, 0);
  const Node& v = b.child(0, 1);
  EXPECT_EQ(h.style.width, SizeMode::fill(1));
  EXPECT_EQ(h.style.height, SizeMode::fixed(1));
  EXPECT_EQ(v.style.width, SizeMode::fixed(1));
  EXPECT_EQ(v.style.height, SizeMode::fill(1));
  EXPECT_NEAR(solid_of(h.paint.at(0)).a, 0.08f, 1e-6);
  EXPECT_EQ(b.ui.parents, std::vector<NodeIndex>{0});
}

}  // namespace
}  // namespace qelt::app
