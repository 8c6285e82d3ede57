// The capture's pure parts: addresses, slugs, where the screens start and how many there are,
// the verdict and the score of a review.
#include "design/capture.h"
#include "design/critic.h"
#include "tools/arms/page_tools.h"
#include "tools/dispatch/tools.h"

#include "support/sandbox.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <thread>

namespace qelt::design {
namespace {

namespace fs = std::filesystem;

TEST(TargetUrl, AddressesPathsAndHosts) {
  const fs::path work = test::sandbox_root() / "site";
  fs::create_directories(work / "folder");
  test::write_text(work / "index.html", "<p>hi</p>");
  const std::string abs = (work / "index.html").string();
  const std::pair<std::string, std::string> cases[] = {
      {"localhost:3000", "http://localhost:3000"},
      {"127.0.0.1:8080/x", "http://127.0.0.1:8080/x"},
      {"  https://example.com/a  ", "https://example.com/a"},
      {"about:blank", "about:blank"},
      {"data:text/html,<p>x</p>", "data:text/html,<p>x</p>"},
      {"index.html?x=1", "file://" + abs + "?x=1"},
      {"index.html#top", "file://" + abs + "#top"},
      {abs, "file://" + abs},
      {"folder", "https://folder"},
      {"missing.html", "https://missing.html"},
      {"example.com", "https://example.com"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(target_url(in, work), out) << in;
}

TEST(TargetUrl, LocalAddresses) {
  const std::pair<const char*, bool> cases[] = {
      {"file:///home/me/index.html", true},       {"http://localhost:3000/", true},
      {"http://127.0.0.1:9/", true},              {"https://example.com/?u=http://127.0.0.1", true},
      {"http://[::1]:8000/", true},               {"https://example.com/", false},
      {"FILE:///home/me/index.html", false},      {"HTTP://LOCALHOST:3000/", false},
      {"localhost:3000", false},
  };
  for (auto [url, local] : cases) EXPECT_EQ(is_local_url(url), local) << url;
}

TEST(Slug, FolderNamePieces) {
  // The text is lowercased, other characters become single hyphens, and non-ASCII letters are
  // dropped. The two long hosts pin the length rule: a 39-letter host followed by more is cut to
  // the host alone, while one 43-letter word gives the fallback "page", as does input with no
  // letters or digits.
  const std::pair<const char*, const char*> cases[] = {
      {"file:///C:/site/index.html", "c-site-index-html"},
      {"file:///home/me/site/index.html", "home-me-site-index-html"},
      {"http://localhost:3000/pricing?x=1", "localhost-3000-pricing-x-1"},
      {"about:blank", "about-blank"},
      {"https://Example.COM/Ünïcode", "example-com-n-code"},
      {"https://abcdefghijklmnopqrstuvwxyzabcdefghijklmnopq", "page"},
      {"https://abcdefghijklmnopqrstuvwxyzabcdefghijklm.com/more", "abcdefghijklmnopqrstuvwxyzabcdefghijklm"},
      {"https://a.b/c", "a-b-c"},
      {"---", "page"},
  };
  for (auto [url, slug] : cases) EXPECT_EQ(url_slug(url), slug) << url;
}

TEST(CaptureFolder, TakenNamesGetANumberAndNoTwoCallersShareOne) {
  const fs::path parent = test::sandbox_root() / "data" / "captures";
  auto first = make_capture_folder(parent, "1-page");
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(*first, parent / "1-page");
  // A file with a candidate's name counts as taken too, so the next call skips past -2 to -3.
  test::write_text(parent / "1-page-2", "a file, not a folder");
  auto third = make_capture_folder(parent, "1-page");
  ASSERT_TRUE(third) << third.error();
  EXPECT_EQ(*third, parent / "1-page-3");

  // Eight captures naming their folders at once each get one of their own.
  std::vector<fs::path> made(8);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < made.size(); ++i)
    threads.emplace_back([&, i] {
      // On failure made[i] stays empty, which the check for an empty path below catches.
      auto f = make_capture_folder(parent, "2-page");
      if (f) made[i] = *f;
    });
  for (auto& t : threads) t.join();
  std::set<fs::path> distinct(made.begin(), made.end());
  EXPECT_EQ(distinct.size(), made.size());
  EXPECT_FALSE(distinct.contains(fs::path()));
  // The base name plus -2 to -8 gives eight names, so one thread must have received -8.
  EXPECT_TRUE(distinct.contains(parent / "2-page-8"));
}

TEST(Screens, StartAndCount) {
  struct Case {
    double height;
    const char* at;
    std::uint32_t screens;
    std::uint32_t start, count;
  };
  // The cases fit a screen height of 900. The start is clamped to between 0 and height − 900: 5000
  // and 2500 give 2100, and 1e12 is capped at the largest 32-bit value. The count is at least 1
  // and at most 4: (3000 − 1000)/900 rounds up to 3.
  const Case cases[] = {
      {3000, "", 4, 0, 4},          {3000, "1200px", 2, 1200, 2}, {3000, "5000", 4, 2100, 1},
      {3000, "-200", 4, 0, 4},      {3000, "   ", 4, 0, 4},       {600, "300", 4, 0, 1},
      {900, "", 4, 0, 1},           {3000, "", 0, 0, 1},          {30000, "", 9, 0, 4},
      {3000, "2500", 4, 2100, 1},   {3000, "1200.9px", 1, 1200, 1}, {3000, "+1e3", 4, 1000, 3},
      {1e12, "1e11", 4, 4294967295u, 4},
  };
  for (const Case& c : cases) {
    const std::string_view at = c.at;
    double offset = 0;
    // An empty or all-space `at` means offset 0, and parse_pixels is never called for it.
    if (!at.empty() && at.find_first_not_of(' ') != std::string_view::npos) {
      auto px = parse_pixels(at);
      ASSERT_TRUE(px) << at;
      offset = *px;
    }
    const ScreenPlan plan = plan_screens(c.height, offset, c.screens);
    EXPECT_EQ(plan.start, c.start) << c.height << " " << at;
    EXPECT_EQ(plan.count, c.count) << c.height << " " << at;
  }
  for (const char* selector : {"#hero", ".a px", "px", "1e", "nan", "inf", "1,5"})
    EXPECT_FALSE(parse_pixels(selector)) << selector;
  // Only the number at the start and one trailing px are read, so "12pxpx" still parses as 12.
  EXPECT_EQ(parse_pixels("12pxpx"), 12.0);
}

TEST(CaptureOptionsOfACall, PurposeAndCounts) {
  struct Case {
    const char* input;
    const char* url;
    CapturePurpose purpose;
    std::uint32_t screens;
  };
  // With no purpose given, a local URL gets Check and any other gets Reference; only the exact
  // lowercase words override this. Screens are read modulo 2^32 (4294967298 − 4294967296 = 2), 0
  // is kept, and -1 or 2.5 fall back to 1.
  const Case cases[] = {
      {R"({})", "http://localhost:3000/", CapturePurpose::Check, 1},
      {R"({})", "https://example.com/", CapturePurpose::Reference, 1},
      {R"({"purpose":"reference"})", "file:///home/me/a.html", CapturePurpose::Reference, 1},
      {R"({"purpose":"check"})", "https://example.com/", CapturePurpose::Check, 1},
      {R"({"purpose":"Check"})", "https://example.com/", CapturePurpose::Reference, 1},
      {R"({"purpose":"Reference"})", "http://127.0.0.1:8000/", CapturePurpose::Check, 1},
      {R"({"screens":0})", "https://e.com/", CapturePurpose::Reference, 0},
      {R"({"screens":9})", "https://e.com/", CapturePurpose::Reference, 9},
      {R"({"screens":4294967298})", "https://e.com/", CapturePurpose::Reference, 2},
      {R"({"screens":-1})", "https://e.com/", CapturePurpose::Reference, 1},
      {R"({"screens":2.5})", "https://e.com/", CapturePurpose::Reference, 1},
  };
  for (const Case& c : cases) {
    const CaptureOptions o = tools::capture_options(*json::parse(c.input), c.url);
    EXPECT_EQ(o.purpose, c.purpose) << c.input << " " << c.url;
    EXPECT_EQ(o.screens, c.screens) << c.input;
  }
  const CaptureOptions o =
      tools::capture_options(*json::parse(R"({"at":" #hero ","phone":false,"motion":"yes"})"), "https://e.com/");
  // `at` is kept untrimmed, and the string "yes" turns motion on.
  EXPECT_EQ(o.at, " #hero ");
  EXPECT_FALSE(o.phone);
  EXPECT_TRUE(o.motion);
  EXPECT_FALSE(tools::capture_options(json::Value::object(), "https://e.com/").at);
}

TEST(Review, VerdictAndScore) {
  // Only "Verdict:" at the very start is stripped, with matching case, and each repeat is stripped
  // as well; the space after the colon stays.
  EXPECT_EQ(critic::verdict_text("Verdict:Verdict: 6/10"), " 6/10");
  EXPECT_EQ(critic::verdict_text("Verdict: 6/10"), " 6/10");
  EXPECT_EQ(critic::verdict_text("verdict: 6/10"), "verdict: 6/10");
  EXPECT_EQ(critic::verdict_text("A Verdict: 6/10"), "A Verdict: 6/10");

  // The first score in the text is taken, and scores above 10 are rejected. "8/100" still reads as
  // 8, "..5./10" gives 5, and a number with two dots gives none.
  const std::pair<const char*, std::optional<float>> scores[] = {
      {"7 out of 10", 7.0f}, {"7.5/10", 7.5f},  {"12/10", std::nullopt}, {"8/100", 8.0f},
      {"no score", std::nullopt}, {"x /10", std::nullopt}, {"..5./10", 5.0f}, {"1.2.3/10", std::nullopt},
      {"0/10", 0.0f}, {"10/10 then 3/10", 10.0f},
  };
  for (auto [text, score] : scores) EXPECT_EQ(tools::review_score(text), score) << text;

  // A score on a line containing "verdict", matched in any case, wins over the others; when that
  // line has none, the first score elsewhere is used.
  const std::pair<const char*, std::optional<float>> reviews[] = {
      {"Overall 6/10.\n  VERDICT: strong, 8/10\nmore", 8.0f},
      {"Verdict: Verdict: fine, 7 out of 10", 7.0f},
      {"Verdict: no number here\nLater: 5/10", 5.0f},
      {"verdict\n4/10", 4.0f},
      {"Nothing scored here, 12/10", std::nullopt},
  };
  for (auto [text, score] : reviews) EXPECT_EQ(tools::score_of_review(text), score) << text;
}

}  // namespace
}  // namespace qelt::design
