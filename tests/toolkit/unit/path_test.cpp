// Path text: numbers, every command and its edge cases through a recording sink, the icon table
// and the backdrop rings.
#include "toolkit/gfx/path.h"

#include <gtest/gtest.h>

#include <cmath>

#include "recording_sink.h"

namespace {

using namespace qelt::ui;
using qelt::ui::testing::read_path;
using qelt::ui::testing::RecordingSink;

TEST(PathNumbers, ReadsSignsDotsExponentsAndBadNumbersAsZero) {
  struct Case {
    const char* text;
    std::vector<float> numbers;
  };
  const Case cases[] = {
      {".5.5", {0.5f, 0.5f}},
      {"1e2", {100}},
      {"1-2", {1, -2}},
      {"1e", {0}},
      {"-", {0}},
      {".", {0}},
      {"+3", {3}},
      {" ,\t\n-1.5E-1 ,2", {-0.15f, 2}},
      {"1e+2", {100}},
      {"", {0}},
  };
  for (const Case& c : cases) {
    std::size_t cursor = 0;
    const std::string_view text(c.text);
    for (float want : c.numbers) EXPECT_FLOAT_EQ(path::next_number(text, cursor), want) << c.text;
    EXPECT_LE(cursor, text.size()) << c.text;
  }
  std::size_t cursor = 0;
  EXPECT_TRUE(std::isinf(path::next_number("1e999999", cursor)));
  cursor = 0;
  EXPECT_EQ(path::next_number("1e-999999", cursor), 0.0f);
  cursor = 0;
  EXPECT_EQ(path::next_number("x1", cursor), 0.0f);  // nothing taken, the cursor stays
  EXPECT_EQ(cursor, 0u);
}

TEST(PathReading, CommandsAndTheirEdgeCases) {
  struct Case {
    const char* text;
    const char* figures;
  };
  const Case cases[] = {
      // pairs after M are lines; m is relative and so are its pairs
      {"M10 10 20 20 30 10", "M10 10 L20 20 L30 10 ."},
      {"m10 10 5 5", "M10 10 L15 15 ."},
      {"M0 0L10 0L10 10Z", "M0 0 L10 0 L10 10 Z"},
      {"M0 0L10 0M5 5L6 6", "M0 0 L10 0 . M5 5 L6 6 ."},
      {"L5 5", "M0 0 L5 5 ."},
      // after Z the current point is the subpath start; a number after z moves relatively
      {"M0 0z 5 5", "M0 0 Z M5 5 ."},
      {"M1 1L5 1ZL3 3", "M1 1 L5 1 Z M1 1 L3 3 ."},
      {"M2 2h3v4H0V0", "M2 2 L5 2 L5 6 L0 6 L0 0 ."},
      {"M1 1l2 2h1v1", "M1 1 L3 3 L4 3 L4 4 ."},
      // a zero radius draws a straight line
      {"A5 0 0 0 1 10 10", "M0 0 L10 10 ."},
      // S after a line starts at the current point; S after C reflects the second control point
      {"M0 0L1 1S3 3 4 4", "M0 0 L1 1 C1 1 3 3 4 4 ."},
      {"M0 0C1 1 2 2 3 3S5 5 6 6", "M0 0 C1 1 2 2 3 3 C4 4 5 5 6 6 ."},
      {"M0 0C1 1 2 2 3 3s2 2 3 3", "M0 0 C1 1 2 2 3 3 C4 4 5 5 6 6 ."},
      // a quadratic is raised to a cubic; T reflects the previous control point
      {"M0 0 Q 6 6 12 0", "M0 0 C4 4 8 4 12 0 ."},
      {"M0 0Q6 6 12 0T24 0", "M0 0 C4 4 8 4 12 0 C16 -4 20 -4 24 0 ."},
      {"M0 0L3 0T6 0", "M0 0 L3 0 C3 0 4 0 6 0 ."},
      // an unknown letter keeps what was read and stops
      {"M0 0L5 5X9 9", "M0 0 L5 5 ."},
      {"M0 0L5 5#1 1", "M0 0 L5 5 ."},
      {"", ""},
      {"   ", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(read_path(c.text), c.figures) << c.text;
}

TEST(PathReading, ArcsInCentreForm) {
  // Negative radii count as their size.
  RecordingSink a;
  path::build_geometry("A-5 -5 0 1 0 10 0", a);
  EXPECT_EQ(a.arcs, 1);
  EXPECT_EQ(a.out, "M0 0 A5 0 5 5 3.14159 -3.14159 10 0 .");

  // Packed flags: large 1, sweep 0, then the point (12, 5).
  RecordingSink packed;
  path::build_geometry("M0 0 A3 3 0 1012 5", packed);
  ASSERT_EQ(packed.arcs, 1);
  EXPECT_NE(packed.out.find(" 12 5 ."), std::string::npos) << packed.out;

  // Radii too small for the end points grow: a half circle of radius 5 from (0,0) to (10,0).
  RecordingSink grown;
  path::build_geometry("M0 0A1 1 0 0 1 10 0", grown);
  EXPECT_EQ(grown.out, "M0 0 A5 0 5 5 3.14159 3.14159 10 0 .");

  // The sweep flag picks the direction; large picks the long way round.
  RecordingSink quarter;
  path::build_geometry("M10 0A10 10 0 0 1 0 10", quarter);  // clockwise on screen about (0, 0)
  EXPECT_EQ(quarter.out, "M10 0 A0 0 10 10 0 1.5708 0 10 .");
  RecordingSink long_way;
  path::build_geometry("M10 0A10 10 0 1 0 0 10", long_way);
  EXPECT_EQ(long_way.out, "M10 0 A0 0 10 10 0 -4.71239 0 10 .");

  // Identical end points draw nothing.
  RecordingSink same;
  path::build_geometry("M3 3A4 4 0 0 1 3 3", same);
  EXPECT_EQ(same.arcs, 0);
}

TEST(PathReading, MalformedTextNeverReadsPastItsEnd) {
  // Each is read from a buffer holding exactly its bytes, so a read past the end shows under
  // the sanitizers and as garbage figures here.
  const char* texts[] = {"M", "M1", "M1 2 A", "M1 2 A3", "M1 2 A3 3 0", "M1 2 A3 3 0 1", "M1 2 A3 3 0 1 1",
                         "M1 2 A3 3 0 1 1 5", "C1", "S", "Q1 2", "T", "H", "V", "l-", "e", "E5", "1e", "-.",
                         "M1e999999 2L3 4", "M1e38 1e38L-1e38 -1e38A1e38 1e38 0 1 1 1e-38 1e-38", "z", "Z1",
                         "M0 0A1e-40 1e-40 0 1 1 1 1"};
  for (const char* t : texts) {
    const std::string exact(t);
    std::vector<char> heap(exact.begin(), exact.end());
    RecordingSink sink;
    path::build_geometry(std::string_view(heap.data(), heap.size()), sink);
    if (!sink.out.empty()) EXPECT_TRUE(sink.out.ends_with(" .") || sink.out.ends_with(" Z")) << t << ": " << sink.out;
  }
}

TEST(Icons, EveryKindBuildsAPathInsideTheGrid) {
  for (int kind = 0; kind < path::ICON_COUNT; ++kind) {
    const std::string_view text = path::icon_path(static_cast<std::uint8_t>(kind));
    ASSERT_FALSE(text.empty()) << kind;
    EXPECT_LE(text.size(), 400u) << kind;
    RecordingSink sink;
    path::build_geometry(text, sink);
    EXPECT_GE(sink.figures, 1) << kind;
    EXPECT_GE(sink.min_x, 0.0f) << kind;
    EXPECT_GE(sink.min_y, 0.0f) << kind;
    EXPECT_LE(sink.max_x, 24.0f) << kind;
    EXPECT_LE(sink.max_y, 24.0f) << kind;
  }
  EXPECT_TRUE(path::icon_path(80).empty());
  EXPECT_TRUE(path::icon_path(255).empty());
  // Rows kept as written.
  EXPECT_EQ(path::icon_path(25), "M9 18 l6 -6 -6 -6");
  EXPECT_EQ(path::icon_path(46), "M20 6 9 17l-5-5");
  EXPECT_EQ(path::icon_path(68), "M5 12h14 M12 5v14");
  EXPECT_EQ(path::icon_path(36),
            "M5 3h14a2 2 0 0 1 2 2v14a2 2 0 0 1 -2 2h-14a2 2 0 0 1 -2 -2v-14a2 2 0 0 1 2 -2Z");
  EXPECT_EQ(read_path(path::icon_path(34)), "M18 6 L6 18 . M6 6 L18 18 .");
}

TEST(BackdropRings, TwentySixRingsWithTheirTextsAndSizes) {
  const std::vector<path::BackdropRing> rings = path::backdrop_rings();
  ASSERT_EQ(rings.size(), 26u);
  EXPECT_TRUE(rings[0].text.starts_with("M471.2 400.0L")) << rings[0].text.substr(0, 20);
  EXPECT_FLOAT_EQ(rings[0].base_radius, 70);
  EXPECT_FLOAT_EQ(rings[0].opacity, 0.95f);
  EXPECT_FLOAT_EQ(rings[25].base_radius, 357.5f);
  EXPECT_FLOAT_EQ(rings[25].amplitude, 27.5f);
  EXPECT_FLOAT_EQ(rings[25].half_extent, 407);
  EXPECT_FLOAT_EQ(rings[25].opacity, 0.08f);
  EXPECT_FLOAT_EQ(rings[22].opacity, 0.08f);
  for (const auto& ring : rings) {
    RecordingSink sink;
    path::build_geometry(ring.text, sink);
    EXPECT_EQ(sink.figures, 1);
    EXPECT_TRUE(sink.out.ends_with(" Z"));
    EXPECT_EQ(std::count(ring.text.begin(), ring.text.end(), 'L'), 180);
    EXPECT_TRUE(ring.text.ends_with("L" + ring.text.substr(1, ring.text.find('L') - 1) + "Z"));  // closes on point 0
  }
}

}  // namespace
