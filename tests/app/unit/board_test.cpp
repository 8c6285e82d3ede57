// The board over real screenshot files, frame by frame: sections, card rows, stepping through
// screenshots, decoding within the per-frame budget, titles, swatches and fonts.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "app/app.h"
#include "app/board.h"
#include "app/inspector.h"
#include "base/siphash.h"
#include "computer/image.h"
#include "app/unit/node_tree.h"
#include "support/sandbox.h"
#include "toolkit/ui/window_state.h"
#include "toolkit/unit/widget_harness.h"

namespace qelt::app {
namespace {

using namespace qelt::ui;
namespace fs = std::filesystem;

// The thread id every board id in these tests is built from.
constexpr const char* T1 = "t1";

Capture capture(std::string url, CapturePurpose purpose, std::vector<fs::path> shots = {}) {
  Capture c;
  c.url = std::move(url);
  c.purpose = purpose;
  c.shots = std::move(shots);
  return c;
}

class Board : public test::DataDirTest {
 protected:
  // Each frame gives board_view a fresh budget of BOARD_LOADS_PER_FRAME decodes and records how
  // many images that frame uploaded; the 6000-high window leaves room to lay out every card.
  void SetUp() override {
    DataDirTest::SetUp();
    test::set_env("QELT_REVIEW_VIEW", "");
    app = App::create(MainWindow{});
    app->board_page = true;
    window = std::make_unique<testing::WidgetWindow>(
        [this](Ui& ui) {
          app->board_loads_left = BOARD_LOADS_PER_FRAME;
          uploads = 0;
          NodeStyle column;
          column.width = SizeMode::fill(1);
          column.gap = 16;
          // The page node's index is kept for texts() and body(); while board_page is false the
          // node stays empty.
          page = ui.node(column, [&](Ui& u) {
            if (!app->board_page) return;
            // The context is built from the fixture's fields each frame, so a test can change
            // captures, columns or card width between frames.
            BoardContext ctx{*app, captures, two_columns, T1, card_width};
            App::board_view(ctx, u);
          });
          uploads = ui.uploads.size();
          nodes = ui.nodes;
          repaint = ui.repaint_after;
        },
        std::array<std::uint32_t, 2>{1000, 6000});
  }

  // A PNG of w × h pixels in one colour, written to the data folder.
  fs::path shot(const std::string& name, std::uint32_t w = 64, std::uint32_t h = 40) {
    // Four bytes per pixel, all set to 120, which gives a single flat colour.
    std::vector<std::uint8_t> px(std::size_t{w} * h * 4, 120);
    const fs::path p = data_dir / name;
    test::write_text(p, *computer::encode_png(px, w, h));
    return p;
  }
  const Node& at(NodeIndex i) const { return nodes.at(i); }
  const Node* find(Id id) const { return test_tree::find(nodes, id); }
  std::vector<std::string> texts(const Node& n) const { return test_tree::texts(nodes, n); }
  std::vector<std::string> texts() const { return texts(at(page)); }
  bool shows(std::string_view t) const {
    const auto all = texts();
    return std::find(all.begin(), all.end(), t) != all.end();
  }
  // The page's children after the back button and the header.
  std::vector<NodeIndex> body() const {
    const auto& c = at(page).children;
    // Assumes the page has at least its back button and header.
    return {c.begin() + 2, c.end()};
  }
  // The image node in a card's tile and whether it shows the picture.
  const Node& image_in(std::uint64_t index) const { return at(find(board_tile_id(T1, index))->children.at(0)); }
  // A tile shows the picture when its first paint command is an image; otherwise it is the
  // placeholder.
  static bool shows_picture(const Node& n) { return std::holds_alternative<cmd::Image>(n.paint.at(0)); }
  void click(Id id) { test_tree::click(*window, id); }

  std::unique_ptr<App> app;
  std::unique_ptr<testing::WidgetWindow> window;
  std::vector<Capture> captures;
  bool two_columns = true;
  float card_width = 426;
  NodeIndex page = 0;
  std::vector<Node> nodes;
  std::size_t uploads = 0;
  std::optional<float> repaint;
};

TEST_F(Board, EmptyBoardAndSections) {
  window->frame();
  EXPECT_EQ(texts(), (std::vector<std::string>{
                         "Back to the thread", "Board",
                         "The real products QELT studied before designing, measured, and how its own work looked each "
                         "time it checked.",
                         "Nothing here yet. Ask QELT to design or restyle something: it looks at real products first, "
                         "and each one lands here with its colours and type."}));
  ASSERT_EQ(body().size(), 2u);
  // An empty board has an 8-high space and the empty message below the header.
  EXPECT_EQ(at(body()[0]).style.height.value, 8);

  // Only checks: one section with its count.
  captures = {capture("https://a.test", CapturePurpose::Check), capture("https://b.test", CapturePurpose::Check)};
  window->frame();
  EXPECT_FALSE(shows("References"));
  EXPECT_TRUE(shows("Checks of QELT's own work"));
  EXPECT_TRUE(shows("2"));

  // Three references in two columns: a row of two and a row of one, newest first, each row
  // followed by a 10-DIP space; then the checks.
  captures = {capture("https://r0.test", CapturePurpose::Reference), capture("https://r1.test", CapturePurpose::Reference),
              capture("https://c.test", CapturePurpose::Check), capture("https://r3.test", CapturePurpose::Reference)};
  window->frame();
  const auto b = body();
  // The references come first: space, header, two rows each followed by a 10-high space; then the
  // checks: space, header, one row, space, giving 10.
  ASSERT_EQ(b.size(), 10u) << "space, header, row, space, row, space; space, header, row, space";
  EXPECT_EQ(texts(at(b[1])), (std::vector<std::string>{"References", "3"}));
  const Node& row1 = at(b[2]);
  ASSERT_EQ(row1.children.size(), 2u);
  // Captures 0, 1 and 3 are references; newest first puts 3 and 1 in the first row and 0 alone in
  // the second. The pointer difference gives the tile's NodeIndex.
  EXPECT_EQ(at(row1.children[0]).children.at(0), find(board_tile_id(T1, 3)) - nodes.data()) << "the newest first";
  EXPECT_EQ(at(row1.children[1]).children.at(0), find(board_tile_id(T1, 1)) - nodes.data());
  EXPECT_EQ(at(b[3]).style.height.value, 10);
  EXPECT_EQ(at(b[4]).children.size(), 1u);
  EXPECT_EQ(at(b[5]).style.height.value, 10);
  for (NodeIndex card : row1.children) EXPECT_EQ(at(card).style.width.value, 426);

  // One column: one card per row, each as wide as asked.
  two_columns = false;
  card_width = 639;
  window->frame();
  EXPECT_EQ(body().size(), 12u);
  EXPECT_EQ(at(at(body()[2]).children.at(0)).style.width.value, 639);
}

TEST_F(Board, TileStepsThroughScreenshotsAndTheChoiceOutlivesClosing) {
  captures = {capture("https://www.example.com/pricing", CapturePurpose::Reference,
                      {shot("desktop-1.png"), shot("desktop-2.png"), shot("desktop-3.png")}),
              capture("https://none.test", CapturePurpose::Reference)};
  window->frames(3);
  // The counter: the last text of the caption row that follows the tile in its card.
  auto counter = [&](std::uint64_t i) -> std::string {
    for (const Node& n : nodes)
      for (std::size_t k = 0; k + 1 < n.children.size(); ++k)
        if (at(n.children[k]).id == board_tile_id(T1, i)) return texts(at(n.children[k + 1])).back();
    return "no card";
  };
  EXPECT_EQ(counter(0), "desktop 1  1/3");
  EXPECT_EQ(counter(1), "  1/1") << "no screenshots";
  // Each click moves to the next screenshot and wraps from 3/3 to 1/3; clicking the one-screenshot
  // tile leaves it at 1/1.
  click(board_tile_id(T1, 0));
  window->frames(2);
  EXPECT_EQ(counter(0), "desktop 2  2/3");
  click(board_tile_id(T1, 0));
  window->frames(2);
  EXPECT_EQ(counter(0), "desktop 3  3/3");
  click(board_tile_id(T1, 0));
  window->frames(2);
  EXPECT_EQ(counter(0), "desktop 1  1/3");
  click(board_tile_id(T1, 0));
  click(board_tile_id(T1, 1));
  window->frames(2);

  // Back to the thread closes the page from the next frame; reopened, the choice is kept.
  click(child_id(at(page).id, "board-back"));
  EXPECT_FALSE(app->board_page);
  window->frame();
  EXPECT_TRUE(texts().empty());
  app->board_page = true;
  window->frames(2);
  EXPECT_EQ(counter(0), "desktop 2  2/3");
  EXPECT_EQ(counter(1), "  1/1");
  EXPECT_TRUE(shows("example.com"));
}

// Five 1200 × 750 pictures with two decodes per frame upload 2, 2, 1, 0 across four frames and
// show 2, 4, 5, 5 pictures; a repaint of 0 is asked for only in the first two frames, while
// decodes still wait.
TEST_F(Board, ScreenshotsDecodeTwoPerFrameAndAgainWhenTheCacheDropsThem) {
  std::vector<fs::path> shots;
  for (int i = 0; i < 5; ++i) {
    shots = {shot("s" + std::to_string(i) + ".png", 1200, 750)};
    captures.push_back(capture("https://s.test", CapturePurpose::Reference, shots));
  }
  captures.push_back(capture("https://bad.test", CapturePurpose::Check, {data_dir / "missing.png"}));
  const std::size_t per_frame[] = {2, 2, 1, 0};
  for (std::size_t f = 0; f < 4; ++f) {
    window->frame();
    EXPECT_EQ(uploads, per_frame[f]) << "frame " << f;
    std::size_t pictures = 0;
    for (std::uint64_t i = 0; i < 5; ++i) pictures += shows_picture(image_in(i));
    EXPECT_EQ(pictures, std::min<std::size_t>(5, 2 * (f + 1))) << "the others show the placeholder";
    EXPECT_EQ(repaint.has_value() && *repaint == 0, f < 2) << "asks for the next frame while decodes wait";
  }
  // The missing file: placeholder at the tile's full size, tried once.
  EXPECT_EQ(app->board_images.at(board_picture_key(data_dir / "missing.png")), (std::pair<std::uint32_t, std::uint32_t>{0, 0}));
  EXPECT_FALSE(shows_picture(image_in(5)));
  EXPECT_EQ(image_in(5).style.width.value, 426);
  // A zero-size picture gets the full tile: 426 × 0.625 = 266.25.
  EXPECT_FLOAT_EQ(image_in(5).style.height.value, 266.25f);
  // 1200 × 750 on a 426 card.
  EXPECT_EQ(image_in(0).style.width.value, 426);
  // 426 × 750 / 1200 = 266.25.
  EXPECT_FLOAT_EQ(image_in(0).style.height.value, 266.25f);

  // The graphics context lets two pictures go: they are decoded again, the rest stay.
  auto& images = window->window.last_gfx->images;
  images.erase(board_picture_key(data_dir / "s1.png"));
  images.erase(board_picture_key(data_dir / "s3.png"));
  window->frame();
  EXPECT_EQ(uploads, 2u);
  EXPECT_TRUE(shows_picture(image_in(1)));
  EXPECT_TRUE(shows_picture(image_in(3)));
  window->frame();
  EXPECT_EQ(uploads, 0u);
}

TEST_F(Board, TallScreenshotKeepsWithinTheTile) {
  captures = {capture("file:///home/me/site/index.html", CapturePurpose::Check, {shot("tall.png", 1200, 3000)})};
  window->frame();
  // 1200 × 3000 is capped at the tile height 266.25, so the width is 266.25 × 1200 / 3000 = 106.5,
  // centred across the tile.
  EXPECT_FLOAT_EQ(image_in(0).style.width.value, 106.5f);
  EXPECT_FLOAT_EQ(image_in(0).style.height.value, 266.25f);
  EXPECT_EQ(find(board_tile_id(T1, 0))->style.cross_align, CrossAlign::Center);
  EXPECT_TRUE(shows("index.html"));
}

TEST_F(Board, PaletteSwatchesAndFonts) {
  Capture c = capture("https://p.test", CapturePurpose::Reference);
  // Only entries palette_colour accepts get a swatch: "#1a2b3c", "#FFFFFF" and "#+1a2b3"; the
  // missing "#", the five digits and the "g" get none.
  c.palette = {"#1a2b3c", "1a2b3c", "#1a2b3", "#1a2b3g", "#FFFFFF", "#+1a2b3"};
  c.fonts = {"A", "B", "C"};
  captures = {c};
  window->frame();
  for (const char* entry : {"#1a2b3c", "#FFFFFF", "#+1a2b3"}) EXPECT_TRUE(find(board_swatch_id(T1, 0, entry))) << entry;
  for (const char* entry : {"1a2b3c", "#1a2b3", "#1a2b3g"}) EXPECT_FALSE(find(board_swatch_id(T1, 0, entry))) << entry;
  const Node* sw = find(board_swatch_id(T1, 0, "#1a2b3c"));
  const auto fill = std::get<cmd::FillRect>(sw->paint.at(0));
  const auto s = std::get<gfx::Solid>(fill.paint);
  // Each channel is its hex byte divided by 255.
  EXPECT_NEAR(s.r, 0x1a / 255.0f, 1e-6);
  EXPECT_NEAR(s.g, 0x2b / 255.0f, 1e-6);
  EXPECT_NEAR(s.b, 0x3c / 255.0f, 1e-6);
  // The fonts are joined with a middle dot between spaces.
  EXPECT_TRUE(shows("A \u00b7 B \u00b7 C"));
}

TEST(BoardText, TitlesFromAddresses) {
  const std::pair<const char*, const char*> cases[] = {
      {"https://www.example.com/pricing?x=1", "example.com"},
      {"https://www.www.example.com", "example.com"},
      {"http://shop.test#top", "shop.test"},
      {"example.org/path", "example.org"},
      {"file:///home/me/site/index.html", "index.html"},
      {"file:notes.html", "file:notes.html"},
      {"https://a.test/x://b.test/y", "a.test"},
      {"", ""},
  };
  for (const auto& [url, want] : cases) EXPECT_EQ(card_title(capture(url, CapturePurpose::Reference)), want) << url;
  Capture titled = capture("https://x.test", CapturePurpose::Reference);
  titled.title = "Pricing";
  EXPECT_EQ(card_title(titled), "Pricing");
}

TEST(BoardText, ShotNamesColoursAndBoxes) {
  EXPECT_EQ(shot_name("/a/desktop-2.png"), "desktop 2");
  EXPECT_EQ(shot_name("/a/.hidden"), ".hidden");
  EXPECT_EQ(shot_name("/a/.."), "..");
  // Only the last extension is removed, and the hyphen in "desktop-2" becomes a space; dot-only
  // names and an empty last part come back unchanged.
  EXPECT_EQ(shot_name("/a/b.tar.gz"), "b.tar");
  EXPECT_EQ(shot_name("/a/"), "");
  EXPECT_EQ(palette_colour("#1a2b3c"), 0x1a2b3cu);
  EXPECT_EQ(palette_colour("#FFFFFF"), 0xffffffu);
  EXPECT_EQ(palette_colour("#+1a2b3"), 0x1a2b3u);
  for (const char* bad : {"1a2b3c", "#1a2b3", "#1a2b3g", "#-1a2b3", "#1a2b3c0", "", "#++1a2b"})
    EXPECT_FALSE(palette_colour(bad)) << bad;
  EXPECT_EQ(fonts_line({}), "");
  // The width is the card width and the height follows the picture's ratio, capped at 266.25; a 0
  // × 0 picture gets the full 426 × 266.25 box.
  EXPECT_EQ(shot_box(1200, 750, 426), (std::array<float, 2>{426, 266.25f}));
  EXPECT_EQ(shot_box(1200, 3000, 426), (std::array<float, 2>{106.5f, 266.25f}));
  EXPECT_EQ(shot_box(0, 0, 426), (std::array<float, 2>{426, 266.25f}));
  EXPECT_NE(board_tile_id(T1, 0), board_tile_id(T1, 1));
  EXPECT_NE(board_tile_id(T1, 0), board_link_id(T1, 0));
}

// The board's names hash their tuples byte for byte: each text then 0xFF, each number as 8
// little-endian bytes; the inspector's scroll areas hash the column's id, the key and the tab.
TEST(BoardText, NamesHashTheirBytes) {
  // Encodes a number as 8 little-endian bytes, matching how the ids hash their numbers.
  auto le = [](std::uint64_t n) {
    std::string b;
    for (int i = 0; i < 8; ++i) b += static_cast<char>((n >> (8 * i)) & 0xFF);
    return b;
  };
  const std::string end = "\xFF";
  EXPECT_EQ(board_tile_id("t1", 0x0102), siphash::hash13("tile" + end + "t1" + end + le(0x0102)));
  EXPECT_EQ(board_swatch_id("t1", 3, "#1a2b3c"),
            siphash::hash13("sw" + end + "t1" + end + le(3) + "#1a2b3c" + end));
  EXPECT_EQ(board_picture_key("/d/captures/a b.png"), siphash::hash13("pic" + end + "/d/captures/a b.png" + end));
  EXPECT_EQ(board_link_id("t1", 2), siphash::hash13("board-link" + end + "t1" + end + le(2)));
  // The scroll id starts with the column id's 8 bytes, then "insp-scroll", 0xFF, and the tab as a
  // single byte.
  EXPECT_EQ(inspector_scroll_id(0x1122334455667788u, 2),
            siphash::hash13(le(0x1122334455667788u) + "insp-scroll" + end + std::string(1, '\x02')));
}

}  // namespace
}  // namespace qelt::app
