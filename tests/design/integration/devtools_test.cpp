// The DevTools session against a scripted WebSocket peer on loopback.
#include "design/devtools.h"

#include "base/base64.h"
#include "support/fake_service.h"
#include "support/ws_peer.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>

namespace qelt::design {
namespace {

using test::WsOut;
using test::WsPeer;
using Json = WsPeer::Json;
using namespace std::chrono_literals;

// A monotonic clock that runs ahead: every reading adds `step`, and every sleep adds its
// length, to the real time; so the long waits of the session pass after a few reads.
struct TestClock {
  // Both counters sit behind shared_ptr so that the lambdas waits() copies them into, and a later
  // set_step on this clock, all work on the same two values; both are kept in nanoseconds.
  std::shared_ptr<std::atomic<std::int64_t>> ahead = std::make_shared<std::atomic<std::int64_t>>(0);
  std::shared_ptr<std::atomic<std::int64_t>> step = std::make_shared<std::atomic<std::int64_t>>(0);

  Waits waits() const {
    Waits w;
    w.now = [a = ahead, s = step] {
      // fetch_add returns the old offset and adds one step, and the second step makes the reading
      // equal the new offset. With a 5 s step from 0, the first read is real time plus 5 s and the
      // second is plus 10 s, so a 30 s time-out runs out after about six reads.
      return Waits::Clock::now() + std::chrono::nanoseconds(a->fetch_add(s->load()) + s->load());
    };
    // Sleeping never blocks: it only moves the offset on by d, so a wait on this clock ends at
    // once in real time.
    w.sleep = [a = ahead](std::chrono::milliseconds d) { a->fetch_add(std::chrono::nanoseconds(d).count()); };
    return w;
  }
  // A step of 0 ms stops further drift, but the offset gathered so far stays in place.
  void set_step(std::chrono::milliseconds s) { step->store(std::chrono::nanoseconds(s).count()); }
};

// Each test gets a fresh loopback peer and a session connected to it through the test clock;
// `stop` is the flag every session call is given.
struct Fixture : ::testing::Test {
  WsPeer peer;
  TestClock clock;
  std::atomic<bool> stop{false};
  std::unique_ptr<DevToolsSession> session;

  void SetUp() override {
    // The session takes the test clock's Waits, so its time-outs and pauses follow `clock` and not
    // only real time.
    auto s = DevToolsSession::connect(peer.port(), peer.ws_url(), clock.waits());
    ASSERT_TRUE(s) << s.error();
    session = std::move(*s);
  }
  // Answers each command with `outs(id)`.
  void script(std::function<std::vector<WsOut>(const Json& id, const Json& cmd)> outs) {
    // The peer's script gets each parsed command; this wrapper passes the command's id on its own
    // so a reply can echo it.
    peer.set_script([outs](const Json& cmd) { return outs(cmd["id"], cmd); });
  }
};

using Session = Fixture;

TEST_F(Session, EventsBeforeTheReplyAreRecordedInArrivalOrder) {
  script([](const Json& id, const Json&) {
    // This frame would read as an event if it were text, but it is sent as binary and must not
    // appear in events(). The "not json" frame and the object with no method are dropped too.
    WsOut binary = WsPeer::raw(R"({"method":"Binary.ignored"})");
    binary.binary = true;
    return std::vector<WsOut>{WsPeer::event("Page.frameStartedLoading"), WsPeer::raw("not json"), binary,
                              WsPeer::raw(R"({"params":{}})"), WsPeer::event("Page.domContentEventFired"),
                              WsPeer::reply(id, {{"frameId", "F"}})};
  });
  auto r = session->call("Page.enable", Json::object(), 10, stop);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, Json({{"frameId", "F"}}));
  // Only frames with a method count, in arrival order; the reply itself is not an event.
  EXPECT_EQ(session->events(), (std::vector<std::string>{"Page.frameStartedLoading", "Page.domContentEventFired"}));
  // After one call next_id() is 1, so it reports the id of the last command sent; ids start at 1.
  EXPECT_EQ(session->next_id(), 1u);
  ASSERT_EQ(peer.received().size(), 1u);
  // The command is sent in compact form with its keys in the order id, method, params.
  EXPECT_EQ(peer.received()[0], R"({"id":1,"method":"Page.enable","params":{}})");
  EXPECT_FALSE(peer.saw_origin());
}

// Only an integer id equal to the command's id ends the call: 2, -1, 1.0 and "1" all fail to match
// id 1. Non-matching frames that carry a method are kept as events even when they have a result,
// and the id-2 frame with no method is dropped.
TEST_F(Session, OnlyTheSameUnsignedIdIsTheReply) {
  script([](const Json& id, const Json&) {
    return std::vector<WsOut>{WsPeer::raw(R"({"id":2,"method":"Other.id","result":{"no":1}})"),
                              WsPeer::raw(R"({"id":-1,"method":"Negative.id","result":{"no":2}})"),
                              WsPeer::raw(R"({"id":1.0,"method":"Fraction.id","result":{"no":3}})"),
                              WsPeer::raw(R"({"id":"1","method":"Text.id","result":{"no":4}})"),
                              WsPeer::raw(R"({"id":2,"result":{"no":5}})"), WsPeer::reply(id, {{"yes", true}})};
  });
  auto r = session->call("Runtime.enable", Json::object(), 10, stop);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, Json({{"yes", true}}));
  EXPECT_EQ(session->events(), (std::vector<std::string>{"Other.id", "Negative.id", "Fraction.id", "Text.id"}));
}

TEST_F(Session, ErrorRepliesAndRepliesWithoutResult) {
  struct Case {
    std::string reply;  // with ID for the command's id
    std::optional<std::string> error;
    Json result;
  };
  // Any error member, even null and even beside a result, fails the call. Only a string message is
  // used after the method prefix; otherwise the text is "failed". With no error, a missing result
  // gives null, and a result of any JSON type is returned as it is.
  const std::vector<Case> cases = {
      {R"({"id":ID,"error":{"code":-32000}})", "Page.navigate: failed", nullptr},
      {R"({"id":ID,"error":{"code":-32000,"message":"Cannot navigate to invalid URL"}})",
       "Page.navigate: Cannot navigate to invalid URL", nullptr},
      {R"({"id":ID,"error":{"message":7}})", "Page.navigate: failed", nullptr},
      {R"({"id":ID,"error":"plain"})", "Page.navigate: failed", nullptr},
      {R"({"id":ID,"error":null,"result":{}})", "Page.navigate: failed", nullptr},
      {R"({"id":ID})", std::nullopt, nullptr},
      {R"({"id":ID,"result":[1,2]})", std::nullopt, Json::array({1, 2})},
  };
  // All cases share one session, so the ids run from 1 to 7; the placeholder is replaced with the
  // id actually sent so that each reply matches.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    peer.set_script([&c](const Json& cmd) {
      std::string text = c.reply;
      // find locates the one ID in the template; dump writes a numeric id such as 3 without
      // quotes.
      text.replace(text.find("ID"), 2, cmd["id"].dump());
      return std::vector<WsOut>{WsPeer::raw(text)};
    });
    auto r = session->call("Page.navigate", {{"url", "x"}}, 30, stop);
    if (c.error) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), *c.error);
    } else {
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(*r, c.result);
    }
  }
}

TEST_F(Session, NoReplyTimesOutAndTheNextCallGetsItsOwnReply) {
  script([](const Json& id, const Json& cmd) -> std::vector<WsOut> {
    // The screenshot command gets no answer at all, so its call can only end by time-out.
    if (cmd["method"] == "Page.captureScreenshot") return {};
    // The late reply to the first command comes before this one's.
    return {WsPeer::reply(1, {{"data", "late"}}), WsPeer::reply(id, {{"mine", id}})};
  });
  // Each clock read now moves 5 s, so the 30 s screenshot time-out passes after a few reads
  // instead of 30 real seconds.
  clock.set_step(5s);
  auto shot = session->screenshot(stop);
  ASSERT_FALSE(shot);
  EXPECT_EQ(shot.error(), "The browser didn't answer Page.captureScreenshot in 30s.");
  // Back to a zero step so the next call's own 30 s budget is not spent just by reading the clock.
  clock.set_step(0ms);
  auto next = session->call("Runtime.evaluate", Json::object(), 30, stop);
  ASSERT_TRUE(next) << next.error();
  // The value holds 2, the id of this call, which shows that the late id-1 reply was skipped.
  EXPECT_EQ(*next, Json({{"mine", 2}}));
  EXPECT_TRUE(session->events().empty());
  // The timed-out command kept id 1 and it is not reused; the next command took id 2.
  EXPECT_EQ(session->next_id(), 2u);
}

TEST_F(Session, StopDuringACallEndsItWithinASlice) {
  script([](const Json&, const Json&) { return std::vector<WsOut>{}; });
  // With a zero step the clock never runs out by itself, so only the flag, set after 150 ms of
  // real time, can end the call.
  std::thread setter([this] {
    std::this_thread::sleep_for(150ms);
    stop = true;
  });
  const auto start = std::chrono::steady_clock::now();
  auto r = session->call("Page.captureScreenshot", Json::object(), 30, stop);
  const auto took = std::chrono::steady_clock::now() - start;
  setter.join();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Stopped.");
  EXPECT_LT(took, 2s);  // far below the 30 s time-out
}

// With the flag already set, the command still goes out, but no frame is read, so the event the
// peer sends first is never recorded.
TEST_F(Session, StopSetBeforeTheCallSendsButReadsNothing) {
  script([](const Json& id, const Json&) {
    return std::vector<WsOut>{WsPeer::event("Page.loadEventFired"), WsPeer::reply(id, Json::object())};
  });
  stop = true;
  auto r = session->call("Page.enable", Json::object(), 10, stop);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Stopped.");
  EXPECT_TRUE(session->events().empty());
  // The peer may record the frame after call() has returned, so this polls for up to 200 × 10 ms =
  // 2 s before counting.
  for (int i = 0; i < 200 && peer.received().empty(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(peer.received().size(), 1u);
}

TEST_F(Session, ScreenshotData) {
  const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + "body";
  struct Case {
    Json result;
    std::optional<std::string> bytes;  // none: the error below
  };
  // A missing or non-string data member gives empty bytes rather than an error; only a string that
  // fails to decode as base64 is an error.
  const std::vector<Case> cases = {
      {Json::object(), ""},
      {{{"data", 5}}, ""},
      {{{"data", base64::encode(png)}}, png},
      {{{"data", "%%%not base64"}}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.result.dump());
    script([&c](const Json& id, const Json&) { return std::vector<WsOut>{WsPeer::reply(id, c.result)}; });
    auto got = session->screenshot(stop);
    if (c.bytes) {
      ASSERT_TRUE(got) << got.error();
      EXPECT_EQ(*got, *c.bytes);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error(), "The screenshot's data isn't valid base64.");
    }
  }
  // Four screenshot calls were made, so the last command has id 4; each one asks for the png
  // format.
  EXPECT_EQ(peer.received().back(), R"({"id":4,"method":"Page.captureScreenshot","params":{"format":"png"}})");
}

TEST_F(Session, EvaluateValuesAndExceptions) {
  struct Case {
    Json result;
    std::string want;  // the error, or the value's dump after "value "
  };
  // The value comes from result.value, and a missing value dumps as null. For an exception, a
  // string exception.description wins; otherwise exceptionDetails.text is used, and if that is
  // absent too, the text is "error".
  const std::vector<Case> cases = {
      {{{"result", {{"type", "number"}, {"value", 42}}}}, "value 42"},
      {{{"result", {{"type", "undefined"}}}}, "value null"},
      {Json::object(), "value null"},
      {{{"exceptionDetails", {{"text", "Uncaught"}, {"exception", {{"description", "Error: boom\n    at x"}}}}}},
       "The page's script failed: Error: boom\n    at x"},
      {{{"exceptionDetails", {{"text", "Uncaught (in promise)"}, {"exception", {{"value", 3}}}}}},
       "The page's script failed: Uncaught (in promise)"},
      {{{"exceptionDetails", Json::object()}}, "The page's script failed: error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.result.dump());
    script([&c](const Json& id, const Json&) { return std::vector<WsOut>{WsPeer::reply(id, c.result)}; });
    auto got = session->evaluate("1 + 1", stop);
    EXPECT_EQ(got ? "value " + got->dump() : got.error(), c.want);
  }
  // Six evaluations, so the last command has id 6; each one sets awaitPromise and returnByValue to
  // true.
  EXPECT_EQ(peer.received().back(),
            R"({"id":6,"method":"Runtime.evaluate","params":{"expression":"1 + 1","awaitPromise":true,"returnByValue":true}})");
}

TEST_F(Session, EmulateDesktopAndPhone) {
  // Desktop sends only the metrics command. Phone also sends the user agent and touch emulation
  // with 5 points, and both use deviceScaleFactor 1.
  ASSERT_TRUE(session->emulate(1440, 900, false, stop));
  ASSERT_TRUE(session->emulate(390, 844, true, stop));
  const std::vector<std::string> want = {
      R"({"id":1,"method":"Emulation.setDeviceMetricsOverride","params":{"width":1440,"height":900,"deviceScaleFactor":1,"mobile":false}})",
      R"({"id":2,"method":"Emulation.setDeviceMetricsOverride","params":{"width":390,"height":844,"deviceScaleFactor":1,"mobile":true}})",
      R"({"id":3,"method":"Emulation.setUserAgentOverride","params":{"userAgent":"Mozilla/5.0 (iPhone; CPU iPhone OS 18_0 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/18.0 Mobile/15E148 Safari/604.1"}})",
      R"({"id":4,"method":"Emulation.setTouchEmulationEnabled","params":{"enabled":true,"maxTouchPoints":5}})",
  };
  EXPECT_EQ(peer.received(), want);
  // The constant's length is pinned here, so any edit to the phone user agent must update both
  // this number and the expected command above.
  EXPECT_EQ(PHONE_USER_AGENT.size(), 135u);
  // The first error ends the emulation.
  script([](const Json& id, const Json&) {
    return std::vector<WsOut>{WsPeer::error_reply(id, {{"message", "no such size"}})};
  });
  // The metrics command fails, so the two phone commands that would follow are never sent: 4 + 1 =
  // 5 commands in all.
  auto failed = session->emulate(1, 1, true, stop);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "Emulation.setDeviceMetricsOverride: no such size");
  EXPECT_EQ(peer.received().size(), 5u);
}

// Answers Page.navigate with `navigate_outs` and every evaluation with true.
void load_script(Fixture& f, std::function<std::vector<WsOut>(const Json& id)> navigate_outs) {
  // Every other command, in practice the scroll evaluation, gets a boolean true result.
  f.script([navigate_outs](const Json& id, const Json& cmd) {
    if (cmd["method"] == "Page.navigate") return navigate_outs(id);
    return std::vector<WsOut>{WsPeer::reply(id, {{"result", {{"type", "boolean"}, {"value", true}}}})};
  });
}

std::vector<std::string> methods_received(const WsPeer& peer) {
  std::vector<std::string> out;
  // Collects the method of each recorded command in the order sent.
  for (const auto& text : peer.received()) out.push_back(Json::parse(text)["method"]);
  return out;
}

using LoadPage = Fixture;

TEST_F(LoadPage, LoadEventDuringTheNavigationIsFoundAtOnce) {
  // An old event is dropped before the navigation.
  script([](const Json& id, const Json&) {
    // This load event is recorded during Page.enable; if it were still in events() it could end
    // the coming load wait early.
    return std::vector<WsOut>{WsPeer::event("Page.loadEventFired"), WsPeer::reply(id, Json::object())};
  });
  ASSERT_TRUE(session->call("Page.enable", Json::object(), 10, stop));
  load_script(*this, [](const Json& id) {
    return std::vector<WsOut>{WsPeer::event("Page.frameNavigated"), WsPeer::event("Page.loadEventFired"),
                              WsPeer::event("Page.frameStoppedLoading"), WsPeer::reply(id, {{"frameId", "F"}})};
  });
  auto loaded = session->load_page("http://127.0.0.1:1/", stop);
  ASSERT_TRUE(loaded) << loaded.error();
  // The load event and the events before it are gone, while the frameStoppedLoading that came
  // after it is left in events().
  EXPECT_EQ(session->events(), std::vector<std::string>{"Page.frameStoppedLoading"});
  // load_page sends no Page.enable of its own: it sends the navigation and then one evaluation of
  // the scroll script.
  EXPECT_EQ(methods_received(peer), (std::vector<std::string>{"Page.enable", "Page.navigate", "Runtime.evaluate"}));
  EXPECT_EQ(Json::parse(peer.received()[1])["params"], Json({{"url", "http://127.0.0.1:1/"}}));
  EXPECT_EQ(Json::parse(peer.received()[2])["params"]["expression"], scroll_through_script());
}

TEST_F(LoadPage, LoadEventAfterTheReplyIsAwaited) {
  load_script(*this, [](const Json& id) {
    // The load event comes 300 ms after the reply, so load_page must keep reading after the
    // navigation reply; afterwards the consumed event is gone from events().
    return std::vector<WsOut>{WsPeer::reply(id, Json::object()), WsPeer::event("Page.loadEventFired").after(300ms)};
  });
  ASSERT_TRUE(session->load_page("http://127.0.0.1:1/", stop));
  EXPECT_TRUE(session->events().empty());
  EXPECT_EQ(methods_received(peer).back(), "Runtime.evaluate");
}

TEST_F(LoadPage, LoadEventThatNeverComesEndsTheWaitAfter25Seconds) {
  load_script(*this, [](const Json& id) { return std::vector<WsOut>{WsPeer::reply(id, Json::object())}; });
  // No load event ever comes; with 5 s per clock read the wait runs out quickly, and load_page
  // still succeeds and runs the scroll script.
  clock.set_step(5s);
  auto loaded = session->load_page("http://127.0.0.1:1/", stop);
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(methods_received(peer), (std::vector<std::string>{"Page.navigate", "Runtime.evaluate"}));
}

TEST_F(LoadPage, ErrorTexts) {
  struct Case {
    Json result;
    std::optional<std::string> error;
  };
  // An empty or non-string errorText means success; a non-empty string fails with the text in
  // parentheses.
  for (const Case& c : {Case{{{"errorText", ""}}, std::nullopt},
                        Case{{{"errorText", "net::ERR_CONNECTION_REFUSED"}},
                             "The page didn't load (net::ERR_CONNECTION_REFUSED)."},
                        Case{{{"errorText", 3}}, std::nullopt}}) {
    SCOPED_TRACE(c.result.dump());
    load_script(*this, [&c](const Json& id) {
      return std::vector<WsOut>{WsPeer::event("Page.loadEventFired"), WsPeer::reply(id, c.result)};
    });
    // The session and peer persist across cases, so commands are counted from this point: a failed
    // navigation sends no scroll script after it.
    const auto before = peer.received().size();
    auto loaded = session->load_page("http://127.0.0.1:1/", stop);
    if (c.error) {
      ASSERT_FALSE(loaded);
      EXPECT_EQ(loaded.error(), *c.error);
      EXPECT_EQ(peer.received().size(), before + 1) << "no script after a failed navigation";
    } else {
      ASSERT_TRUE(loaded) << loaded.error();
      EXPECT_EQ(peer.received().size(), before + 2);
    }
  }
}

TEST_F(LoadPage, AFailingScrollScriptIsNoError) {
  script([](const Json& id, const Json& cmd) {
    if (cmd["method"] == "Page.navigate")
      return std::vector<WsOut>{WsPeer::event("Page.loadEventFired"), WsPeer::reply(id, Json::object())};
    return std::vector<WsOut>{WsPeer::reply(id, {{"exceptionDetails", {{"text", "Uncaught"}}}})};
  });
  // The scroll script's exception is ignored, and load_page still succeeds.
  EXPECT_TRUE(session->load_page("http://127.0.0.1:1/", stop));
}

TEST(WaitMs, TimeIsCheckedBeforeTheFlag) {
  TestClock clock;
  std::atomic<bool> stop{true};
  // With zero milliseconds the time is already up, so the set flag is never looked at and the wait
  // succeeds.
  EXPECT_TRUE(wait_ms(0, stop, clock.waits()));
  auto stopped = wait_ms(100, stop, clock.waits());
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error(), "Stopped.");
  stop = false;
  std::vector<std::chrono::milliseconds> slept;
  Waits w = clock.waits();
  // The wrapper records each slice and forwards it to the original sleep; with a zero step only
  // sleeping moves this clock, so without the forward the wait could never end.
  w.sleep = [&slept, inner = w.sleep](std::chrono::milliseconds d) {
    slept.push_back(d);
    inner(d);
  };
  EXPECT_TRUE(wait_ms(1200, stop, w));
  // 1200 ms in 50 ms slices is 24 sleeps, all of which pass at once on the test clock.
  EXPECT_EQ(slept.size(), 24u);
  EXPECT_EQ(slept.front(), 50ms);
}

TEST_F(Session, ABrokenConnectionFailsEveryLaterCall) {
  script([](const Json&, const Json&) {
    WsOut cut;
    cut.close = true;
    // The event sent before the close is still recorded; then the connection drops.
    return std::vector<WsOut>{WsPeer::event("Page.frameNavigated"), cut};
  });
  auto r = session->call("Page.enable", Json::object(), 10, stop);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("The browser connection failed: ")) << r.error();
  EXPECT_EQ(session->events(), std::vector<std::string>{"Page.frameNavigated"});
  // The failure lasts: a later call fails with the same prefix and does not reconnect.
  auto again = session->call("Page.enable", Json::object(), 10, stop);
  ASSERT_FALSE(again);
  EXPECT_TRUE(again.error().starts_with("The browser connection failed: ")) << again.error();
}

TEST_F(Session, LargeRepliesArrive) {
  // 20u << 20 is 20 MiB, that is 20,971,520 bytes.
  const std::string big(20u << 20, 'A');  // beyond the WebSocket library's default limit
  script([&big](const Json& id, const Json&) { return std::vector<WsOut>{WsPeer::reply(id, {{"data", big}})}; });
  auto r = session->call("Page.captureScreenshot", Json::object(), 30, stop);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["data"].get<std::string>().size(), big.size());
}

TEST(Connect, FailuresNameTheirStep) {
  // A port where nobody listens: the system's text alone.
  std::uint16_t closed;
  {
    // The peer is made and destroyed inside a scope, which leaves a port with nothing listening on
    // it.
    WsPeer gone;
    closed = gone.port();
  }
  // This overload takes no Waits argument.
  auto refused = DevToolsSession::connect(closed, "ws://127.0.0.1/devtools/page/X");
  ASSERT_FALSE(refused);
  // A refused connection gives the system's message exactly, with no prefix.
  EXPECT_EQ(refused.error(), "Connection refused");
  // A server that does not speak WebSocket: the handshake fails.
  test::FakeService plain;
  auto declined = DevToolsSession::connect(plain.port(), "ws://127.0.0.1/devtools/page/X");
  ASSERT_FALSE(declined);
  EXPECT_TRUE(declined.error().starts_with("Couldn't attach to the browser: ")) << declined.error();
  WsPeer peer;
  auto not_ws = DevToolsSession::connect(peer.port(), "http://127.0.0.1/devtools/page/X");
  ASSERT_FALSE(not_ws);
  EXPECT_TRUE(not_ws.error().starts_with("Couldn't attach to the browser: ")) << not_ws.error();
}

}  // namespace
}  // namespace qelt::design
