// The page scripts in real Chromium: one small page per measurement rule, all written into one
// browser's page in turn.
#include "design/integration/chromium_support.h"
#include "design/page_scripts.h"

#include "support/fake_service.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <functional>

namespace qelt::design {
namespace {

using Json = json::Value;

// The fields are static so that one browser and one page server serve the whole suite;
// SetUpTestSuite makes them and TearDownTestSuite deletes them.
struct Measuring : ::testing::Test {
  // The same flag goes to the browser start, to every session call and to each test's Watchdog.
  static inline std::atomic<bool> stop{false};
  static inline test::FakeService* pages = nullptr;
  static inline Browser* browser = nullptr;

  static void SetUpTestSuite() {
    pages = new test::FakeService;
    pages->set_fallback("/", test::Reply::make(200, "<!doctype html><title>blank</title>", "text/html"));
    auto b = start_browser(stop, test_support::test_setup());
    // When the start fails, the failure is recorded and `browser` stays null, so run() reports "no
    // browser" instead of dereferencing it.
    if (!b) {
      ADD_FAILURE() << b.error();
      return;
    }
    browser = new Browser(std::move(*b));
    // Measurements depend on this 1440×900 viewport; the 14400 background area below is 1440 × 10.
    if (auto r = browser->session->emulate(1440, 900, false, stop); !r) ADD_FAILURE() << r.error();
    // Loads the blank page the server returns for any path, giving each test a page to overwrite.
    if (auto r = browser->session->load_page(pages->base_url() + "/", stop); !r) ADD_FAILURE() << r.error();
  }
  static void TearDownTestSuite() {
    delete browser;
    browser = nullptr;
    delete pages;
    test_support::expect_no_browser_left();
  }

  test_support::Watchdog watchdog{stop};

  // Replaces the page with `html` and evaluates the script on it.
  Json run(const std::string& html, std::string_view script = MEASURE_SCRIPT, std::string_view before = "") {
    if (!browser) {
      ADD_FAILURE() << "no browser";
      return Json();
    }
    const std::string write =
        fmt::format("document.open(); document.write({}); document.close(); {}; true", Json(html).dump(), before);
    auto written = browser->session->evaluate(write, stop);
    EXPECT_TRUE(written) << written.error();
    auto value = browser->session->evaluate(script, stop);
    EXPECT_TRUE(value) << value.error();
    return value ? *value : Json();
  }
};

Json pairs(const char* text) { return *json::parse(text); }

// One browser serves every rule; each rule writes its own small page.
TEST_F(Measuring, OnePagePerRule) {
  {
    SCOPED_TRACE("TalliesOfText");
    // Text only in a child: the parent adds nothing of its own.
    Json m = run(R"~(<div style="color:rgb(1,2,3)"><span style="color:rgb(4,5,6);font-family:'Fira Sans', serif">abcd</span></div>
  <p style="font-size:48px;line-height:52.8px;font-weight:700;letter-spacing:-0.96px;color:rgb(7,8,9)">Hi</p>
  <p style="font-size:13.333px;line-height:normal;color:rgb(7,8,9)">x</p>)~");
    // Text counts characters: the span's "abcd" gives 4 and the parent div adds nothing, while
    // "Hi" and "x" give 3. In the type entry, 52.8/48 = 1.10 and -0.96/48 = -0.020em; 13.333 px
    // shows as 13.3px with normal line height, weight 400 and no letter spacing.
    EXPECT_EQ(m["fg"], pairs(R"~([["rgb(4, 5, 6)", 4], ["rgb(7, 8, 9)", 3]])~"));
    EXPECT_EQ(m["fonts"][0], pairs(R"~(["Fira Sans", 4])~"));
    EXPECT_EQ(m["type"][1], pairs(R"~(["48px/1.10 700 -0.020em", 2])~"));
    EXPECT_EQ(m["type"][2], pairs(R"~(["13.3px/normal 400", 1])~"));
  }
  {
    SCOPED_TRACE("BordersShadowsPaddingsAndWidths");
    Json m = run(R"~(<div style="border-bottom:2px solid rgb(1,1,1)">a</div>
  <div style="border-top:1px solid rgb(2,2,2);border-bottom:3px solid rgb(3,3,3)">b</div>
  <div style="border-top:1px solid rgba(0,0,0,0)">c</div>
  <div style="box-shadow:0 2px 4px rgba(0,0,0,0)">d</div>
  <div style="box-shadow:0 0 0 0 rgb(0,0,0)">e</div>
  <div style="box-shadow:0 0 0 0 rgb(0,0,0), 0 2px 4px rgb(1,2,3)">f</div>
  <div style="padding:12px">g</div>
  <div style="max-width:720px;margin:0 auto">h</div>
  <div style="max-width:720px;margin:0 24px 0 0">i</div>
  <div style="max-width:479px;margin:0 auto">j</div>
  <div style="max-width:50%;margin:0 auto">k</div>)~");
    // Only the 720px max-width centred by auto margins counts: the one with a right margin, the
    // 479px one and the percentage one are left out. Transparent and zero-size shadows are
    // dropped, and the last div keeps only its second layer.
    EXPECT_EQ(m["border"], pairs(R"~([["2px solid rgb(1, 1, 1) (bottom)", 1], ["1px solid rgb(2, 2, 2)", 1]])~"));
    EXPECT_EQ(m["shadows"], pairs(R"~([["rgb(1, 2, 3) 0px 2px 4px 0px", 1]])~"));
    EXPECT_EQ(m["pads"], pairs(R"~([["12px", 2]])~"));
    EXPECT_EQ(m["widths"], pairs(R"~([["720px", 1]])~"));
  }
  {
    SCOPED_TRACE("SamplesAndThePrimaryButton");
    const std::string excluded = R"~(<h1>Big title</h1><h2 style="visibility:hidden">Hidden</h2><h2>Second</h2>
  <a href="#" style="background:rgb(1,1,1);display:inline-block;height:40px">Skip to content</a>
  <button style="background:transparent;height:40px">Clear</button>
  <button style="background:rgb(2,2,2);height:80px">Tall</button>
  <button style="background:rgb(3,3,3);height:40px;position:absolute;top:950px">Low</button>)~";
    // None of these buttons qualifies: the skip link, the transparent one, the 80px one and the
    // one at top 950px, below the 900px viewport. The hidden h2 is skipped in favour of the
    // visible one.
    Json m = run(excluded);
    EXPECT_EQ(m["h1"]["text"], "Big title");
    EXPECT_EQ(m["h2"]["text"], "Second");
    EXPECT_TRUE(m["h3"].is_null());
    EXPECT_TRUE(m["button"].is_null());
    m = run(excluded + R"~(<button style="background:rgb(4,4,4);color:rgb(255,255,255);height:44px;padding:0 20px;
  border-radius:8px;border:0;font-size:16px">Buy now</button>)~");
    EXPECT_EQ(m["button"], pairs(R"~({"text": "Buy now", "bg": "rgb(4, 4, 4)", "color": "rgb(255, 255, 255)",
      "radius": "8px", "pad": "0px 20px", "size": "16px", "weight": "400", "height": "44px",
      "border": "0px none rgb(255, 255, 255)"})~"));
  }
  {
    SCOPED_TRACE("LimitsAndPageBackground");
    std::string many = "<style>body{margin:0}</style>";
    for (int i = 0; i < 5999; ++i) many += "<b></b>";
    const std::string last = R"~(<div style="background:rgb(9,9,9);height:10px"></div>)~";
    // The single extra <b> is enough to leave the coloured div out of the background tally.
    EXPECT_EQ(run(many + last)["bg"], pairs(R"~([["rgb(9, 9, 9)", 14400]])~"));
    EXPECT_EQ(run(many + "<b></b>" + last)["bg"], Json::array());

    std::string vars = "<style>:root{";
    // Of the 61 variables only the first 60 are kept, and values are trimmed: "0 " becomes "0".
    // With html and body transparent, pageBg falls back to white.
    for (int i = 0; i < 61; ++i) vars += fmt::format("--v{}: {} ;", i, i);
    vars += "} html, body{background:transparent}</style><p>x</p>";
    Json m = run(vars);
    ASSERT_EQ(m["vars"].size(), 60u);
    EXPECT_EQ(m["vars"][0], pairs(R"~(["--v0", "0"])~"));
    EXPECT_EQ(m["vars"][59], pairs(R"~(["--v59", "59"])~"));
    EXPECT_EQ(m["pageBg"], "rgb(255, 255, 255)");
    EXPECT_EQ(run("<style>html{background:rgb(5,5,5)}</style>")["pageBg"], "rgb(5, 5, 5)");
  }
  {
    SCOPED_TRACE("TechniquesWithoutGetAnimations");
    const std::string page = R"~(<style>@keyframes go{to{opacity:.5}} .a{animation:go 1s infinite}</style>
  <div class="a">x</div><div style="position:sticky;top:0;filter:blur(2px)">s</div>)~";
    Json t = run(page, TECHNIQUES_SCRIPT);
    EXPECT_EQ(t["animations"], pairs(R"~(["go 1000ms linear looping on div.a"])~"));
    EXPECT_EQ(t["effects"], pairs(R"~(["filter blur(2px) ×1", "position: sticky ×1"])~"));
    // Without getAnimations the animations list is empty, but the effects are found as before.
    t = run(page, TECHNIQUES_SCRIPT, "delete Document.prototype.getAnimations");
    EXPECT_EQ(t["animations"], Json::array());
    EXPECT_EQ(t["effects"], pairs(R"~(["filter blur(2px) ×1", "position: sticky ×1"])~"));
    std::vector<std::string> keys;
    for (auto it = t.begin(); it != t.end(); ++it) keys.push_back(it.key());
    // The result's keys must come in this fixed order.
    EXPECT_EQ(keys, (std::vector<std::string>{"libs", "canvas", "animations", "effects", "media", "type", "interaction"}));
  }
}

}  // namespace
}  // namespace qelt::design
