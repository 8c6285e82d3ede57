// The mark's pure side: seed normalisation, hash, parameters, ring counts, widths, opacities and
// ring texts.
#include "toolkit/gfx/mark.h"

#include <gtest/gtest.h>

#include <regex>

#include "recording_sink.h"
#include "toolkit/gfx/path.h"

namespace {

using namespace qelt::ui;

TEST(MarkSeed, AbcGivesItsKnownParameters) {
  const mark::Params p = mark::seed_params("abc");
  EXPECT_EQ(p.hash, 0x1A47E90Bu);
  EXPECT_EQ(p.ka, 3);
  EXPECT_EQ(p.kb, 5);
  EXPECT_NEAR(p.phi_a, 0.011810, 1e-6);
  EXPECT_NEAR(p.phi_b, 5.650783, 1e-6);
  EXPECT_NEAR(p.delta, 0.610268, 1e-6);
  EXPECT_NEAR(p.cx, 49.8432, 1e-4);
  EXPECT_NEAR(p.cy, 52.4218, 1e-4);
  EXPECT_EQ(p.palette, 3u);
  EXPECT_EQ(p.angle, 259.0f);
}

TEST(MarkSeed, NormalisationAndTheDefaultSeed) {
  struct Case {
    const char* seed;
    const char* normalised;
  };
  const Case cases[] = {{" ABC ", "abc"},     {"", "qelt"},          {"   \t\n", "qelt"},
                        {"\u00a0Äb\u2003", "äb"}, {"QELT", "qelt"}, {"İ", "i\u0307"}};
  for (const Case& c : cases) EXPECT_EQ(mark::normalize_seed(c.seed), c.normalised) << c.seed;
  EXPECT_EQ(mark::seed_params(" ABC ").hash, mark::seed_params("abc").hash);
  EXPECT_EQ(mark::seed_params("").hash, mark::seed_params("qelt").hash);
  EXPECT_EQ(mark::seed_params("  ").hash, mark::seed_params("qelt").hash);
  // UTF-16 units: a character above U+FFFF hashes as its surrogate pair.
  std::uint32_t h = 0x811C9DC5u;
  for (std::uint32_t unit : {0xD83Du, 0xDE00u}) h = (h ^ unit) * 0x01000193u;
  EXPECT_EQ(mark::fnv1a_utf16("\U0001F600"), h);
}

TEST(MarkRings, CountsWidthsAndOpacities) {
  struct Side {
    float side;
    std::uint64_t rings;
    float width;
  };
  const Side sides[] = {{35.9f, 4, 1.0f}, {36, 6, 1.1f}, {71.9f, 6, 1.1f}, {72, 9, 1.1f},
                        {79.9f, 9, 1.1f}, {80, 9, 1.25f}};
  for (const Side& s : sides) {
    EXPECT_EQ(mark::ring_count(s.side, std::nullopt), s.rings) << s.side;
    EXPECT_FLOAT_EQ(mark::stroke_width(s.side), s.width) << s.side;
  }
  EXPECT_EQ(mark::ring_count(100, 1), 1u);
  EXPECT_EQ(mark::ring_count(100, 0), 0u);
  const float want[] = {1.0f, 0.8375f, 0.675f, 0.5125f};
  for (std::uint64_t i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(mark::ring_opacity(i, 4), want[i]);
}

// The radius of each point of a ring text about the centre, as the path reader reads it back.
std::vector<float> radii(const std::string& text, float cx, float cy) {
  std::vector<float> out;
  std::size_t i = 1;  // after "M"
  while (i < text.size() && text[i] != 'Z') {
    const float x = path::next_number(text, i), y = path::next_number(text, i);
    out.push_back(std::hypot(x - cx, y - cy));
    if (i < text.size() && text[i] == 'L') ++i;
  }
  return out;
}

TEST(MarkRings, TextsRadiiAndAmplitudes) {
  const mark::Params p = mark::seed_params("abc");
  const std::vector<std::string> four = mark::ring_texts(p, 4, 9);
  ASSERT_EQ(four.size(), 4u);
  for (const std::string& t : four) {
    // two decimals, one space between x and y, nothing between a number and the next letter
    static const std::regex form(R"(M-?\d+\.\d\d -?\d+\.\d\d(L-?\d+\.\d\d -?\d+\.\d\d){96}Z)");
    EXPECT_TRUE(std::regex_match(t, form)) << t.substr(0, 40);
    qelt::ui::testing::RecordingSink sink;
    path::build_geometry(t, sink);
    EXPECT_EQ(sink.figures, 1);
  }
  // Ring 0 sits at the inner radius, the outermost at 46, waving by a1 + a2 at most.
  auto spread = [&](const std::string& t, float base, float amplitude) {
    for (float r : radii(t, p.cx, p.cy)) EXPECT_NEAR(r, base, amplitude * 1.45f + 0.02f);
  };
  spread(four[0], 9, 1.2f);
  spread(four[3], 46, 5 * 3 / 4.0f + 1.2f);

  const std::vector<std::string> one = mark::ring_texts(p, 1, 12);
  ASSERT_EQ(one.size(), 1u);
  spread(one[0], 12, 1.2f);
  EXPECT_TRUE(mark::ring_texts(p, 0, 12).empty());

  // With inner 20 the amplitudes are 5i/n + 1.2; above 20 they shrink to 0.55 of that.
  auto swing = [&](float inner) {
    const std::vector<float> r = radii(mark::ring_texts(p, 4, inner)[3], p.cx, p.cy);
    return *std::max_element(r.begin(), r.end()) - *std::min_element(r.begin(), r.end());
  };
  const float full = swing(20), reduced = swing(20.5f);
  EXPECT_NEAR(reduced / full, 0.55f, 0.03f);
}

TEST(MarkPalette, ColoursOfEachPalette) {
  const auto p3 = mark::palette_colors(3);
  EXPECT_FLOAT_EQ(p3[0][0], 0x8B / 255.0f);
  EXPECT_FLOAT_EQ(p3[1][2], 0xBB / 255.0f);
  EXPECT_FLOAT_EQ(p3[2][3], 1.0f);
  const auto p4 = mark::palette_colors(4);
  EXPECT_EQ(p4[0], p4[1]);
}

}  // namespace
