// The sign-in screen, the start of a sign-in and the sign-out against the loopback fake account
// service.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "app/app.h"
#include "model/account.h"
#include "model/sign_in.h"
#include "support/fake_service.h"
#include "support/sandbox.h"
#include "toolkit/ui/window_state.h"
#include "toolkit/unit/widget_harness.h"

namespace qelt::app {
namespace {

using namespace qelt::ui;
using namespace std::chrono_literals;
using test::FakeService;
using test::Reply;

// The canned answer of the link endpoint; its code, WXYZ-1234, is the text the waiting screen is
// checked for later.
const char* LINK_REPLY = R"({"code":"WXYZ-1234","poll":"poll-1","url":"https://approve.example/d"})";

class SignIn : public test::DataDirTest {
 protected:
  // An empty API key and an empty review view make the App start without credentials and without a
  // fixture; QELT_ACCOUNT_URL sends account requests to the local fake service.
  void SetUp() override {
    DataDirTest::SetUp();
    test::set_env("ANTHROPIC_API_KEY", "");
    test::set_env("QELT_REVIEW_VIEW", "");
    test::set_env("QELT_NO_BROWSER", "1");
    test::set_env("QELT_ACCOUNT_URL", svc.base_url());
    // The account cache and link state are reset before the App is created, so nothing from an
    // earlier test is seen.
    account::reset_cache_for_tests();
    account::set_link_state(account::LinkIdle{});
    app = App::create(MainWindow{});
    // A fresh SharedState and has_credentials set to false put the view on the sign-in screen,
    // whatever create found.
    app->shared = std::make_shared<agent::SharedState>();
    app->has_credentials = false;
    // Each frame lays out only centre_view in a 1000 × 800 window and copies out the nodes,
    // accessibility tree, repaint request, frame request and time, so the helpers below inspect
    // the last frame drawn.
    window = std::make_unique<testing::WidgetWindow>(
        [this](Ui& ui) {
          NodeStyle column;
          column.width = SizeMode::fill(1);
          column.height = SizeMode::fill(1);
          ui.node(column, [&](Ui& u) { app->centre_view(false, u); });
          nodes = ui.nodes;
          a11y = ui.a11y;
          repaint_after = ui.repaint_after;
          wants_frame = ui.wants_frame != 0;
          time = ui.time;
        },
        std::array<std::uint32_t, 2>{1000, 800});
  }
  // Ends any device link still polling.
  void TearDown() override { account::set_link_state(account::LinkIdle{}); }

  // Matches a node's whole text exactly; substrings do not count.
  bool has_text(std::string_view t) const {
    for (const Node& n : nodes)
      if (n.text && n.text->text == t) return true;
    return false;
  }
  // Uses the first accessibility node with that name and returns the window's rectangle for its
  // id.
  std::optional<gfx::Rect> rect_named(std::string_view name) {
    for (const A11yNode& n : a11y)
      if (n.name == name) return window->rect(n.id);
    return std::nullopt;
  }
  // ASSERT_TRUE in a void helper returns from the helper only; the calling test goes on after
  // recording the failure.
  void press_named(std::string_view name) {
    auto r = rect_named(name);
    ASSERT_TRUE(r) << name;
    const auto c = testing::centre(*r);
    window->click(c[0], c[1]);
  }
  // The amber dot's alpha in the code box (the one 7 × 7 node).
  std::optional<float> dot_alpha() const {
    // The dot is taken to be the first node sized fixed 7 × 7 with paint; std::get throws if its
    // first paint command's fill is not a solid colour.
    for (const Node& n : nodes)
      if (n.style.width == SizeMode::fixed(7) && n.style.height == SizeMode::fixed(7) && !n.paint.empty())
        if (auto* f = std::get_if<cmd::FillRect>(&n.paint[0])) return std::get<gfx::Solid>(f->paint).a;
    return std::nullopt;
  }
  bool waiting() const { return std::holds_alternative<account::LinkWaiting>(account::read_link_state()); }

  FakeService svc;
  std::unique_ptr<App> app;
  std::unique_ptr<testing::WidgetWindow> window;
  std::vector<Node> nodes;
  std::vector<A11yNode> a11y;
  std::optional<float> repaint_after;
  bool wants_frame = false;
  double time = 0;
};

TEST_F(SignIn, IdleFailedWaitingAndCancel) {
  window->frames(60);
  EXPECT_TRUE(has_text("Sign in to start"));
  EXPECT_TRUE(has_text("Sign in with QELT"));
  EXPECT_TRUE(has_text("New to QELT? You can make an account on the same page."));
  // In the idle state the screen asks for neither a repaint timer nor continuous frames.
  EXPECT_FALSE(repaint_after) << "Idle asks for no frames";
  EXPECT_FALSE(wants_frame);

  account::set_link_state(account::LinkFailed{"The sign-in code expired. Try again."});
  window->frame();
  EXPECT_TRUE(has_text("The sign-in code expired. Try again."));
  // Queued before the click, so the link request the button sends gets LINK_REPLY.
  svc.enqueue("/api/desktop/link", Reply::json(LINK_REPLY));
  press_named("Sign in with QELT");
  window->frame();
  ASSERT_TRUE(svc.wait_for_requests(1));
  // The link state changes off the frame thread, so the test polls for up to 2 s (200 × 10 ms).
  for (int i = 0; i < 200 && !waiting(); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(waiting()) << "the button started a new link";

  float low = 1, high = 0;
  // 40 frames of 0.05 s cover 2 s of the dot's animation: every frame must keep the code, ask for
  // a repaint within 0.5 s, and have a dot; across them the alpha must stay within 0.4 to 1.0 yet
  // go below 0.6 and above 0.8, so it pulses.
  for (int i = 0; i < 40; ++i) {
    window->frame(0.05);
    ASSERT_TRUE(has_text("WXYZ-1234"));
    ASSERT_TRUE(repaint_after && *repaint_after <= 0.5f);
    auto a = dot_alpha();
    ASSERT_TRUE(a);
    low = std::min(low, *a);
    high = std::max(high, *a);
  }
  EXPECT_GE(low, 0.4f - 1e-4f);
  EXPECT_LE(high, 1.0f + 1e-4f);
  EXPECT_LT(low, 0.6f);
  EXPECT_GT(high, 0.8f);
  EXPECT_TRUE(has_text("Waiting"));
  EXPECT_TRUE(rect_named("Open the page again"));

  // The click cancels the link at once, but the frame that handled it was already built from the
  // waiting state; only the next frame shows the idle button again.
  press_named("Cancel");
  window->frame();
  EXPECT_TRUE(has_text("WXYZ-1234")) << "the frame of the click shows its copy";
  EXPECT_FALSE(waiting());
  window->frame();
  EXPECT_TRUE(has_text("Sign in with QELT"));
}

// The click is handled in the frame after the link was set to waiting, so the start it triggers
// must see waiting and send no request, as must the direct call below.
TEST_F(SignIn, AClickHandledAfterWaitingStartsNothing) {
  window->frames(2);
  press_named("Sign in with QELT");
  account::set_link_state(account::LinkWaiting{"AAAA-BBBB", ""});  // the account menu got there first
  window->frame();
  account::start_sign_in(0);  // the same start, reached while a link waits
  std::this_thread::sleep_for(200ms);
  EXPECT_TRUE(svc.requests().empty());
}

// The handler holds each reply for 300 ms, so both starts happen before any answer; exactly one
// link request may reach the service.
TEST_F(SignIn, TwoStartsBeforeTheServiceAnswersMakeOneLink) {
  svc.set_handler([](const test::RecordedRequest&) {
    std::this_thread::sleep_for(300ms);
    return Reply::json(LINK_REPLY);
  });
  account::start_sign_in(0);
  account::start_sign_in(0);
  ASSERT_TRUE(svc.wait_for_requests(1));
  for (int i = 0; i < 200 && !waiting(); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(waiting());
  account::start_sign_in(0);  // refused while waiting, too
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(svc.requests_to("/api/desktop/link").size(), 1u);
}

// The service answers 500, yet sign-out still sends a single body-less POST with the bearer token,
// removes account.json and sets the link state to idle.
TEST_F(SignIn, SignOutPostsOnceDeletesTheAccountAndGoesIdle) {
  ASSERT_TRUE(account::save_account({svc.base_url(), "Ann", "ann@example.com", "tok-123"}));
  account::set_link_state(account::LinkWaiting{"CODE-1", ""});
  svc.enqueue("/api/desktop/signout", Reply::make(500, "boom"));
  account::sign_out();
  const auto posts = svc.requests_to("/api/desktop/signout");
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].method, "POST");
  EXPECT_EQ(posts[0].header("Authorization"), "Bearer tok-123");
  EXPECT_TRUE(posts[0].body.empty());
  EXPECT_FALSE(std::filesystem::exists(data_dir / "account.json"));
  EXPECT_FALSE(account::load_account());
  EXPECT_TRUE(std::holds_alternative<account::LinkIdle>(account::read_link_state()));
  window->frame();
  EXPECT_TRUE(has_text("Sign in with QELT"));

  // With nothing listening it still signs out.
  ASSERT_TRUE(account::save_account({"http://127.0.0.1:1", "Ann", "", "tok"}));
  account::sign_out();
  EXPECT_FALSE(std::filesystem::exists(data_dir / "account.json"));
  account::reset_cache_for_tests();
  EXPECT_FALSE(account::load_account());
}

// A fake xdg-open first on PATH waits up to 20 s (400 × 0.05 s) for the go file, then writes its
// argument to a .part file and renames it, so the test never reads a half-written log.
TEST_F(SignIn, OpenThePageAgainRunsTheOpenerWhileFramesGoOn) {
  const auto bin = test::make_temp_dir("bin");
  const auto log = bin / "opened.txt";
  const auto go = bin / "go";
  // An opener that waits until the test lets it go, then records its argument.
  test::write_text(bin / "xdg-open", "#!/bin/sh\ni=0\nwhile [ ! -e '" + go.string() +
                                         "' ] && [ $i -lt 400 ]; do sleep 0.05; i=$((i+1)); done\nprintf '%s\\n' \"$1\" > '" +
                                         log.string() + ".part'\nmv '" + log.string() + ".part' '" + log.string() + "'\n");
  std::filesystem::permissions(bin / "xdg-open", std::filesystem::perms::owner_all);
  test::set_env("PATH", bin.string() + ":/usr/bin:/bin");
  account::set_link_state(account::LinkWaiting{"HV2R-8TNC", "https://approve.example/link?code=HV2R-8TNC"});
  window->frames(2);
  press_named("Open the page again");
  window->frames(5);
  // Five frames are drawn while the opener is still blocked, which shows opening the page does not
  // hold up frames.
  EXPECT_TRUE(has_text("HV2R-8TNC")) << "frames go on while the opener still runs";
  EXPECT_FALSE(std::filesystem::exists(log));
  test::write_text(go, "");
  // Waits up to 10 s for the opener to write its log after being released.
  for (int i = 0; i < 1000 && !std::filesystem::exists(log); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(std::filesystem::exists(log));
  EXPECT_EQ(test::read_text(log), "https://approve.example/link?code=HV2R-8TNC\n");
}

}  // namespace
}  // namespace qelt::app
