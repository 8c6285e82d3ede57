// The device-link sign-in and the account status against the loopback fake service.
#include "model/account.h"
#include "model/account_status.h"
#include "model/credential.h"
#include "model/sign_in.h"
#include "model/claude.h"
#include "model/wake.h"

#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "support/fake_service.h"
#include "support/sandbox.h"

namespace {

using namespace qelt;
using namespace std::chrono_literals;
using account::LinkFailed;
using account::LinkIdle;
using account::LinkWaiting;
using test::FakeService;
using test::Reply;

// The installed wake checks that every wake names this handle.
constexpr agent::WindowHandle WINDOW = 0x51;

// The first reply: a code for the person, a poll id sent back in every poll, and the approval
// page's address.
const char* LINK_REPLY = R"({"code":"WXYZ-1234","poll":"poll-1","url":"https://approve.example/d"})";
// A poll answer that completes sign-in with an account and a token.
const char* LINKED =
    R"({"status":"linked","account":{"name":"Ann","email":"ann@example.com"},"token":"tok-linked"})";

class DeviceLink : public test::DataDirTest {
 protected:
  void SetUp() override {
    DataDirTest::SetUp();
    // Clears the cached account and resets the link state, so each test starts idle with no
    // account loaded.
    account::reset_cache_for_tests();
    account::set_link_state(LinkIdle{});
    wakes = 0;
    // Counts wakes. The link code sends one when the link state changes, and a failed fetch sends
    // none.
    agent::install_wake([this](agent::WindowHandle h) {
      EXPECT_EQ(h, WINDOW);
      ++wakes;
    });
    // Records each wait and advances the fake clock by it instead of sleeping, so the time limit
    // passes at once. on_sleep lets a test act between polls.
    timing.sleep = [this](std::chrono::milliseconds d) {
      sleeps.push_back(d);
      now_ms += static_cast<std::uint64_t>(d.count());
      if (on_sleep) on_sleep();
    };
    timing.now_ms = [this] { return now_ms; };
  }
  // Removes the wake so it can't outlive the fixture it captures.
  void TearDown() override { agent::install_wake(nullptr); }

  void run() { account::run_device_link(svc.base_url(), WINDOW, timing); }

  // Returns the failure message, or a marker when the state isn't LinkFailed, so a mismatch prints
  // something readable.
  std::string failure() {
    auto s = account::read_link_state();
    auto* f = std::get_if<LinkFailed>(&s);
    return f ? f->message : "<not failed>";
  }

  FakeService svc;
  account::LinkTiming timing;
  std::vector<std::chrono::milliseconds> sleeps;
  std::uint64_t now_ms = 1'000'000;
  std::function<void()> on_sleep;
  std::atomic<int> wakes{0};
};

TEST_F(DeviceLink, WaitsPollsAndStoresTheAccount) {
  test::set_env("COMPUTERNAME", "DESK-7");
  svc.enqueue("/api/desktop/link", Reply::json(LINK_REPLY));
  svc.enqueue("/api/desktop/link/poll", Reply::make(500, "oops"));  // transient: ignored
  svc.enqueue("/api/desktop/link/poll", Reply::json(R"({"status":"pending"})"));
  // A 200 that isn't JSON is also passed over, and polling goes on.
  svc.enqueue("/api/desktop/link/poll", Reply::make(200, "not json", "text/plain"));
  svc.enqueue("/api/desktop/link/poll", Reply::json(LINKED));
  std::vector<account::LinkState> seen;
  // The first sleep comes after the code arrives, so its snapshot must show LinkWaiting with the
  // code and address.
  on_sleep = [&] { seen.push_back(account::read_link_state()); };

  run();

  ASSERT_FALSE(seen.empty());
  auto* waiting = std::get_if<LinkWaiting>(&seen.front());
  ASSERT_TRUE(waiting);
  EXPECT_EQ(waiting->code, "WXYZ-1234");
  EXPECT_EQ(waiting->url, "https://approve.example/d");
  EXPECT_TRUE(std::holds_alternative<LinkIdle>(account::read_link_state()));
  // Four polls, each one after a 2000 ms wait.
  EXPECT_EQ(sleeps, std::vector<std::chrono::milliseconds>(4, 2000ms));
  EXPECT_EQ(wakes, 2);  // waiting, then linked

  auto link = svc.requests_to("/api/desktop/link");
  ASSERT_EQ(link.size(), 1u);
  EXPECT_EQ(link[0].method, "POST");
  EXPECT_EQ(link[0].header("content-type"), "application/json");
  // The link request names the computer by COMPUTERNAME.
  EXPECT_EQ(link[0].body, R"({"name":"DESK-7"})");
  auto polls = svc.requests_to("/api/desktop/link/poll");
  ASSERT_EQ(polls.size(), 4u);
  for (const auto& p : polls) EXPECT_EQ(p.body, R"({"poll":"poll-1"})");

  account::Account want{svc.base_url(), "Ann", "ann@example.com", "tok-linked"};
  EXPECT_EQ(account::load_account(), want);
  // Clearing the cache makes load_account read the saved file, which shows the account was written
  // to disk.
  account::reset_cache_for_tests();
  EXPECT_EQ(account::load_account(), want);  // and on disk
  // The linked token becomes the chosen credential, with a prefix.
  EXPECT_EQ(claude::choose_credential(), "qelt-account:tok-linked");
}

TEST_F(DeviceLink, LinkedWithoutATokenIsAFailedSignIn) {
  test::set_env("ANTHROPIC_API_KEY", "sk-dev");
  // Each linked answer lacks a usable token: it is empty, missing or a number. Each must fail,
  // save nothing, and leave the API key as the credential.
  for (std::string reply : {R"({"status":"linked","account":{"name":"Ann"},"token":""})",
                            R"({"status":"linked","account":{"name":"Ann"}})",
                            R"({"status":"linked","token":5})"}) {
    // A fresh service per case gives each case its own reply queue.
    FakeService fresh;
    fresh.enqueue("/api/desktop/link", Reply::json(LINK_REPLY));
    fresh.enqueue("/api/desktop/link/poll", Reply::json(reply));
    account::run_device_link(fresh.base_url(), WINDOW, timing);
    EXPECT_EQ(failure(), "QELT didn't give a sign-in token. Try again.") << reply;
    EXPECT_EQ(account::load_account(), std::nullopt) << reply;
    EXPECT_FALSE(std::filesystem::exists(data_dir / "account.json"));
    EXPECT_EQ(claude::choose_credential(), "sk-dev");  // the API key still works
  }
}

TEST_F(DeviceLink, ExpiredCodeEndsAtOnce) {
  // Also when the 410's body breaks off: the status alone says it.
  Reply cut_410 = Reply::raw_stream({"{\"error\":"}).then_cut();
  cut_410.status = 410;
  for (const Reply& expired : {Reply::make(410, R"({"error":"expired"})"), cut_410}) {
    FakeService fresh;
    wakes = 0;
    fresh.enqueue("/api/desktop/link", Reply::json(LINK_REPLY));
    // As a fallback, every poll would get 410. A count of one shows polling stopped at the first.
    fresh.set_fallback("/api/desktop/link/poll", expired);
    account::run_device_link(fresh.base_url(), WINDOW, timing);
    EXPECT_EQ(failure(), "The sign-in code expired. Try again.");
    EXPECT_EQ(fresh.requests_to("/api/desktop/link/poll").size(), 1u);
    // Two wakes: waiting, then failed.
    EXPECT_EQ(wakes, 2);
  }
}

TEST_F(DeviceLink, NobodyApprovesInTime) {
  svc.enqueue("/api/desktop/link", Reply::json(LINK_REPLY));
  svc.set_fallback("/api/desktop/link/poll", Reply::json(R"({"status":"pending"})"));
  run();
  EXPECT_EQ(failure(), "Nobody approved it in time. Try again.");
  // 300 polls at 2000 ms each advance the fake clock 600 s, and polling stops there.
  EXPECT_EQ(svc.requests_to("/api/desktop/link/poll").size(), 300u);
}

TEST_F(DeviceLink, TheLimitCountsWholeSecondsWaited) {
  // Waiting starts at 1000.9 s; after the first poll 599.2 s have passed (599 whole seconds:
  // poll again), after the second 601.2 s (the limit is reached).
  svc.enqueue("/api/desktop/link", Reply::json(LINK_REPLY));
  svc.set_fallback("/api/desktop/link/poll", Reply::json(R"({"status":"pending"})"));
  now_ms = 1'000'900;
  bool first = true;
  on_sleep = [&] {
    // The first sleep jumps the clock. The second adds its 2000 ms to reach 1'602'100, which is
    // 601.2 s after the start.
    if (first) now_ms = 1'600'100;
    first = false;
  };
  run();
  EXPECT_EQ(failure(), "Nobody approved it in time. Try again.");
  EXPECT_EQ(svc.requests_to("/api/desktop/link/poll").size(), 2u);
}

TEST_F(DeviceLink, CancelStopsThePolls) {
  svc.enqueue("/api/desktop/link", Reply::json(LINK_REPLY));
  svc.set_fallback("/api/desktop/link/poll", Reply::json(R"({"status":"pending"})"));
  int polls_before_cancel = 2;
  // on_sleep runs before each poll. Once two polls are recorded, the next sleep cancels, so no
  // third poll is sent.
  on_sleep = [&] {
    if (svc.requests_to("/api/desktop/link/poll").size() == static_cast<std::size_t>(polls_before_cancel))
      account::set_link_state(LinkIdle{});  // the person presses Cancel
  };
  run();
  EXPECT_TRUE(std::holds_alternative<LinkIdle>(account::read_link_state()));
  EXPECT_EQ(svc.requests_to("/api/desktop/link/poll").size(), 2u);
  EXPECT_EQ(wakes, 1);  // only the waiting wake: a cancel posts nothing
}

// A link cancelled and replaced by another before its next poll stops; it never touches the new
// link's state.
TEST_F(DeviceLink, ASupersededLinkStopsAndLeavesTheNewOneAlone) {
  svc.enqueue("/api/desktop/link", Reply::json(LINK_REPLY));
  // Any further poll would be answered too. A count of two shows none was made after the cancel.
  svc.set_fallback("/api/desktop/link/poll", Reply::json(R"({"status":"expired"})"));
  on_sleep = [&] {
    if (svc.requests_to("/api/desktop/link/poll").size() == 2) {
      account::set_link_state(LinkIdle{});  // Cancel
      // The new link waits with an empty address. The old link must leave this state as it is.
      account::set_link_state(LinkWaiting{"NEW-CODE", ""});  // and the next link is waiting
    }
  };
  run();
  EXPECT_EQ(svc.requests_to("/api/desktop/link/poll").size(), 2u);
  auto state = account::read_link_state();
  auto* waiting = std::get_if<LinkWaiting>(&state);
  ASSERT_TRUE(waiting);
  EXPECT_EQ(waiting->code, "NEW-CODE");
  // One wake, from the old link's waiting. Stopping adds none.
  EXPECT_EQ(wakes, 1);
}

// A poll under way when the person cancels counts for nothing, whatever it answers.
TEST_F(DeviceLink, AnAnswerArrivingAfterCancelIsDropped) {
  struct Case {
    const char* what;
    Reply answer;
  };
  const Case cases[] = {{"linked", Reply::json(LINKED)}, {"expired", Reply::make(410, R"({"error":"expired"})")}};
  for (const Case& c : cases) {
    FakeService fresh;
    wakes = 0;
    fresh.set_handler([&](const test::RecordedRequest& r) {
      if (r.path == "/api/desktop/link") return Reply::json(LINK_REPLY);
      // Cancel happens inside the handler, before the answer goes out, so the poll is still under
      // way.
      account::set_link_state(LinkIdle{});  // Cancel while the poll is on its way
      return c.answer;
    });
    account::run_device_link(fresh.base_url(), WINDOW, timing);
    EXPECT_TRUE(std::holds_alternative<LinkIdle>(account::read_link_state())) << c.what;
    EXPECT_EQ(fresh.requests_to("/api/desktop/link/poll").size(), 1u) << c.what;
    EXPECT_EQ(account::load_account(), std::nullopt) << c.what;
    // One wake, from waiting only; the dropped answer wakes nobody.
    EXPECT_EQ(wakes, 1) << c.what;
  }
}

// Between polls the link waits for real; Cancel ends that wait at once, not at the next poll.
TEST_F(DeviceLink, CancelEndsTheWaitAtOnce) {
  svc.enqueue("/api/desktop/link", Reply::json(LINK_REPLY));
  svc.set_fallback("/api/desktop/link/poll", Reply::json(R"({"status":"pending"})"));
  // A null sleep makes the link wait in real time between polls.
  timing.sleep = nullptr;
  std::thread link([&] { run(); });
  // Waits up to 3000 * 5 ms = 15 s for the first wake, which comes when the code arrives.
  for (int i = 0; i < 3000 && wakes == 0; ++i) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(wakes, 1) << "the link never got its code";
  const auto cancelled = std::chrono::steady_clock::now();
  account::set_link_state(LinkIdle{});
  link.join();
  const auto took = std::chrono::steady_clock::now() - cancelled;
  EXPECT_LT(took, 1500ms) << "the link slept on to its next poll (every 2 s)";
  // No poll at all: the first one comes after a 2 s wait, and cancel cut that wait short.
  EXPECT_TRUE(svc.requests_to("/api/desktop/link/poll").empty());
}

TEST_F(DeviceLink, LinkFailures) {
  struct Case {
    const char* what;
    std::string base;
    std::optional<Reply> reply;
    std::string starts_with;
  };
  const Case cases[] = {
      {"no connection: the host without https://", "https://127.0.0.1:1", std::nullopt, "Couldn't reach 127.0.0.1:1: "},
      {"error status", "", Reply::make(500, "x"), "Couldn't reach " + svc.base_url() + ": HTTP status 500"},
      {"no poll", "", Reply::json(R"({"code":"C","url":"https://a/"})"), "QELT didn't give a sign-in code. Try again."},
      {"no code", "", Reply::json(R"({"poll":"p","code":7})"), "QELT didn't give a sign-in code. Try again."},
      {"not JSON", "", Reply::make(200, "<html>", "text/html"), "QELT didn't give a sign-in code. Try again."},
  };
  for (const Case& c : cases) {
    wakes = 0;
    if (c.reply) svc.enqueue("/api/desktop/link", *c.reply);
    // An empty base means the fixture's own service.
    account::run_device_link(c.base.empty() ? svc.base_url() : c.base, WINDOW, timing);
    std::string msg = failure();
    EXPECT_TRUE(msg.starts_with(c.starts_with)) << c.what << ": " << msg;
    // A prefix ending in a space needs text after it. Otherwise size - 1 lets the message be
    // exactly the prefix.
    EXPECT_GT(msg.size(), c.starts_with.size() - (c.starts_with.ends_with(' ') ? 0 : 1)) << c.what;
    EXPECT_EQ(wakes, 1) << c.what;
  }
  EXPECT_TRUE(svc.requests_to("/api/desktop/link/poll").empty());
}

// A stand-in for xdg-open on PATH that writes its argument to a file.
std::filesystem::path install_fake_opener() {
  // Writes an xdg-open script into a temp folder and puts that folder first on PATH. An opened
  // address then lands in opened.txt.
  auto bin = test::make_temp_dir("bin");
  auto out = bin / "opened.txt";
  // printf '%s' writes the first argument with no newline, so the text can be compared exactly.
  test::write_text(bin / "xdg-open", "#!/bin/sh\nprintf '%s' \"$1\" > '" + out.string() + "'\n");
  // owner_all includes execute, so the script can run.
  std::filesystem::permissions(bin / "xdg-open", std::filesystem::perms::owner_all);
  test::set_env("PATH", bin.string() + ":/usr/bin:/bin");
  return out;
}

bool wait_for_file(const std::filesystem::path& p) {
  // Polls up to 200 * 20 ms = 4 s for the file, then waits 50 ms more so the write can finish
  // before it is read.
  for (int i = 0; i < 200 && !std::filesystem::exists(p); ++i) std::this_thread::sleep_for(20ms);
  std::this_thread::sleep_for(50ms);
  return std::filesystem::exists(p);
}

TEST_F(DeviceLink, OpensTheApprovalPageUnlessNoBrowser) {
  auto opened = install_fake_opener();
  // A 410 for every poll ends each link after its first poll, so each run returns quickly.
  svc.set_fallback("/api/desktop/link/poll", Reply::make(410));

  // QELT_NO_BROWSER set, even empty: not opened.
  test::set_env("QELT_NO_BROWSER", "");
  svc.enqueue("/api/desktop/link", Reply::json(LINK_REPLY));
  run();
  // The opener may run after run returns, so each check that nothing opened waits 200 ms first.
  std::this_thread::sleep_for(200ms);
  EXPECT_FALSE(std::filesystem::exists(opened));

  // A link reply without a code opens nothing either.
  test::unset_env("QELT_NO_BROWSER");
  // This reply has no poll id; LinkFailures shows such a reply fails, and nothing opens.
  svc.enqueue("/api/desktop/link", Reply::json(R"({"code":"C","url":"https://approve.example/d"})"));
  run();
  std::this_thread::sleep_for(200ms);
  EXPECT_FALSE(std::filesystem::exists(opened));

  // An address that is not a web page is not handed to the opener.
  svc.enqueue("/api/desktop/link", Reply::json(R"({"code":"C","poll":"p","url":"file:///etc/passwd"})"));
  run();
  std::this_thread::sleep_for(200ms);
  EXPECT_FALSE(std::filesystem::exists(opened));

  // Only a complete reply with an https page address reaches the opener.
  svc.enqueue("/api/desktop/link", Reply::json(LINK_REPLY));
  run();
  ASSERT_TRUE(wait_for_file(opened));
  EXPECT_EQ(test::read_text(opened), "https://approve.example/d");
}

class AccountStatusFetch : public DeviceLink {};

TEST_F(AccountStatusFetch, ReadsPlanAndFreeMessages) {
  // The saved token is sent as the bearer token.
  ASSERT_TRUE(account::save_account({svc.base_url(), "Ann", "a@e", "tok-me"}));
  struct Case {
    Reply reply;
    std::optional<bool> plan;
    std::int64_t free_left;
  };
  // Cases: plan true with 7 left; a missing plan gives false and keeps -2; a non-bool plan gives
  // false and a non-integer count gives 0; a count beyond int64 gives 0 but keeps the plan; an
  // array gives false and 0.
  const Case cases[] = {
      {Reply::json(R"({"plan":true,"freeLeft":7})"), true, 7},
      {Reply::json(R"({"freeLeft":-2})"), false, -2},
      {Reply::json(R"({"plan":"yes","freeLeft":3.0})"), false, 0},
      {Reply::json(R"({"plan":true,"freeLeft":9223372036854775808})"), true, 0},
      {Reply::json(R"([true, 5])"), false, 0},
  };
  for (const Case& c : cases) {
    wakes = 0;
    svc.enqueue("/api/desktop/me", c.reply);
    account::fetch_plan(WINDOW);
    auto s = account::read_account_status();
    EXPECT_EQ(s.plan, c.plan);
    EXPECT_EQ(s.free_left, c.free_left);
    // Each successful fetch wakes once.
    EXPECT_EQ(wakes, 1);
  }
  auto me = svc.requests_to("/api/desktop/me");
  ASSERT_FALSE(me.empty());
  EXPECT_EQ(me[0].method, "GET");
  EXPECT_EQ(me[0].header("authorization"), "Bearer tok-me");

  // Failures change nothing and wake nobody.
  svc.enqueue("/api/desktop/me", Reply::json(R"({"plan":true,"freeLeft":1})"));
  account::fetch_plan(WINDOW);
  auto before = account::read_account_status();
  wakes = 0;
  // Failures: a 401, a 200 that isn't JSON, and a dropped connection.
  for (Reply r : {Reply::make(401, "no"), Reply::make(200, "not json", "text/plain"), Reply::dropped()}) {
    svc.enqueue("/api/desktop/me", r);
    account::fetch_plan(WINDOW);
    auto after = account::read_account_status();
    EXPECT_EQ(after.plan, before.plan);
    EXPECT_EQ(after.free_left, before.free_left);
  }
  EXPECT_EQ(wakes, 0);
}

TEST_F(AccountStatusFetch, NoAccountNoRequest) {
  // With no saved account, fetch_plan sends nothing and wakes no one.
  account::fetch_plan(WINDOW);
  EXPECT_TRUE(svc.requests().empty());
  EXPECT_EQ(wakes, 0);
}

}  // namespace
