// Page captures in real Chromium, of fixture pages served on loopback: the whole capture end to
// end through the tool, two captures at once, a stop in the middle, and the start selectors.
#include "base/base64.h"
#include "design/capture.h"
#include "design/images.h"
#include "design/integration/chromium_support.h"

#include "agent/turn_script.h"
#include "support/fake_service.h"
#include "support/sandbox.h"
#include "tools/dispatch/tools.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <regex>
#include <thread>

namespace qelt::design {
namespace {

using test::FakeService;
using test::Reply;
using Json = json::Value;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A page 3000 pixels high: four bands of colour, one per screen, and a square that moves.
const char* TALL_PAGE = R"~(<!doctype html><html><head><title>  Tall page  </title>
<style>html,body,h1{margin:0} .band{height:750px} #spin{position:fixed;top:10px;left:10px;width:300px;height:300px;
background:rgb(200,30,30);animation:go 0.4s linear infinite alternate}
@keyframes go{from{transform:translateX(0)}to{transform:translateX(900px)}}</style></head><body>
<div class="band" style="background:rgb(240,240,240)"><h1>Headline</h1></div>
<div class="band" style="background:rgb(30,120,200)"></div><div class="band" style="background:rgb(30,160,60)"></div>
<div class="band" id="last" style="background:rgb(20,20,20)"></div><div id="spin"></div></body></html>)~";

// A page whose colour is chosen afresh at every load, so each browser's frames are its own.
const char* RANDOM_PAGE = R"~(<!doctype html><html><head><title>random</title><style>html,body{margin:0;height:100%}
</style></head><body><script>const c = () => Math.floor(Math.random() * 256);
document.body.style.background = `rgb(${c()}, ${c()}, ${c()})`;</script></body></html>)~";

// Returns the first three bytes of the pixel at (x, y). It returns an empty vector when the PNG
// fails to decode or the point lies outside it, so a bad shot fails the comparison instead of
// reading past the buffer. The width cap of 100000 is far above any shot here, so the image is
// read at full size. Pixels take four bytes each: for x=1400, y=450 in a 1440-wide shot the offset
// is (450 × 1440 + 1400) × 4 = 2597600.
std::vector<std::uint8_t> pixel(const std::string& png, std::uint32_t x, std::uint32_t y) {
  auto img = decode_png(png, 100000);
  if (!img || x >= img->width || y >= img->height) return {};
  const std::size_t at = (std::size_t{y} * img->width + x) * 4;
  return {img->pixels[at], img->pixels[at + 1], img->pixels[at + 2]};
}

// Each test gets fresh data and work folders. The data folder reaches the code under test through
// QELT_DATA_DIR, so captures land in data/captures and capture_folders sees only this test's
// captures.
struct Capturing : ::testing::Test {
  FakeService pages;
  std::atomic<bool> stop{false};
  // Members are built in declaration order, so stop exists before the watchdog takes a reference
  // to it. In reverse order the watchdog is destroyed first, joining its thread while stop is
  // still alive. The budget of 240 seconds replaces the header's default of 180.
  test_support::Watchdog watchdog{stop, std::chrono::seconds(240)};
  fs::path data, work;

  void SetUp() override {
    data = test::make_temp_dir("data");
    work = test::make_temp_dir("work");
    test::set_env("QELT_DATA_DIR", data.string());
    install_browser_setup(test_support::test_setup());
    // Both pages are fallbacks, answered on every request to their path, since several captures
    // load the same path.
    pages.set_fallback("/tall", Reply::make(200, TALL_PAGE, "text/html"));
    pages.set_fallback("/random", Reply::make(200, RANDOM_PAGE, "text/html"));
  }
  // Returns the capture folders in sorted order. With the error_code overload, a captures folder
  // that doesn't exist yet gives an empty list rather than an exception.
  std::vector<fs::path> capture_folders() const {
    std::vector<fs::path> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(data / "captures", ec)) out.push_back(e.path());
    std::sort(out.begin(), out.end());
    return out;
  }
};

// Runs the capture_page tool for four screens, then checks the one folder it made, the shots and
// files in it, the tokens, the report and the tool result built from them.
TEST_F(Capturing, TallPageThroughTheTool) {
  const std::string target = fmt::format("127.0.0.1:{}/tall", pages.port());
  const Json input = {{"target", target}, {"screens", 4}};
  ToolResult r = tools::run_tool("capture_page", input, work, stop, std::string("t1"));
  ASSERT_FALSE(r.is_error) << r.first_text();
  const std::string url = "http://" + target;

  auto folders = capture_folders();
  ASSERT_EQ(folders.size(), 1u);
  const fs::path folder = folders[0];
  EXPECT_TRUE(std::regex_match(folder.filename().string(),
                               std::regex(fmt::format("[0-9]{{13}}-127-0-0-1-{}-tall", pages.port()))))
      << folder;
  // Each desktop screen is saved at the full 1440×900 viewport, and the phone shot below at
  // 390×844.
  for (int i = 1; i <= 4; ++i) {
    auto img = decode_png(test::read_text(folder / fmt::format("desktop-{}.png", i)), 100000);
    ASSERT_TRUE(img) << i;
    EXPECT_EQ(std::pair(img->width, img->height), std::pair(1440u, 900u));
  }
  auto phone = decode_png(test::read_text(folder / "phone.png"), 100000);
  ASSERT_TRUE(phone);
  EXPECT_EQ(std::pair(phone->width, phone->height), std::pair(390u, 844u));
  auto motion = decode_png(test::read_text(folder / "motion.png"), 100000);
  ASSERT_TRUE(motion);
  EXPECT_EQ(motion->width, 1456u);
  // The bands: the second screen starts in the blue band, the last in the dark one.
  EXPECT_EQ(pixel(test::read_text(folder / "desktop-2.png"), 1400, 450), (std::vector<std::uint8_t>{200, 120, 30}));
  // x=1400 stays clear of the moving square, which starts at left 10, is 300 wide and moves at
  // most 900 px, so it never passes x=1210. The expected bytes show the buffer's order:
  // rgb(30,120,200) comes back as 200, 120, 30, blue first.
  EXPECT_EQ(pixel(test::read_text(folder / "desktop-4.png"), 1400, 450), (std::vector<std::uint8_t>{20, 20, 20}));

  // The loop collects the keys in the order the file lists them, so that order must match exactly.
  // docH is four bands of 750 px, which is 3000.
  auto tokens = json::parse(test::read_text(folder / "tokens.json"));
  ASSERT_TRUE(tokens) << tokens.error();
  std::vector<std::string> keys;
  for (auto it = tokens->begin(); it != tokens->end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"title", "docH", "pageBg", "bg", "fg", "border", "fonts", "type", "radii",
                                            "shadows", "gaps", "pads", "motion", "widths", "h1", "h2", "h3", "p",
                                            "nav", "small", "button", "vars"}));
  EXPECT_EQ((*tokens)["docH"], 3000);
  // Writing the parsed tokens again with write_pretty must reproduce the file byte for byte, so
  // the file is stored in exactly that form.
  EXPECT_EQ(*json::write_pretty(*tokens), test::read_text(folder / "tokens.json"));

  const std::string report = test::read_text(folder / "report.txt");
  // The report opens with the URL, then the title trimmed of the spaces around "  Tall page  ",
  // then the page height.
  EXPECT_TRUE(report.starts_with(url + "\n\"Tall page\", page 3000px tall.\nImages: Motion: the first screen at 0s, "))
      << report;
  EXPECT_NE(report.find("Headline: \"Headline\""), std::string::npos) << report;
  EXPECT_NE(report.find("\nHow it's made (techniques found):\n- First screen over 1.8s: "), std::string::npos);
  // The stylesheet's 0.4s infinite animation named go is reported as 400ms looping.
  EXPECT_NE(report.find("- Running animations: go 400ms linear looping on div"), std::string::npos) << report;

  // The result: label and picture for each shot, motion first, then the report.
  ASSERT_EQ(r.content.size(), 13u);
  // Thirteen items make up the result: the motion label and picture, five labelled shots, and the
  // report. labels[0] is empty because the motion label is checked by its prefix and suffix
  // instead. Each desktop label's y is 900 × (screen − 1), from 0 to 2700.
  const std::string labels[] = {"", "Desktop 1440×900, screen 1 of 4 (from y=0)",
                                "Desktop 1440×900, screen 2 of 4 (from y=900)",
                                "Desktop 1440×900, screen 3 of 4 (from y=1800)",
                                "Desktop 1440×900, screen 4 of 4 (from y=2700)", "Phone 390×844, first screen"};
  EXPECT_TRUE(r.content[0]["text"].get<std::string>().starts_with("Motion: the first screen at 0s, 0.9s and 1.8s, "
                                                                  "side by side ("));
  EXPECT_TRUE(r.content[0]["text"].get<std::string>().ends_with("% of pixels changed)"));
  // Even indexes hold labels and odd ones hold images. Each image sent is a copy no wider than
  // 1024, whatever the width of the saved shot.
  for (std::size_t i = 0; i < 6; ++i) {
    if (i > 0) EXPECT_EQ(r.content[2 * i]["text"], labels[i]);
    ASSERT_EQ(r.content[2 * i + 1]["type"], "image");
    auto copy = base64::decode(r.content[2 * i + 1]["source"]["data"].get<std::string>());
    ASSERT_TRUE(copy);
    auto img = decode_png(*copy, 100000);
    ASSERT_TRUE(img);
    EXPECT_LE(img->width, 1024u);
  }
  EXPECT_EQ(r.content[12]["text"], report);
  EXPECT_EQ(r.summary, "Tall page");
  EXPECT_EQ(r.detail, report);
  ASSERT_TRUE(r.capture);
  EXPECT_EQ(r.capture->url, url);
  EXPECT_EQ(r.capture->title, "Tall page");
  EXPECT_EQ(r.capture->purpose, CapturePurpose::Check);
  // The capture lists the saved desktop and phone files in order, without the motion strip.
  EXPECT_EQ(r.capture->shots,
            (std::vector<fs::path>{folder / "desktop-1.png", folder / "desktop-2.png", folder / "desktop-3.png",
                                   folder / "desktop-4.png", folder / "phone.png"}));
  // The palette starts with the first band's rgb(240,240,240).
  EXPECT_EQ(r.capture->palette.front(), "#f0f0f0");
  EXPECT_GT(r.capture->when, 0u);
  test_support::expect_no_browser_left();
}

// Two threads capture the same URL at once with the phone shot turned off. Each must get its own
// folder, and each page picks its own random colour.
TEST_F(Capturing, TwoCapturesOfOnePageAtOnceKeepApart) {
  CaptureOptions options;
  options.phone = false;
  std::expected<CaptureOutcome, std::string> a = std::unexpected(""), b = std::unexpected("");
  const std::string url = pages.base_url() + "/random";
  std::thread ta([&] { a = capture_page(url, options, stop); });
  std::thread tb([&] { b = capture_page(url, options, stop); });
  ta.join();
  tb.join();
  ASSERT_TRUE(a) << a.error();
  ASSERT_TRUE(b) << b.error();
  EXPECT_EQ(capture_folders().size(), 2u);
  EXPECT_NE(a->capture.shots[0].parent_path(), b->capture.shots[0].parent_path());
  for (auto* o : {&*a, &*b}) {
    // With the phone off, each outcome has two shots: the motion strip first, then the one desktop
    // screen.
    ASSERT_EQ(o->shots.size(), 2u);
    EXPECT_EQ(o->capture.title, "random");
    // The strip's first frame and the desktop screen show this browser's colour.
    EXPECT_EQ(pixel(o->shots[0].png, 5, 5), pixel(o->shots[1].png, 5, 5));
  }
  // The two random colours can only match by chance, with 256³ = 16777216 possible colours.
  EXPECT_NE(pixel(a->shots[1].png, 5, 5), pixel(b->shots[1].png, 5, 5));
  test_support::expect_no_browser_left();
}

// Sets stop once the page request reaches the fake server, while the capture is still loading. The
// capture must then fail with "Stopped." and leave no browser behind.
TEST_F(Capturing, StopInTheMiddleTearsEverythingDown) {
  CaptureOptions options;
  options.screens = 4;
  std::expected<CaptureOutcome, std::string> got = std::unexpected("");
  std::thread t([&] { got = capture_page(pages.base_url() + "/tall", options, stop); });
  // The browser's DevTools folder appears once it runs; the stop comes while the page loads.
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  // Polls every 20 ms, for at most 60 s, for the first request to /tall. If none arrives, the stop
  // is sent anyway and the teardown is still checked.
  while (std::chrono::steady_clock::now() < deadline && pages.requests_to("/tall").empty())
    std::this_thread::sleep_for(20ms);
  stop = true;
  t.join();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "Stopped.");
  test_support::expect_no_browser_left();
}

// Runs three critiques: one with no key, one whose reply is cut at max_tokens, and one with a full
// review. Each run captures the page before anything else, so three capture folders exist at the
// end.
TEST_F(Capturing, CritiqueThroughTheTool) {
  FakeService model;
  test::use_fake_model(model);
  test::unset_env("ANTHROPIC_API_KEY");
  const Json short_page = {{"target", pages.base_url() + "/random"}, {"brief", "A shop."}};

  // Without a key the capture is still made, and nothing is sent.
  ToolResult no_key = tools::run_tool("critique_design", short_page, work, stop, std::string("t1"));
  EXPECT_TRUE(no_key.is_error);
  EXPECT_EQ(no_key.first_text(), "There's no Anthropic key for the critic.");
  EXPECT_FALSE(no_key.capture);
  EXPECT_EQ(capture_folders().size(), 1u);
  EXPECT_TRUE(model.requests().empty());

  // A reply without text fails, and its cost still counts.
  test::set_env("ANTHROPIC_API_KEY", "sk-test");
  // A reply of a single space counts as no text.
  model.enqueue("/v1/messages", test::text_reply(" ", 1000, "max_tokens"));
  ToolResult cut = tools::run_tool("critique_design", short_page, work, stop, std::string("t1"));
  EXPECT_TRUE(cut.is_error);
  EXPECT_EQ(cut.first_text(), "The critic didn't answer (stop reason: max_tokens).");
  EXPECT_GT(cut.extra_usd, 0.0);
  EXPECT_FALSE(cut.capture);

  model.enqueue("/v1/messages", test::text_reply("Looks fine.\nVerdict: polite but plain, 7.5/10.\nCut: all."));
  const Json tall = {{"target", pages.base_url() + "/tall"}, {"brief", "A tall page."}};
  ToolResult r = tools::run_tool("critique_design", tall, work, stop, std::string("t1"));
  ASSERT_FALSE(r.is_error) << r.first_text();
  ASSERT_EQ(r.content.size(), 1u);
  EXPECT_EQ(r.first_text(), "Review from a design director who only saw the screenshots:\n\nLooks fine.\nVerdict: "
                            "polite but plain, 7.5/10.\nCut: all.");
  // The summary is the score taken from the Verdict line.
  EXPECT_EQ(r.summary, "7.5/10");
  EXPECT_EQ(r.detail, "Looks fine.\nVerdict: polite but plain, 7.5/10.\nCut: all.");
  // Both replies report the same usage, so the two costs are equal.
  EXPECT_DOUBLE_EQ(r.extra_usd, cut.extra_usd);
  ASSERT_TRUE(r.capture);
  EXPECT_EQ(r.capture->purpose, CapturePurpose::Check);
  EXPECT_EQ(r.capture->shots.size(), 5u);
  const auto sent = model.requests_to("/v1/messages");
  // The run without a key sent nothing, so there are two requests, and the second is the full
  // review.
  ASSERT_EQ(sent.size(), 2u);
  const Json content = test::body_of(sent[1])["messages"][0]["content"];
  // The message holds an opening text and five label-and-image pairs, 1 + 2 × 5 = 11. The motion
  // strip isn't sent.
  ASSERT_EQ(content.size(), 11u);
  EXPECT_EQ(content[1]["text"], "Desktop 1440×900, screen 1 of 4 (from y=0)");
  EXPECT_EQ(content[10]["type"], "image");
  EXPECT_EQ(capture_folders().size(), 3u);
  test_support::expect_no_browser_left();
}

// The start selectors, on one browser.
TEST_F(Capturing, StartSelectors) {
  // Calls find_start and plan_screens directly on one browser, without running a capture.
  auto browser = start_browser(stop, test_support::test_setup());
  ASSERT_TRUE(browser) << browser.error();
  DevToolsSession& s = *browser->session;
  ASSERT_TRUE(s.emulate(1440, 900, false, stop));
  ASSERT_TRUE(s.load_page(pages.base_url() + "/tall", stop));
  // Moving #last down 250 px and shortening it by 250 px keeps the page 3000 px high while its top
  // moves from 2250 to 2500.
  ASSERT_TRUE(s.evaluate("document.getElementById('last').style.marginTop = '250px'; "
                         "document.getElementById('last').style.height = '500px'; true",
                         stop));
  struct Case {
    std::optional<std::string> at;
    std::string outcome;  // the plan's start and count, or the error
  };
  // With no selector, a blank one, or h1 (which sits at the top), the plan starts at 0 and takes
  // all four screens. For #last the start is held to 2100 = 3000 − 900, the last point where a
  // full 900-px screen fits, which leaves room for one screen.
  const Case cases[] = {
      {std::nullopt, "0 4"},
      {"  ", "0 4"},
      {"#last", "2100 1"},  // its top is at 2500, beyond the last full screen
      {"h1", "0 4"},
      {"#nothing", "Nothing on the page matches `#nothing`."},
      {" ##bad ", ""},
  };
  for (const Case& c : cases) {
    auto start = find_start(s, c.at, stop);
    // An empty outcome marks the malformed selector. Its error text comes from the browser, so
    // only its start is checked.
    if (c.outcome.empty()) {
      ASSERT_FALSE(start);
      EXPECT_TRUE(start.error().starts_with("The page's script failed: SyntaxError")) << start.error();
      continue;
    }
    std::string got = start ? fmt::format("{} {}", plan_screens(3000, *start, 4).start, plan_screens(3000, *start, 4).count)
                            : start.error();
    EXPECT_EQ(got, c.outcome) << c.at.value_or("none");
  }
  // The session is dropped before the process, the same order drop_and_check uses.
  browser->session.reset();
  browser->process.reset();
}

}  // namespace
}  // namespace qelt::design
