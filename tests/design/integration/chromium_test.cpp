// The browser for real: Chromium started headless, pages from a loopback server, and nothing
// left behind. The resolver rule keeps every name lookup on this machine.
#include "design/browser.h"
#include "design/integration/chromium_support.h"
#include "design/images.h"

#include "os/process_find.h"
#include "support/fake_service.h"
#include "support/sandbox.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include <fmt/format.h>

namespace qelt::design {
namespace {

using test::FakeService;
using test::Reply;
using Json = json::Value;
namespace fs = std::filesystem;

using test_support::test_setup;

// Drops the session, then the browser, and checks that nothing is left.
void drop_and_check(Browser& b) {
  // The profile path is read first, because the process object that knows it is gone after the
  // reset.
  const fs::path profile = b.process->profile();
  b.session.reset();
  b.process.reset();
  // Dropping the process must delete its profile folder and leave no process whose command line
  // names it.
  EXPECT_FALSE(fs::exists(profile));
  EXPECT_TRUE(os::processes_naming(profile.string()).empty());
}

// The background rgb(10,120,200) is what the screenshot test finds in the bottom-right pixel.
const char* PLAIN_PAGE = R"(<!doctype html><html><head><title>QELT test</title>
<meta name="viewport" content="width=device-width, initial-scale=1">
<style>html,body{margin:0;background:rgb(10,120,200);}</style></head><body><p>Hello</p></body></html>)";

// The page wraps scrollTo so that every call made on it is recorded in window.seen, and it sets
// overflow hidden on the root. The fixed banner with cookie text, the #cookiebanner element and
// the sticky menu let the scroll test see which elements get hidden.
const char* LONG_PAGE = R"(<!doctype html><html><head><title>long</title>
<style>body{margin:0;height:10000px;overflow:hidden}
#banner{position:fixed;bottom:0;left:0;right:0;height:80px;background:#fff}
#menu{position:sticky;top:0;height:40px}</style></head>
<body><div id="menu">Menu</div><div id="banner">We use cookies to improve your visit. <button>Accept</button></div>
<div id="cookiebanner">Hello</div>
<script>
window.seen = [];
const realScrollTo = window.scrollTo.bind(window);
window.scrollTo = (x, y) => { window.seen.push([x, y]); realScrollTo(x, y); };
document.documentElement.style.overflow = 'hidden';
</script></body></html>)";

// The watchdog keeps the header's default budget of 180 seconds.
struct Chromium : ::testing::Test {
  FakeService pages;
  std::atomic<bool> stop{false};
  test_support::Watchdog watchdog{stop};

  void SetUp() override {
    pages.set_fallback("/", Reply::make(200, PLAIN_PAGE, "text/html"));
    pages.set_fallback("/long", Reply::make(200, LONG_PAGE, "text/html"));
  }
  // On failure the error is recorded as a non-fatal failure and an empty Browser is returned, so
  // each test then asserts on its session.
  Browser start() {
    auto b = start_browser(stop, test_setup());
    if (!b) {
      ADD_FAILURE() << b.error();
      return {};
    }
    return std::move(*b);
  }
};

TEST_F(Chromium, LoadsEvaluatesShootsAndLeavesNothing) {
  Browser b = start();
  ASSERT_TRUE(b.session);
  ASSERT_TRUE(b.session->emulate(1440, 900, false, stop));
  auto loaded = b.session->load_page(pages.base_url() + "/", stop);
  ASSERT_TRUE(loaded) << loaded.error();
  auto title = b.session->evaluate("document.title", stop);
  ASSERT_TRUE(title) << title.error();
  EXPECT_EQ(*title, "QELT test");
  auto thrown = b.session->evaluate("(() => { throw new Error('boom'); })()", stop);
  ASSERT_FALSE(thrown);
  EXPECT_TRUE(thrown.error().starts_with("The page's script failed: Error: boom")) << thrown.error();

  auto shot = b.session->screenshot(stop);
  ASSERT_TRUE(shot) << shot.error();
  // A width cap of 4000 keeps the shot at full size. The last four bytes are the bottom-right
  // pixel, in blue, green, red, alpha order.
  auto full = decode_png(*shot, 4000);
  ASSERT_TRUE(full);
  EXPECT_EQ(full->width, 1440u);
  EXPECT_EQ(full->height, 900u);
  EXPECT_EQ(std::vector<std::uint8_t>(full->pixels.end() - 4, full->pixels.end()),
            (std::vector<std::uint8_t>{200, 120, 10, 255}));
  // The model copy is scaled to 1024 wide while keeping its ratio: 900 × 1024 / 1440 = 640.
  auto model = decode_png(*shot, MODEL_IMAGE_WIDTH);
  ASSERT_TRUE(model);
  EXPECT_EQ(model->width, 1024u);
  EXPECT_EQ(model->height, 640u);
  test::write_text(test::sandbox_root() / "desktop.png", *shot);

  // A page that cannot load.
  std::uint16_t closed;
  {
    // The service is destroyed at the end of this block, so nothing is listening on its port when
    // the page loads.
    FakeService gone;
    closed = gone.port();
  }
  auto refused = b.session->load_page(fmt::format("http://127.0.0.1:{}/", closed), stop);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "The page didn't load (net::ERR_CONNECTION_REFUSED).");
  drop_and_check(b);
}

TEST_F(Chromium, PhoneEmulation) {
  Browser b = start();
  ASSERT_TRUE(b.session);
  ASSERT_TRUE(b.session->emulate(1440, 900, false, stop));
  // The second emulate call replaces the first: the page sees 390×844, the phone user agent and
  // five touch points.
  ASSERT_TRUE(b.session->emulate(390, 844, true, stop));
  ASSERT_TRUE(b.session->load_page(pages.base_url() + "/", stop));
  auto seen = b.session->evaluate("[innerWidth, innerHeight, navigator.userAgent, navigator.maxTouchPoints]", stop);
  ASSERT_TRUE(seen) << seen.error();
  EXPECT_EQ(*seen, Json::parse(fmt::format(R"([390, 844, "{}", 5])", PHONE_USER_AGENT)));
  auto shot = b.session->screenshot(stop);
  ASSERT_TRUE(shot) << shot.error();
  auto img = decode_png(*shot, 4000);
  ASSERT_TRUE(img);
  EXPECT_EQ(img->width, 390u);
  EXPECT_EQ(img->height, 844u);
  drop_and_check(b);
}

TEST_F(Chromium, ScrollThroughHidesBannersAndReturnsToTheTop) {
  Browser b = start();
  ASSERT_TRUE(b.session);
  ASSERT_TRUE(b.session->emulate(1440, 900, false, stop));
  ASSERT_TRUE(b.session->load_page(pages.base_url() + "/long", stop));
  auto state = b.session->evaluate(
      "[window.scrollY, window.seen, "
      "getComputedStyle(document.getElementById('banner')).display, "
      "getComputedStyle(document.getElementById('cookiebanner')).display, "
      "getComputedStyle(document.getElementById('menu')).display, "
      "document.documentElement.style.overflow, document.body.style.overflow]",
      stop);
  ASSERT_TRUE(state) << state.error();
  // The browser scrolled down in 700-px steps from 0 to 6300 and then back to 0. Both banners are
  // hidden, the sticky menu stays, and the root's overflow style is cleared.
  EXPECT_EQ(*state, Json::parse(R"([0, [[0, 0], [0, 700], [0, 1400], [0, 2100], [0, 2800], [0, 3500], [0, 4200],
                                      [0, 4900], [0, 5600], [0, 6300], [0, 0]], "none", "none", "block", "", ""])"));
  drop_and_check(b);
}

// Two browsers started and loaded from two threads must each get their own profile folder.
TEST_F(Chromium, TwoBrowsersAtOnce) {
  Browser a, b;
  std::string err_a, err_b;
  auto run = [this](Browser& out, std::string& err) {
    auto started = start_browser(stop, test_setup());
    if (!started) {
      err = started.error();
      return;
    }
    out = std::move(*started);
    if (auto loaded = out.session->load_page(pages.base_url() + "/", stop); !loaded) err = loaded.error();
  };
  std::thread ta(run, std::ref(a), std::ref(err_a));
  std::thread tb(run, std::ref(b), std::ref(err_b));
  ta.join();
  tb.join();
  ASSERT_TRUE(a.session && b.session) << err_a << " / " << err_b;
  EXPECT_EQ(err_a, "");
  EXPECT_EQ(err_b, "");
  EXPECT_NE(a.process->profile(), b.process->profile());
  for (Browser* x : {&a, &b}) {
    auto title = x->session->evaluate("document.title", stop);
    ASSERT_TRUE(title) << title.error();
    EXPECT_EQ(*title, "QELT test");
  }
  drop_and_check(a);
  drop_and_check(b);
}

// Every proxy variable points at a fake proxy that answers 502, and no_proxy is empty. None of the
// requests that proxy receives may be for the DevTools target list.
TEST_F(Chromium, AProxyVariableDoesNotReachTheTargetList) {
  FakeService proxy;
  proxy.set_handler([](const test::RecordedRequest&) { return Reply::make(502, "no"); });
  for (const char* v : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) test::set_env(v, proxy.base_url());
  test::set_env("no_proxy", "");
  Browser b = start();
  ASSERT_TRUE(b.session);
  for (const auto& r : proxy.requests()) EXPECT_EQ(r.path.find("json/list"), std::string::npos) << r.path;
  drop_and_check(b);
}

}  // namespace
}  // namespace qelt::design
