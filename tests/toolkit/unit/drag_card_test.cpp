/*
 * Checks how the drag card is built from a list of dragged paths. card_texts gives the seed, name,
 * second line and badge. card_pixels gives the card's pixel size at a DPI. render_card draws the
 * card. The gallery test renders each sample card at 96 and 144 DPI, checks its size against
 * card_pixels, probes the alpha channel and saves a PNG for a person to inspect.
 */
#include <cairo.h>

#include <gtest/gtest.h>

#include "gallery_dir.h"
#include "toolkit/gfx/cairo/png.h"
#include "toolkit/platform/drag_card.h"

namespace qelt::ui::platform {
namespace {

// From the cases: a lowercase ".lnk" suffix is dropped from the name but "X.LNK" is kept, a file
// at the root yields "from " with an empty folder, and three paths give "and 2 more" (count minus
// one) with the count as the badge, while one path gives no badge.
TEST(DragCard, Texts) {
  struct Case {
    std::vector<std::string> paths;
    std::string name, second, badge;
  } cases[] = {
      {{"/home/ann/Reports/q3.pdf"}, "q3.pdf", "from Reports", ""},
      {{"/q3.pdf"}, "q3.pdf", "from ", ""},
      {{"/a/b/x.lnk"}, "x", "from b", ""},
      {{"/a/b/X.LNK"}, "X.LNK", "from b", ""},
      {{"/a/b/c", "/a/d", "/e"}, "c", "and 2 more", "3"},
  };
  for (const Case& c : cases) {
    CardTexts t = card_texts(c.paths);
    EXPECT_EQ(t.seed, c.paths[0]);
    EXPECT_EQ(t.name, c.name);
    EXPECT_EQ(t.second, c.second);
    EXPECT_EQ(t.badge, c.badge);
  }
  // At 120 paths the badge caps at "99+", yet the second line still counts exactly 119 others; 99
  // paths still show the plain number.
  std::vector<std::string> many(120, "/f/x.txt");
  EXPECT_EQ(card_texts(many).badge, "99+");
  EXPECT_EQ(card_texts(many).second, "and 119 more");
  std::vector<std::string> ninety_nine(99, "/f/x.txt");
  EXPECT_EQ(card_texts(ninety_nine).badge, "99");
  // Sizes scale from 308 x 100 at 96 DPI by dpi / 96: 144 gives 1.5 x, or 462 x 150, and 120 gives
  // 1.25 x, or 385 x 125.
  EXPECT_EQ(card_pixels(96), (std::array<std::uint32_t, 2>{308, 100}));
  EXPECT_EQ(card_pixels(144), (std::array<std::uint32_t, 2>{462, 150}));
  EXPECT_EQ(card_pixels(120), (std::array<std::uint32_t, 2>{385, 125}));
}

// Writes the cards a person looks at, and checks they are see-through around the card and solid
// inside it.
TEST(DragCard, GalleryAtOneAndOneAndAHalf) {
  const auto dir = test::gallery_dir("drag-cards");
  struct Card {
    const char* file;
    std::vector<std::string> paths;
  } cards[] = {{"one", {"/home/ann/Reports/quarterly report.pdf"}},
               {"three", {"/home/ann/Pictures/beach.jpg", "/home/ann/b.png", "/tmp/c.png"}},
               {"many", std::vector<std::string>(120, "/data/photos/img.jpg")},
               {"lnk", {"/home/ann/Desktop/x.lnk"}},
               {"lnk-upper", {"/home/ann/Desktop/X.LNK"}}};
  for (float dpi : {96.0f, 144.0f}) {
    for (const Card& c : cards) {
      auto img = render_card(c.paths, dpi);
      ASSERT_TRUE(img.has_value()) << img.error();
      ASSERT_EQ((std::array<std::uint32_t, 2>{img->width, img->height}), card_pixels(dpi));
      // Maps DIP coordinates to pixels by dpi / 96, truncating, and reads byte 3 of the 4-byte
      // pixel at row-major index py * width + px; at 144 DPI the probe (150, 50) reads pixel (225,
      // 75).
      auto alpha = [&](float x, float y) {
        const auto px = static_cast<std::uint32_t>(x * dpi / 96), py = static_cast<std::uint32_t>(y * dpi / 96);
        return img->pixels[(static_cast<std::size_t>(py) * img->width + px) * 4 + 3];
      };
      EXPECT_EQ(alpha(1, 1), 0);          // the corner is clear
      EXPECT_GE(alpha(150, 50), 230);     // the card is nearly opaque
      // The surface wraps img's buffer in place with a stride of width * 4, so rows must be
      // tightly packed; img keeps ownership and must outlive the surface.
      cairo_surface_t* s = cairo_image_surface_create_for_data(img->pixels.data(), CAIRO_FORMAT_ARGB32,
                                                               static_cast<int>(img->width),
                                                               static_cast<int>(img->height),
                                                               static_cast<int>(img->width * 4));
      auto written = gfx::write_png(s, dir / (std::string("drag-card-") + c.file + (dpi > 96 ? "@1.5x" : "") + ".png"));
      cairo_surface_destroy(s);
      EXPECT_TRUE(written.has_value());
    }
  }
}

}  // namespace
}  // namespace qelt::ui::platform
