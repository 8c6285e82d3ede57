// The shared three-box blur: its radii, that it spreads like a Gaussian of the asked sigma, keeps
// flat areas flat (narrow and wide boxes alike) and keeps what it blurs.
#include "toolkit/gfx/blur.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using namespace qelt::ui::gfx;

TEST(BoxBlur, RadiiForSigma) {
  EXPECT_EQ(box_radii(0), (std::array<int, 3>{0, 0, 0}));
  EXPECT_EQ(box_radii(-3), (std::array<int, 3>{0, 0, 0}));
  EXPECT_EQ(box_radii(NAN), (std::array<int, 3>{0, 0, 0}));
  EXPECT_EQ(box_radii(INFINITY), (std::array<int, 3>{0, 0, 0}));
  // The three boxes' variances add up to about sigma^2.
  for (double sigma : {1.0, 2.5, 5.8, 12.0, 40.0}) {
    double variance = 0;
    for (int r : box_radii(sigma)) variance += ((2.0 * r + 1) * (2.0 * r + 1) - 1) / 12;
    EXPECT_NEAR(std::sqrt(variance), sigma, 0.35 + 0.02 * sigma) << sigma;
  }
}

TEST(BoxBlur, SpreadsAnImpulseLikeAGaussian) {
  Pixels img;
  img.resize(121, 121);
  // A 5 x 5 block of white opaque pixels (large enough that rounding stays small).
  for (int y = 58; y <= 62; ++y)
    for (int x = 58; x <= 62; ++x) img.px[y * 121 + x] = 0xFFFFFFFFu;
  BlurScratch scratch;
  const double sigma = 6;
  box_blur3(img, sigma, scratch);
  double sum = 0, var_x = 0;
  for (int y = 0; y < 121; ++y)
    for (int x = 0; x < 121; ++x) {
      const double a = img.px[y * 121 + x] >> 24;
      sum += a;
      var_x += a * (x - 60) * (x - 60);
      EXPECT_NEAR(a, img.px[x * 121 + y] >> 24, 1);  // symmetric
    }
  EXPECT_NEAR(sum / 255, 25, 1.5);  // what was there stays
  const double block_var = 2.0;      // variance of the 5-wide block itself
  EXPECT_NEAR(std::sqrt(var_x / sum - block_var), sigma, 0.6);
  const std::uint32_t centre = img.px[60 * 121 + 60];
  EXPECT_EQ(centre & 0xFF, (centre >> 8) & 0xFF);  // colours blurred alike
}

TEST(BoxBlur, FlatAreasStayFlatWithNarrowAndWideBoxes) {
  for (double sigma : {0.5, 3.0, 60.0, 150.0}) {  // wide boxes need 32-bit sums
    Pixels img;
    img.resize(300, 40);
    std::fill(img.px.begin(), img.px.end(), 0xC8C8C8C8u);
    BlurScratch scratch;
    box_blur3(img, sigma, scratch);
    for (std::uint32_t p : img.px) ASSERT_EQ(p, 0xC8C8C8C8u) << sigma;
    EXPECT_EQ(img.w, 300);
    EXPECT_EQ(img.h, 40);
  }
  Pixels empty;
  BlurScratch scratch;
  box_blur3(empty, 4, scratch);  // nothing to do
  EXPECT_TRUE(empty.px.empty());
}

}  // namespace
