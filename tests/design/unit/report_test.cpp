// The capture report, its colour functions and the palette, on hand-made measurement values.
#include "design/capture.h"
#include "design/report.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace qelt::design {
namespace {

using Json = json::Value;

// Parses JSON written in the tests, all of it valid.
Json parse(const char* text) { return *json::parse(text); }

TEST(Colours, ConvertOneColourAndEveryColourInAText) {
  // An alpha below 1 is written as a percent after the hex, and one that rounds to 100, as 0.999
  // does, is dropped; channels are clamped to 0..255 and cut, not rounded, so 12.9 gives 0c; the
  // slash form loses its alpha; malformed or upper-case input comes back as given.
  const std::pair<const char*, const char*> one[] = {
      {"rgb(255, 255, 255)", "#ffffff"},       {"rgba(0, 0, 0, 0.5)", "#000000 50%"},
      {"rgba(17, 24, 39, 1)", "#111827"},      {"rgb(0 0 0 / 50%)", "#000000"},
      {"transparent", "transparent"},          {"  rgb(300, -4, 12.9)  ", "#ff000c"},
      {"rgb(1, 2)", "rgb(1, 2)"},              {"rgb(1, 2, 3", "rgb(1, 2, 3"},
      {"RGB(1, 2, 3)", "RGB(1, 2, 3)"},        {"rgba(0, 0, 0, 0.005)", "#000000 1%"},
      {"rgba(0, 0, 0, 0.999)", "#000000"},     {"", ""}};
  for (auto [in, out] : one) EXPECT_EQ(css_colour_to_hex(in), out) << in;

  // rgb_to_hex rewrites each rgb() or rgba() inside a longer text and leaves the rest, and an
  // unclosed one, untouched.
  const std::pair<const char*, const char*> many[] = {
      {"1px solid rgb(229, 231, 235)", "1px solid #e5e7eb"},
      {"rgba(0, 0, 0, 0.1) 0px 1px 3px 0px", "#000000 10% 0px 1px 3px 0px"},
      {"rgb(1, 2, 3) 0 0, rgb(4, 5, 6) 1px", "#010203 0 0, #040506 1px"},
      {"no colour here", "no colour here"},
      {"a rgb(1, 2, 3", "a rgb(1, 2, 3"}};
  for (auto [in, out] : many) EXPECT_EQ(rgb_to_hex(in), out) << in;
}

TEST(Lists, SharesAndCounts) {
  // Weights 750 and 250 make a total of 1000, so 75% and 25%.
  EXPECT_EQ(format_shares(parse(R"~([["rgb(255, 255, 255)", 750], ["rgb(17, 17, 17)", 250]])~")), "#ffffff 75%, #111111 25%");
  // Exact halves go to the even neighbour; the shares are of the whole list.
  EXPECT_EQ(format_shares(parse(R"~([["a", 12.5], ["b", 13.5], ["c", 74]])~")), "a 12%, b 14%, c 74%");
  // Nine entries are cut to eight, but i's weight of 2 stays in the total of 10, so each shown
  // entry is 10 percent.
  EXPECT_EQ(format_shares(parse(R"~([["a",1],["b",1],["c",1],["d",1],["e",1],["f",1],["g",1],["h",1],["i",2]])~")),
            "a 10%, b 10%, c 10%, d 10%, e 10%, f 10%, g 10%, h 10%");
  // Empty, non-list and null input, a zero total and an entry with no weight all give none.
  for (const char* none : {"[]", "{}", "null", R"~([["a", 0]])~", R"~([["a"]])~"})
    EXPECT_EQ(format_shares(parse(none)), "none") << none;
  // Entries of another form have an empty name and no weight.
  EXPECT_EQ(format_shares(parse(R"~([["a", 1], 7, ["b"]])~")), "a 100%,  0%, b 0%");

  // The second argument caps how many entries are shown; colours inside the names are converted.
  EXPECT_EQ(format_counts(parse(R"~([["1px solid rgb(229, 231, 235)", 14]])~"), 5), "1px solid #e5e7eb ×14");
  // Counts are cut to integers and negatives become 0, so 2.9 shows ×2 and -3 ×0; the cap of 2
  // drops c.
  EXPECT_EQ(format_counts(parse(R"~([["a", 2.9], ["b", -3], ["c", 1]])~"), 2), "a ×2, b ×0");
  EXPECT_EQ(format_counts(parse("[]"), 5), "none");
}

TEST(Report, EmptyMeasurementGivesEveryLineWithNone) {
  std::vector<Shot> shots{{"", "", "Desktop one"}, {"", "", "Phone"}};
  // With no values the title is an empty quoted string, the height 0px, the page background empty
  // and every list none; the shot names, from each shot's third field, are joined with semicolons
  // and end with a full stop.
  EXPECT_EQ(measurement_report("https://x.test/", Json::object(), shots),
            "https://x.test/\n\"\", page 0px tall.\n"
            "Images: Desktop one; Phone.\n\n"
            "Page background: \n"
            "Surfaces (share of painted area): none\n"
            "Text colours (share of text): none\n"
            "Fonts (share of text): none\n"
            "Type in use, size/line-height weight tracking (share of text): none\n"
            "Radii: none\n"
            "Borders: none\n"
            "Shadows: none\n"
            "Padding in use: none\n"
            "Gaps in use: none\n"
            "Content widths: none\n"
            "Motion: none\n");
}

TEST(Report, FullMeasurement) {
  const Json m = parse(R"~({
    "title": "  Acme  ", "docH": 3000.7, "pageBg": "rgb(255, 255, 255)",
    "bg": [["rgb(255, 255, 255)", 750], ["rgba(0, 0, 0, 0.5)", 250]],
    "fg": [["rgb(17, 17, 17)", 10]],
    "border": [["1px solid rgb(229, 231, 235)", 14], ["2px dashed rgb(0, 0, 0) (bottom)", 1]],
    "fonts": [["Inter", 3], ["rgb(1, 2, 3)", 1]],
    "type": [["48px/1.10 700 -0.020em", 1]],
    "radii": [["9999px", 3]],
    "shadows": [["rgba(0, 0, 0, 0.1) 0px 1px 3px 0px", 2]],
    "gaps": [["16px", 4]], "pads": [["12px", 2]], "motion": [["all 0.2s ease", 5]], "widths": [["720px", 1]],
    "h1": {"text": "Big\nidea", "font": "Inter", "size": "48px", "weight": "700", "lh": "52.8px",
           "ls": "-1px", "color": "rgb(17, 17, 17)", "transform": "uppercase"},
    "h2": null,
    "p": {"text": "Body", "font": "Inter", "size": "16px", "weight": "400", "lh": "normal",
          "ls": "normal", "color": "rgb(0, 0, 0)", "transform": "none"},
    "button": {"text": "Buy", "bg": "rgb(0, 0, 255)", "color": "rgb(255, 255, 255)", "radius": "8px",
               "pad": "12px 20px", "size": "16px", "weight": "600", "height": "44px",
               "border": "0px none rgb(255, 255, 255)"},
    "vars": [["--brand", "rgb(10, 20, 30)"], ["--gap", "8px"]]
  })~");
  // The title is trimmed and 3000.7 cut to 3000; the newline in the headline becomes a space;
  // normal tracking and a transform of none leave out their parts; h2 null adds no line; with no
  // shots the image list is only a full stop.
  EXPECT_EQ(measurement_report("u", m, {}),
            "u\n\"Acme\", page 3000px tall.\n"
            "Images: .\n\n"
            "Page background: #ffffff\n"
            "Surfaces (share of painted area): #ffffff 75%, #000000 50% 25%\n"
            "Text colours (share of text): #111111 100%\n"
            "Fonts (share of text): Inter 75%, rgb(1, 2, 3) 25%\n"
            "Type in use, size/line-height weight tracking (share of text): 48px/1.10 700 -0.020em 100%\n"
            "Headline: \"Big idea\" Inter 48px / 52.8px weight 700, tracking -1px, uppercase #111111\n"
            "Body: \"Body\" Inter 16px / normal weight 400 #000000\n"
            "Primary button: \"Buy\" fill #0000ff, text #ffffff, 16px weight 600, height 44px, padding 12px 20px, "
            "radius 8px, border 0px none #ffffff\n"
            "Radii: 9999px ×3\n"
            "Borders: 1px solid #e5e7eb ×14, 2px dashed #000000 (bottom) ×1\n"
            "Shadows: #000000 10% 0px 1px 3px 0px ×2\n"
            "Padding in use: 12px ×2\n"
            "Gaps in use: 16px ×4\n"
            "Content widths: 720px ×1\n"
            "Motion: all 0.2s ease ×5\n"
            "CSS variables on :root (2 shown):\n"
            "  --brand: #0a141e\n"
            "  --gap: 8px\n");
}

TEST(Report, TechniquesAndTheMotionLine) {
  // Non-text items (3), empty lists (canvas) and non-lists (animations) leave no trace in the
  // output.
  const Json t = parse(R"~({"libs": ["GSAP", 3, "Lenis"], "canvas": [], "animations": "not a list",
                           "effects": ["filter blur(4px) ×2"], "interaction": ["tabs"]})~");
  const char* rest = "- Libraries: GSAP, Lenis\n- Layering and effects: filter blur(4px) ×2\n- Interaction: tabs\n";
  EXPECT_EQ(techniques_report(t, std::nullopt), std::string("\nHow it's made (techniques found):\n") + rest);
  // 0.29 percent reads as still and 0.3 as live motion, so the boundary lies between them; with no
  // value there is no motion line at all.
  EXPECT_EQ(techniques_report(t, 0.29f),
            std::string("\nHow it's made (techniques found):\n- First screen over 1.8s: still\n") + rest);
  EXPECT_EQ(techniques_report(t, 0.3f), std::string("\nHow it's made (techniques found):\n"
                                                    "- First screen over 1.8s: 0.3% of pixels change (live motion)\n") +
                                            rest);
  // A null or array input gives an empty text even with a motion value.
  EXPECT_EQ(techniques_report(Json(), 40.0f), "");
  EXPECT_EQ(techniques_report(Json::array(), 40.0f), "");
}

// The measurement comes from the page, which can hand back any JSON: odd numbers give defined
// texts, and lists longer than the page script makes are cut again.
TEST(Report, ValuesAPageCouldForge) {
  // The total overflows, so each share is NaN: written as 0, not as a wrapped integer.
  EXPECT_EQ(format_shares(parse(R"~([["rgb(255, 255, 255)", 1e308], ["rgb(17, 17, 17)", 1e308]])~")),
            "#ffffff 0%, #111111 0%");
  // An alpha of -3e38 comes out as the lowest 64-bit integer percent, a fixed text for a value far
  // out of range.
  EXPECT_EQ(css_colour_to_hex("rgba(0, 0, 0, -3e38)"), "#000000 -9223372036854775808%");

  Json vars = Json::array();
  // 61 variables against a cap of 60: the 60th shows, the 61st does not.
  for (int i = 1; i <= 61; ++i) vars.push_back(Json::array({fmt::format("--v{}", i), "1px"}));
  Json m = Json::object();
  m["vars"] = vars;
  const std::string report = measurement_report("about:blank", m, {});
  EXPECT_NE(report.find("CSS variables on :root (60 shown):\n"), std::string::npos);
  EXPECT_NE(report.find("  --v60: 1px\n"), std::string::npos);
  EXPECT_EQ(report.find("--v61"), std::string::npos);

  Json t = Json::object();
  // Thirteen items per list, more than any cap below.
  for (const char* key : {"canvas", "animations", "effects", "media", "type", "interaction"}) {
    Json list = Json::array();
    for (int i = 1; i <= 13; ++i) list.push_back(fmt::format("{}{}", key, i));
    t[key] = list;
  }
  const std::string techniques = techniques_report(t, std::nullopt);
  // Each cap's last item ends its line and is never followed by a comma, so each list stops at
  // exactly 5, 10, 12 or 4 items.
  for (auto [key, limit] : {std::pair{"canvas", 5}, {"animations", 10}, {"effects", 12}, {"media", 4}, {"type", 4},
                            {"interaction", 4}}) {
    EXPECT_NE(techniques.find(fmt::format("{}{}\n", key, limit)), std::string::npos) << key;
    EXPECT_EQ(techniques.find(fmt::format("{}{},", key, limit)), std::string::npos) << key;
  }
}

TEST(Palette, OpaqueColoursOnceInOrder) {
  // White comes once though it is in both lists, and the half-transparent black is left out.
  EXPECT_EQ(extract_palette(parse(R"~({"bg": [["rgb(255, 255, 255)", 9], ["rgba(0, 0, 0, 0.5)", 1]],
                                      "fg": [["rgb(255, 255, 255)", 5], ["rgb(17, 17, 17)", 4]], "button": null})~")),
            (std::vector<std::string>{"#ffffff", "#111111"}));
  // Only the first three bg colours are taken, transparent is skipped, and the button fill comes
  // last.
  EXPECT_EQ(extract_palette(parse(R"~({"bg": [["rgb(1, 0, 0)", 9], ["rgb(2, 0, 0)", 1], ["rgb(3, 0, 0)", 1],
                                             ["rgb(4, 0, 0)", 1]],
                                      "fg": [["transparent", 5], ["rgb(5, 0, 0)", 4]],
                                      "button": {"bg": "rgb(6, 0, 0)"}})~")),
            (std::vector<std::string>{"#010000", "#020000", "#030000", "#050000", "#060000"}));
  // With no lists the palette is empty.
  EXPECT_TRUE(extract_palette(Json::object()).empty());
}

}  // namespace
}  // namespace qelt::design
