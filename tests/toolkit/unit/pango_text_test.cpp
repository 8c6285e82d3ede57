// The real text system: the built-in fonts, the layout rules, the cache and its sweep, hit tests
// and caret positions (checked against the fixed-advance stand-in's table too).
#include <cairo.h>
#include <sys/stat.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "os/platform_text.h"
#include "toolkit/text/pango_text.h"

namespace qelt::ui::text {
namespace {

PangoText& fonts() {
  static std::unique_ptr<PangoText> text = [] {
    auto t = load_fonts();
    EXPECT_TRUE(t.has_value());
    return std::move(*t);
  }();
  return *text;
}

TextStyle style(std::uint8_t family, float size = 13, bool wrap = false) {
  TextStyle s;
  s.family = static_cast<FontFamily>(family);
  s.size = size;
  s.wrap = wrap;
  return s;
}

bool in_folder(const std::string& file, const std::string& folder) {
  return !folder.empty() && file.rfind(folder + "/", 0) == 0;
}

TEST(PangoText, EachFamilyIsShapedByItsBuiltInFace) {
  PangoText& t = fonts();
  ASSERT_TRUE(t.builtin_loaded());
  EXPECT_EQ(t.families().sans, "QELT Inter");
  EXPECT_EQ(t.families().mono, "QELT Geist Mono");
  EXPECT_EQ(t.families().serif, "QELT Instrument Serif");
  struct Case {
    std::uint8_t family;
    const char* file;
    bool italic;
  } cases[] = {
      {0, "/InterVariable.ttf", false},
      {1, "/GeistMono-Regular.ttf", false},
      {2, "/InstrumentSerif-Italic.ttf", true},
      {3, "/InstrumentSerif-Regular.ttf", false},
      {7, "/GeistMono-Regular.ttf", false},  // any other value: monospace
  };
  for (const Case& c : cases) {
    auto shaped = t.shaping("Quick brown fox, 42 jumps!", style(c.family), std::nullopt);
    ASSERT_TRUE(shaped) << int(c.family);
    ASSERT_FALSE(shaped->runs.empty());
    for (const ShapedRun& run : shaped->runs) {
      EXPECT_TRUE(in_folder(run.file, t.font_folder())) << int(c.family) << " " << run.file;
      EXPECT_EQ(run.file, t.font_folder() + c.file) << int(c.family);
      EXPECT_EQ(run.italic, c.italic) << int(c.family);
    }
    EXPECT_EQ(shaped->unknown_glyphs, 0);
  }
  // Bold and medium Inter come from the same variable file.
  TextStyle bold = style(0);
  bold.weight = 600;
  auto shaped = t.shaping("Settings", bold, std::nullopt);
  ASSERT_TRUE(shaped);
  EXPECT_EQ(shaped->runs.at(0).file, t.font_folder() + "/InterVariable.ttf");
}

TEST(PangoText, CharactersTheBuiltInFontsLackComeFromSystemFonts) {
  PangoText& t = fonts();
  for (std::uint8_t family : {0, 1, 3}) {
    auto shaped = t.shaping("Go \xce\xa9 \xd0\x96 \xe2\x86\x92 \xe2\x8c\x98 \xe2\x87\xa7 \xf0\x9f\x98\x80", style(family),
                            std::nullopt);
    ASSERT_TRUE(shaped);
    EXPECT_EQ(shaped->unknown_glyphs, 0) << int(family);
    ASSERT_FALSE(shaped->runs.empty());
    // The Latin letters stay in the built-in face.
    EXPECT_TRUE(in_folder(shaped->runs.front().file, t.font_folder())) << shaped->runs.front().file;
    bool system_face = false;
    for (const ShapedRun& run : shaped->runs) system_face |= !in_folder(run.file, t.font_folder());
    EXPECT_TRUE(system_face) << int(family);
    // The emoji comes in colour, scaled to the text's size.
    EXPECT_EQ(shaped->runs.back().family, "Noto Color Emoji");
  }
  EXPECT_LE(t.text_layout("a\xf0\x9f\x98\x80", style(0), std::nullopt)->height, 13 * 1.6f);
}

TEST(PangoText, LayoutRulesMeasureAsTheLayoutExpects) {
  PangoText& t = fonts();
  TextStyle s = style(0);
  auto one_line = t.text_layout("Hg", s, std::nullopt);
  ASSERT_TRUE(one_line);
  // An empty text: width 0, one line high.
  auto empty = t.text_layout("", s, std::nullopt);
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->width, 0);
  EXPECT_EQ(empty->height, one_line->height);
  EXPECT_GT(empty->height, 12);
  // Trailing spaces count without wrap and not with it.
  auto ab = t.text_layout("ab", s, std::nullopt);
  auto ab_spaces = t.text_layout("ab   ", s, std::nullopt);
  auto ab_spaces_wrap = t.text_layout("ab   ", style(0, 13, 1), std::nullopt);
  EXPECT_GT(ab_spaces->width, ab->width + 5);
  EXPECT_EQ(ab_spaces_wrap->width, ab->width);
  // Three wrapped lines at 13 px and line height 1.4 measure ceil(3 x 18.2) = 55.
  TextStyle w = style(0, 13, 1);
  w.line_height = 1.4f;
  float word = t.text_layout("Wrapping", w, std::nullopt)->width;
  auto wrapped = t.text_layout("Wrapping Wrapping Wrapping", w, word + 4);
  ASSERT_TRUE(wrapped);
  EXPECT_EQ(t.shaping("Wrapping Wrapping Wrapping", w, word + 4)->lines, 3);
  EXPECT_EQ(wrapped->height, 55);
  EXPECT_LE(wrapped->width, word + 4);
  // A word wider than the line is broken.
  EXPECT_GT(t.shaping("Supercalifragilistic", w, 40)->lines, 1);
}

TEST(PangoText, TrailingWhiteSpaceOfAnyKindIsLeftOutWithWrap) {
  PangoText& t = fonts();
  const char* blanks[] = {"   ", "\t", "\xc2\xa0" /* no-break space */, "\xe2\x80\x83" /* em space */,
                          "\xe3\x80\x80" /* ideographic space */};
  for (float tracking : {0.0f, 0.06f, 0.2f}) {
    for (const char* blank : blanks) {
      SCOPED_TRACE(testing::Message() << "tracking " << tracking << " blank " << blank);
      TextStyle wrap = style(0, 13, true);
      wrap.tracking = tracking;
      TextStyle plain = style(0, 13);
      plain.tracking = tracking;
      const std::string with = std::string("Quarterly") + blank;
      // With wrap the blank does not count, and the tracking after the last letter still does.
      EXPECT_EQ(t.text_layout(with, wrap, std::nullopt)->width, t.text_layout("Quarterly", wrap, std::nullopt)->width);
      EXPECT_EQ(t.text_layout(with, wrap, 200)->width, t.text_layout("Quarterly", wrap, 200)->width);
      // Without wrap it counts.
      EXPECT_GT(t.text_layout(with, plain, std::nullopt)->width, t.text_layout("Quarterly", plain, std::nullopt)->width);
    }
  }
}

TEST(PangoText, SymbolsStayTextAndOnlyEmojiComeFromTheEmojiFont) {
  PangoText& t = fonts();
  // Characters the system's text fonts have, which the colour emoji font also draws.
  for (const char* symbol : {"\xe2\x98\xba", "\xe2\x99\xa5", "\xe2\x9c\x94", "\xe2\x86\x94"}) {
    auto shaped = t.shaping(std::string("a") + symbol, style(0), std::nullopt);
    ASSERT_TRUE(shaped);
    EXPECT_EQ(shaped->unknown_glyphs, 0) << symbol;
    ASSERT_EQ(shaped->runs.size(), 2u) << symbol;
    EXPECT_NE(shaped->runs.back().family, "Noto Color Emoji") << symbol;
    EXPECT_FALSE(in_folder(shaped->runs.back().file, t.font_folder())) << symbol;
  }
  auto emoji = t.shaping("a\xf0\x9f\x98\x80", style(0), std::nullopt);
  ASSERT_TRUE(emoji);
  EXPECT_EQ(emoji->runs.back().family, "Noto Color Emoji");
}

TEST(PangoText, EllipsisKeepsWithinTheWidth) {
  PangoText& t = fonts();
  const std::string long_text = "A rather long title that will not fit in the panel";
  for (std::uint8_t family : {0, 1, 2}) {
    for (float limit : {60.f, 99.5f, 140.f}) {
      TextStyle s = style(family);
      s.tracking = family == 1 ? 0.08f : 0;
      auto m = t.text_layout(long_text, s, limit);
      ASSERT_TRUE(m);
      EXPECT_LE(m->width, std::ceil(limit)) << int(family) << " " << limit;
      auto shaped = t.shaping(long_text, s, limit);
      EXPECT_TRUE(shaped->ellipsized);
      EXPECT_EQ(shaped->lines, 1);
    }
  }
  // A text that fits is not cut.
  EXPECT_FALSE(t.shaping("Short", style(0), 200)->ellipsized);
}

TEST(PangoText, CacheKeyRoundsWidthsAndIgnoresColour) {
  PangoText& t = fonts();
  TextStyle s = style(0);
  const std::size_t before = t.cached_layouts();
  t.text_layout("Share me", s, 120.2f);
  t.text_layout("Share me", s, 120.9f);
  EXPECT_EQ(t.cached_layouts(), before + 1);
  EXPECT_TRUE(t.has_layout("Share me", s, 121.0f));
  t.text_layout("Tiny", s, 0.3f);
  EXPECT_TRUE(t.has_layout("Tiny", s, 1.0f));

  // Drawing in other colours and opacities reuses the layout.
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 200, 40);
  cairo_t* cr = cairo_create(surface);
  const std::size_t cached = t.cached_layouts();
  t.draw(cr, "Share me", s, 0, 0, 120.5f, 1.0f);
  s.color = {1, 0, 0, 0.5f};
  t.draw(cr, "Share me", s, 0, 0, 120.5f, 0.3f);
  EXPECT_EQ(t.cached_layouts(), cached);
  // Empty text and a zero width draw nothing and make nothing.
  t.draw(cr, "", s, 0, 0, 100, 1);
  t.draw(cr, "Nothing", s, 0, 0, 0, 1);
  EXPECT_EQ(t.cached_layouts(), cached);
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
}

TEST(PangoText, UpperCaseIsLaidOutWhileTheKeyKeepsTheText) {
  PangoText& t = fonts();
  TextStyle s = style(0, 11);
  s.uppercase = true;
  s.tracking = 0.06f;
  auto shaped = t.shaping("settings \xc3\x9f", s, std::nullopt);
  ASSERT_TRUE(shaped);
  EXPECT_EQ(shaped->text, "SETTINGS SS");
  EXPECT_TRUE(t.has_layout("settings \xc3\x9f", s, std::nullopt));
  EXPECT_FALSE(t.has_layout("SETTINGS SS", s, std::nullopt));
  TextStyle plain = s;
  plain.uppercase = false;
  EXPECT_EQ(t.text_layout("settings \xc3\x9f", s, std::nullopt)->width,
            t.text_layout("SETTINGS SS", plain, std::nullopt)->width);
  // Caret positions map back to the given text: after "ß" is the end of the given text.
  EXPECT_EQ(*t.hit_test("settings \xc3\x9f", s, std::nullopt, 1000, 5), std::string("settings \xc3\x9f").size());
}

TEST(PangoText, NulAndIllFormedBytesAreShownNotCut) {
  PangoText& t = fonts();
  const std::string with_nul("ab\0cd", 5);
  auto shaped = t.shaping(with_nul, style(0), std::nullopt);
  ASSERT_TRUE(shaped);
  EXPECT_EQ(shaped->text, "ab\xef\xbf\xbd" "cd");
  EXPECT_GT(t.text_layout(with_nul, style(0), std::nullopt)->width, t.text_layout("abcd", style(0), std::nullopt)->width);
  EXPECT_EQ(*t.hit_test(with_nul, style(0), std::nullopt, 1000, 5), 5u);
  const std::string broken = "a\xff\xfe" "b";
  EXPECT_EQ(t.shaping(broken, style(0), std::nullopt)->text, "a\xef\xbf\xbd\xef\xbf\xbd" "b");
  EXPECT_EQ(*t.hit_test(broken, style(0), std::nullopt, 1000, 5), 4u);
}

// The pixels of a surface's window [x, x + w) × [0, h).
std::vector<std::uint32_t> window_of(cairo_surface_t* surface, int x, int w) {
  cairo_surface_flush(surface);
  const int h = cairo_image_surface_get_height(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  const unsigned char* data = cairo_image_surface_get_data(surface);
  std::vector<std::uint32_t> out;
  for (int row = 0; row < h; ++row)
    for (int col = x; col < x + w; ++col) {
      std::uint32_t px;
      std::memcpy(&px, data + row * stride + col * 4, 4);
      out.push_back(px);
    }
  return out;
}

TEST(PangoText, ALongLineSeenThroughANarrowClipDrawsAsTheWholeLineDoes) {
  PangoText& t = fonts();
  std::string text;
  for (int i = 0; text.size() < 1500; ++i)
    text += i % 7 == 3 ? "caf\xc3\xa9 \xce\xa9\xce\xbb \xf0\x9f\x98\x80 " : "the quick brown fox, ";
  // Plain, and tracked (Pango moves tracked glyphs by their offsets and advances).
  TextStyle tracked = style(0, 13);
  tracked.tracking = 0.08f;
  for (const TextStyle& s : {style(0, 13), tracked}) {
    const float width = t.text_layout(text, s, std::nullopt)->width;
    ASSERT_LT(width, 16000);
    const int whole_w = static_cast<int>(width) + 8;
    auto draw_whole = [&] {
      cairo_surface_t* whole = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, whole_w, 30);
      cairo_t* cr = cairo_create(whole);
      t.draw(cr, text, s, 0.25f, 4, width + 1, 1.0f);
      cairo_destroy(cr);
      return whole;
    };
    cairo_surface_t* whole = draw_whole();

    constexpr int kWindow = 300;
    for (int at : {0, 2000, 5003, whole_w - kWindow}) {
      cairo_surface_t* part = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kWindow, 30);
      cairo_t* pc = cairo_create(part);
      t.draw(pc, text, s, 0.25f - static_cast<float>(at), 4, width + 1, 1.0f);
      cairo_destroy(pc);
      EXPECT_EQ(window_of(part, 0, kWindow), window_of(whole, at, kWindow))
          << "window at " << at << ", tracking " << s.tracking;
      cairo_surface_destroy(part);
    }
    // The glyphs left out of those draws are back: the whole line draws as before.
    cairo_surface_t* again = draw_whole();
    EXPECT_EQ(window_of(again, 0, whole_w), window_of(whole, 0, whole_w)) << "tracking " << s.tracking;
    cairo_surface_destroy(again);
    cairo_surface_destroy(whole);
  }
}

// A long one-line text is laid out in pieces; its size, every caret x, every hit and every drawn
// pixel must be those of the whole line's layout, also after edits (no piece answers stale), at
// 1x and 2x, in every family, for kerning pairs, ligatures, accents, CJK, emoji and keycaps.
TEST(PangoText, LongLinesInPiecesAnswerAndDrawAsTheWholeLine) {
  auto split_made = load_fonts();
  auto whole_made = load_fonts();
  ASSERT_TRUE(split_made && whole_made);
  PangoText& split = **split_made;
  PangoText& whole = **whole_made;
  whole.set_split_long_lines(false);

  auto pixels = [](PangoText& sys, const std::string& t, const TextStyle& st, float scroll, double scale) {
    const int w = 400, h = 40;
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(w * scale),
                                                          static_cast<int>(h * scale));
    cairo_surface_set_device_scale(surface, scale, scale);
    cairo_t* cr = cairo_create(surface);
    cairo_rectangle(cr, 20, 0, 340, h);
    cairo_clip(cr);
    sys.draw(cr, t, st, 20.3f - scroll, 5, 1e7f, 1);
    cairo_surface_flush(surface);
    const auto* data = reinterpret_cast<const char*>(cairo_image_surface_get_data(surface));
    std::string out(data, static_cast<std::size_t>(cairo_image_surface_get_stride(surface)) *
                              static_cast<std::size_t>(cairo_image_surface_get_height(surface)));
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    return out;
  };
  auto compare = [&](const std::string& t, const TextStyle& st, const std::string& what) {
    SCOPED_TRACE(what);
    const auto a = split.text_layout(t, st, std::nullopt), b = whole.text_layout(t, st, std::nullopt);
    ASSERT_TRUE(a && b);
    ASSERT_EQ(a->width, b->width);
    ASSERT_EQ(a->height, b->height);
    for (std::size_t i = 0; i <= t.size(); ++i) {
      if (i < t.size() && (static_cast<unsigned char>(t[i]) & 0xC0) == 0x80) continue;
      ASSERT_EQ(*split.caret_x(t, st, std::nullopt, i), *whole.caret_x(t, st, std::nullopt, i)) << "offset " << i;
    }
    for (float x = -20; x < b->width + 20; x += 2.93f)
      ASSERT_EQ(*split.hit_test(t, st, std::nullopt, x, 4), *whole.hit_test(t, st, std::nullopt, x, 4)) << "x " << x;
    for (double scale : {1.0, 2.0}) {
      for (float scroll : {0.0f, 313.7f, b->width / 2, b->width - 300}) {
        const std::string got = pixels(split, t, st, scroll, scale), want = pixels(whole, t, st, scroll, scale);
        ASSERT_EQ(got.size(), want.size());
        std::size_t differ = 0;
        for (std::size_t i = 0; i < got.size(); ++i) differ += got[i] != want[i];
        ASSERT_EQ(differ, 0u) << "scroll " << scroll << " scale " << scale;
        ASSERT_NE(got.find_first_not_of('\0'), std::string::npos);
      }
    }
  };

  const std::vector<std::string> word_sets[] = {
      {"the", "quick", "brown", "fox,", "jumps", "over", "lazy", "dog."},
      {"AVATAR", "To", "Wave", "yolk", "office", "fi\xef\xac\x81", "Type", "VAT", "LT", "Yo", "r.", "f)"},
      {"caf\xc3\xa9", "e\xcc\x81t\xc3\xa9", "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e", "\xf0\x9f\x98\x80",
       "1\xef\xb8\x8f\xe2\x83\xa3", "\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x92\xbb", "\xce\xa9\xce\xbb",
       "12,345.6", "->", "=>", "www", "--", "x:y", "\"q\"", "(A)"},
  };
  const TextStyle styles[] = {style(0, 13), style(0, 15.5f), style(1, 12.5f), style(2, 17), style(3, 14)};
  for (std::size_t w = 0; w < std::size(word_sets); ++w) {
    std::string text;
    for (std::size_t i = 0; text.size() < 2600; ++i) {
      text += word_sets[w][(i * 7 + i / 3) % word_sets[w].size()];
      text += i % 5 == 4 ? "  " : " ";
    }
    for (std::size_t k = 0; k < std::size(styles); ++k) {
      TextStyle st = styles[k];
      if (k == 1) st.weight = 600;
      compare(text, st, "words " + std::to_string(w) + ", style " + std::to_string(k));
    }
    // Edits at the end, in the middle and at the start, each after the pieces were made.
    std::string edited = text + "typed";
    compare(edited, styles[0], "typed at the end");
    edited.insert(1300, "inserted words ");
    compare(edited, styles[0], "inserted in the middle");
    edited.erase(0, 40);
    compare(edited, styles[0], "cut at the start");
  }
  // Laid out whole, and answering the same: right-to-left text, a tab, tracking.
  std::string plain;
  while (plain.size() < 2000) plain += "plain words ";
  compare(plain + " \xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d", style(0), "with Hebrew");
  compare(plain + "\tafter a tab", style(0), "with a tab");
  TextStyle tracked = style(0);
  tracked.tracking = 0.05f;
  compare(plain, tracked, "tracked");
}

TEST(PangoText, ABareCarriageReturnStaysInItsLine) {
  PangoText& t = fonts();
  struct Case {
    std::string text, shown;
    int lines;
  };
  const Case cases[] = {{"ab\rcd", "ab\xef\xbf\xbd" "cd", 1},
                        {"ab\r", "ab\xef\xbf\xbd", 1},
                        {"ab\r\rcd", "ab\xef\xbf\xbd\xef\xbf\xbd" "cd", 1},
                        {"ab\r\ncd", "ab\r\ncd", 2},
                        {"ab\ncd", "ab\ncd", 2}};
  for (const Case& c : cases) {
    auto shaped = t.shaping(c.text, style(0), std::nullopt);
    ASSERT_TRUE(shaped);
    EXPECT_EQ(shaped->text, c.shown);
    EXPECT_EQ(shaped->lines, c.lines) << c.shown;
  }
  // Positions stay in the given text: the caret after "ab\r" lies past the stand-in.
  EXPECT_EQ(*t.hit_test("ab\rcd", style(0), std::nullopt, 1000, 5), 5u);
  EXPECT_GT(*t.caret_x("ab\rcd", style(0), std::nullopt, 3), *t.caret_x("ab\rcd", style(0), std::nullopt, 2));
}

TEST(PangoText, SweepReleasesLayoutsUnusedFor240Frames) {
  auto made = load_fonts();
  ASSERT_TRUE(made);
  PangoText& t = **made;
  TextStyle s = style(0);
  // Frames 0..239: "old" is last used at frame 0, "recent" at frame 1; the sweep runs when the
  // counter reaches 240.
  t.text_layout("old", s, std::nullopt);
  t.sweep_layouts();
  t.text_layout("recent", s, std::nullopt);
  for (int i = 1; i < 239; ++i) t.sweep_layouts();
  EXPECT_EQ(t.frame(), 239u);
  EXPECT_EQ(t.cached_layouts(), 2u);
  t.sweep_layouts();
  EXPECT_EQ(t.frame(), 240u);
  EXPECT_FALSE(t.has_layout("old", s, std::nullopt));
  EXPECT_TRUE(t.has_layout("recent", s, std::nullopt));
}

TEST(PangoText, FontsThatFailToLoadFallBackToThePlatformFamilies) {
  static const unsigned char junk[] = {'w', 'O', 'F', '2', 0, 1, 2, 3};
  const EmbeddedFont broken[] = {{"Broken", junk}};
  auto made = load_fonts(broken);
  ASSERT_TRUE(made);
  PangoText& t = **made;
  EXPECT_FALSE(t.builtin_loaded());
  EXPECT_TRUE(t.font_folder().empty());
  EXPECT_EQ(t.families().sans, os::LINUX_TEXTS.sans_font);
  EXPECT_EQ(t.families().mono, os::LINUX_TEXTS.mono_font);
  EXPECT_EQ(t.families().serif, os::LINUX_TEXTS.serif_font);
  EXPECT_EQ(t.families().sans, "DejaVu Sans");
  EXPECT_EQ(t.families().mono, "DejaVu Sans Mono");
  EXPECT_EQ(t.families().serif, "DejaVu Serif");
  EXPECT_EQ(os::WINDOWS_TEXTS.sans_font, "Segoe UI Variable Text");
  EXPECT_EQ(os::WINDOWS_TEXTS.mono_font, "Cascadia Mono");
  EXPECT_EQ(os::WINDOWS_TEXTS.serif_font, "Georgia");
  // Text is still set, in the system's faces.
  auto shaped = t.shaping("Fallback", style(1), std::nullopt);
  ASSERT_TRUE(shaped);
  EXPECT_NE(shaped->runs.at(0).family.find("DejaVu Sans Mono"), std::string::npos);
  EXPECT_GT(t.text_layout("Fallback", style(0), std::nullopt)->width, 20);
}

TEST(PangoText, PrivateFontFolderIsOwnerOnlyAndGoesWithTheSystem) {
  std::string folder;
  {
    auto made = load_fonts();
    ASSERT_TRUE(made);
    folder = (*made)->font_folder();
    ASSERT_FALSE(folder.empty());
    struct stat st{};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_TRUE(std::filesystem::exists(folder + "/InterVariable.ttf"));
    EXPECT_GT((*made)->text_layout("Hello", style(0), std::nullopt)->width, 20);
  }
  EXPECT_FALSE(std::filesystem::exists(folder));
}

// Hit tests and caret positions: the same table for the real and the fixed-advance system.
void check_hits(TextSystem& t, const char* name) {
  SCOPED_TRACE(name);
  TextStyle s = style(0, 20);
  // "a😀b": a click just after the emoji lands after its four bytes.
  const std::string emoji = "a\xf0\x9f\x98\x80" "b";
  float after_emoji = *t.caret_x(emoji, s, std::nullopt, 5);
  float after_a = *t.caret_x(emoji, s, std::nullopt, 1);
  EXPECT_GT(after_emoji, after_a);
  EXPECT_EQ(*t.hit_test(emoji, s, std::nullopt, after_emoji + 0.5f, 4), 5u);
  EXPECT_EQ(*t.hit_test(emoji, s, std::nullopt, after_emoji - 0.5f, 4), 5u);
  EXPECT_EQ(*t.hit_test(emoji, s, std::nullopt, after_a + 0.5f, 4), 1u);
  EXPECT_EQ(*t.hit_test(emoji, s, std::nullopt, -10, 4), 0u);
  EXPECT_EQ(*t.hit_test(emoji, s, std::nullopt, 1000, 4), emoji.size());
  EXPECT_EQ(*t.caret_x(emoji, s, std::nullopt, 0), 0);

  // A tracked line: every boundary moves right by one tracking per character before it, and
  // the caret at the end sits at the measured width.
  TextStyle tracked = s;
  tracked.tracking = 0.1f;  // 2 DIPs
  const std::string word = "Caret";
  for (std::size_t i = 0; i <= word.size(); ++i) {
    float plain_x = *t.caret_x(word, s, std::nullopt, i);
    float x = *t.caret_x(word, tracked, std::nullopt, i);
    EXPECT_NEAR(x, plain_x + 2.0f * static_cast<float>(i), 0.05f) << i;
    EXPECT_EQ(*t.hit_test(word, tracked, std::nullopt, x + 0.3f, 4), i) << i;
    EXPECT_EQ(*t.hit_test(word, tracked, std::nullopt, x - 0.3f, 4), i) << i;
  }
  EXPECT_NEAR(*t.caret_x(word, tracked, std::nullopt, word.size()), t.text_layout(word, tracked, std::nullopt)->width,
              1.0f);

  // A wrapped text: the second line starts at x 0 and a click on it lands inside it.
  TextStyle wrap = s;
  wrap.wrap = true;
  const std::string para = "delta delta delta delta";
  float first_word = *t.caret_x(para, wrap, std::nullopt, 5);  // after the first word
  const float width = first_word + 8;                          // one word a line
  const float line = wrap.line_height * wrap.size;
  EXPECT_EQ(*t.caret_x(para, wrap, width, 6), 0);              // the second word begins the second line
  std::size_t hit = *t.hit_test(para, wrap, width, 1, line * 1.5f);
  EXPECT_EQ(hit, 6u);
  std::size_t end_of_second = *t.hit_test(para, wrap, width, width - 1, line * 1.5f);
  EXPECT_GE(end_of_second, 10u);
  EXPECT_LE(end_of_second, 12u);
  EXPECT_EQ(*t.hit_test(para, wrap, width, 1, line * 3.5f), 18u);  // the fourth word
  EXPECT_EQ(*t.hit_test(para, wrap, width, 1, line * 9), 18u);     // below the last line: the last line

  // Widths and points that are not finite: answers within the text, never a hang or a crash.
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  for (float bad_width : {nan, inf, -inf}) {
    for (float bad : {nan, inf, -inf}) {
      SCOPED_TRACE(testing::Message() << "width " << bad_width << " point " << bad);
      for (const TextStyle& st : {s, wrap}) {
        auto size = t.text_layout(para, st, bad_width);
        ASSERT_TRUE(size);
        EXPECT_TRUE(std::isfinite(size->width) && std::isfinite(size->height));
        for (auto [x, y] : {std::pair{bad, 4.0f}, {4.0f, bad}, {bad, bad}}) {
          auto hit = t.hit_test(para, st, bad_width, x, y);
          ASSERT_TRUE(hit);
          EXPECT_LE(*hit, para.size());
        }
        auto caret = t.caret_x(para, st, bad_width, 7);
        ASSERT_TRUE(caret);
        EXPECT_TRUE(std::isfinite(*caret));
      }
    }
  }
  EXPECT_EQ(t.text_layout(para, s, nan)->width, t.text_layout(para, s, std::nullopt)->width);
  EXPECT_EQ(t.text_layout(para, s, inf)->width, t.text_layout(para, s, std::nullopt)->width);
  EXPECT_EQ(*t.hit_test(para, s, std::nullopt, inf, 4), para.size());
}

TEST(TextHitTests, RealTextSystem) {
  check_hits(fonts(), "pango");
  // A NaN width is no width: one cached layout, however often asked.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  fonts().text_layout("nan width", style(0), nan);
  const std::size_t cached = fonts().cached_layouts();
  fonts().text_layout("nan width", style(0), nan);
  fonts().caret_x("nan width", style(0), nan, 2);
  EXPECT_EQ(fonts().cached_layouts(), cached);
  EXPECT_TRUE(fonts().has_layout("nan width", style(0), std::nullopt));
}

TEST(TextHitTests, FixedAdvanceText) {
  FixedAdvanceText t;
  check_hits(t, "fixed");
}

}  // namespace
}  // namespace qelt::ui::text
