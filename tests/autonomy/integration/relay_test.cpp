/*
 * These tests check that relay registration reads the base from QELT_RELAY_URL, makes a channel,
 * stores it, and reuses it while the base stays the same. They also run RelayClient::step against
 * the fake relay. The delivery, sleep and clock are injected into the client, so each step's
 * deliveries, status text, failure count and back-off sleeps can be checked directly. The clock
 * advances by `tick` each time it is read, which fixes how long a poll appears to take. The last
 * test uses the client's own delivery, which turns relayed events into wake requests, hook
 * counters and log events.
 */
#include <chrono>
#include <map>
#include <optional>

#include <gtest/gtest.h>

#include "autonomy/relay.h"
#include "autonomy/wake.h"
#include "support/fake_service.h"
#include "support/sandbox.h"

namespace qelt::autonomy {
namespace {

using test::FakeService;
using test::Reply;

class RelayRegistration : public test::DataDirTest {
 protected:
  void SetUp() override {
    DataDirTest::SetUp();
    // The trailing slashes test that the base is trimmed, since the test below expects the bare
    // service URL.
    test::set_env("QELT_RELAY_URL", svc.base_url() + "//");
  }
  FakeService svc;
};

TEST_F(RelayRegistration, BaseFromTheEnvironment) {
  EXPECT_EQ(relay_base(), svc.base_url());
  // A blank value falls back to the default base, just like an unset variable.
  test::set_env("QELT_RELAY_URL", "   ");
  EXPECT_EQ(relay_base(), "https://qelt.app");
  test::unset_env("QELT_RELAY_URL");
  EXPECT_EQ(relay_base(), "https://qelt.app");
}

TEST_F(RelayRegistration, MakesStoresAndReusesAChannel) {
  // The extra field in the answer is ignored.
  svc.enqueue("/api/relay/channels", Reply::json(R"({"channel":"ch1","secret":"s3cret","extra":1})"));
  auto r = register_relay();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, (Relay{svc.base_url(), "ch1", "s3cret"}));
  auto req = svc.requests_to("/api/relay/channels");
  ASSERT_EQ(req.size(), 1u);
  EXPECT_EQ(req[0].method, "POST");
  EXPECT_EQ(req[0].body, "");
  EXPECT_FALSE(req[0].has_header("Authorization"));
  EXPECT_EQ(snapshot().relay, *r);

  // Same base: no request.
  auto again = register_relay();
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *r);
  EXPECT_EQ(svc.requests().size(), 1u);

  // Another base: a new channel replaces the stored one.
  FakeService other;
  other.enqueue("/api/relay/channels", Reply::json(R"({"channel":"ch2","secret":"x"})"));
  test::set_env("QELT_RELAY_URL", other.base_url());
  auto moved = register_relay();
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->channel, "ch2");
  EXPECT_EQ(snapshot().relay->base, other.base_url());
}

TEST_F(RelayRegistration, FailuresStoreNothing) {
  struct Case {
    Reply reply;
    std::string want;
  };
  // A status failure names the full channel URL. An empty secret, a missing secret, a channel that
  // is not a string, or an answer that is not an object all give the same error.
  std::vector<Case> cases = {
      {Reply::make(503, "busy"), "couldn't reach the relay: " + svc.base_url() + "/api/relay/channels: status code 503"},
      {Reply::json(R"({"channel":"c","secret":""})"), "the relay didn't give a channel"},
      {Reply::json(R"({"channel":"c"})"), "the relay didn't give a channel"},
      {Reply::json(R"({"channel":5,"secret":"s"})"), "the relay didn't give a channel"},
      {Reply::json(R"([1])"), "the relay didn't give a channel"},
  };
  for (auto& c : cases) {
    svc.enqueue("/api/relay/channels", c.reply);
    auto r = register_relay();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.want);
  }
  svc.enqueue("/api/relay/channels", Reply::json("not json"));
  auto bad = register_relay();
  ASSERT_FALSE(bad);
  EXPECT_FALSE(bad.error().empty());
  svc.enqueue("/api/relay/channels", Reply::dropped());
  auto gone = register_relay();
  ASSERT_FALSE(gone);
  EXPECT_TRUE(gone.error().starts_with("couldn't reach the relay: ")) << gone.error();
  // None of the failures above replaced the stored relay, which was never set.
  EXPECT_FALSE(snapshot().relay);
}

using namespace std::chrono_literals;

// One delivery as the relay client handed it on.
struct Delivered {
  std::string hook, token, method, origin, body, event;
  bool operator==(const Delivered&) const = default;
};

// The relay client against the fake relay, with a recording delivery, recorded sleeps and a clock
// that moves only when a test moves it.
class RelayPoll : public test::DataDirTest {
 protected:
  // The store gets a channel and one hook. Deliveries are recorded and answered from `answers` by
  // hook, with 202 as the default.
  void SetUp() override {
    DataDirTest::SetUp();
    test::set_env("QELT_RELAY_URL", svc.base_url());
    with_store([&](Store& s) {
      s.relay = Relay{svc.base_url(), "ch1", "s3cret"};
      s.hooks.push_back(Hook{.id = "h1", .name = "ci", .token = "T"});
    });
    RelayOptions o;
    o.deliver = [this](std::string_view hook, std::string_view token, std::string_view method,
                       std::string_view origin, std::string_view body, std::string_view event) {
      delivered.push_back({std::string(hook), std::string(token), std::string(method), std::string(origin),
                           std::string(body), std::string(event)});
      auto it = answers.find(std::string(hook));
      return it == answers.end() ? 202u : it->second;
    };
    o.sleep = [this](std::chrono::milliseconds d) { sleeps.push_back(d); };
    // Each reading returns the current time and then moves the clock by `tick`, so two readings
    // around a poll differ by `tick`.
    o.now = [this] {
      auto t = clock_now;
      clock_now += tick;
      return t;
    };
    // The client is built last, once its options are complete.
    client.emplace(std::move(o));
  }
  std::string status() { return snapshot().relay_status; }
  void set_status(std::string text) {
    with_store([&](Store& s) { s.relay_status = std::move(text); });
  }
  // This is the full poll URL, which the failure status quotes.
  std::string url() const { return svc.base_url() + "/api/relay/ch1/events?wait=25"; }

  FakeService svc;
  const std::string EVENTS = "/api/relay/ch1/events";
  std::optional<RelayClient> client;
  std::vector<Delivered> delivered;
  std::map<std::string, unsigned> answers;
  std::vector<std::chrono::milliseconds> sleeps;
  std::chrono::steady_clock::time_point clock_now{};
  std::chrono::milliseconds tick{0};  // how far the clock moves at each reading
};

TEST_F(RelayPoll, HandsEachEventOnInOrder) {
  // Non-2xx answers are logged as dropped, while 200 and 202 are not. The empty key catches events
  // that have no usable hook.
  answers = {{"h2", 200}, {"h3", 401}, {"", 404}};
  // The token comes from x-qelt-token when that header is present, even if it is empty, and from
  // the query otherwise. The event name comes from x-github-event, falling back to x-event-key.
  // The method defaults to POST, and fields of the wrong type are read as empty.
  svc.enqueue(EVENTS, Reply::json(R"({"events":[
    {"hook":"h1","method":"PUT","body":"b1","headers":{"x-qelt-token":"T","x-github-event":"push","x-event-key":"k"},
     "query":{"token":"Q"}},
    {"hook":"h2","query":{"token":"Q"},"headers":{"x-event-key":"repo:push"}},
    {"hook":"h3","headers":{"x-qelt-token":"","x-github-event":""},"query":{"token":"Q"}},
    {"hook":7,"method":5,"body":[],"headers":"x","query":{"token":3}},
    3
  ],"more":true})"));
  client->step();

  auto polls = svc.requests_to(EVENTS);
  ASSERT_EQ(polls.size(), 1u);
  EXPECT_EQ(polls[0].method, "GET");
  EXPECT_EQ(polls[0].query, "wait=25");
  EXPECT_EQ(polls[0].header("Authorization"), "Bearer s3cret");

  const std::string o(RELAY_ORIGIN);
  std::vector<Delivered> want = {
      {"h1", "T", "PUT", o, "b1", "push"},
      {"h2", "Q", "POST", o, "", "repo:push"},
      {"h3", "", "POST", o, "", ""},
      {"", "", "POST", o, "", ""},
      {"", "", "POST", o, "", ""},
  };
  EXPECT_EQ(delivered, want);
  EXPECT_EQ(o, "from the internet");

  Store s = snapshot();
  std::vector<std::string> dropped;
  for (const Event& e : s.log) {
    EXPECT_EQ(e.source, "the webhook relay");
    EXPECT_FALSE(e.acted);
    dropped.push_back(e.summary);
  }
  // Hooks that are missing or not strings are shown as "?".
  EXPECT_EQ(dropped, (std::vector<std::string>{"dropped an event for h3 (401)", "dropped an event for ? (404)",
                                               "dropped an event for ? (404)"}));
  EXPECT_EQ(s.relay_status, "Connected");
  EXPECT_TRUE(sleeps.empty());  // events came: the next poll follows at once
}

TEST_F(RelayPoll, IdlesWithoutAChannelOrHooks) {
  with_store([](Store& s) { s.hooks.clear(); });
  // Without hooks, and then without a channel, each step sleeps five seconds and makes no request.
  client->step();
  with_store([&](Store& s) {
    s.hooks.push_back(Hook{.id = "h1"});
    s.relay.reset();
  });
  client->step();
  EXPECT_TRUE(svc.requests().empty());
  EXPECT_EQ(sleeps, (std::vector<std::chrono::milliseconds>{5s, 5s}));
}

TEST_F(RelayPoll, AnExpiredChannelIsDroppedUntilANewOneIsMade) {
  // The 503 counts as a failure, but the 404 that follows resets the count to 0, drops the channel
  // and keeps the hooks.
  svc.enqueue(EVENTS, Reply::make(503));
  client->step();
  svc.enqueue(EVENTS, Reply::make(404));
  client->step();
  EXPECT_EQ(client->failures(), 0u);
  Store s = snapshot();
  EXPECT_FALSE(s.relay);
  EXPECT_EQ(s.relay_status, "The relay channel expired; webhooks need new public URLs");
  EXPECT_EQ(s.hooks.size(), 1u);

  sleeps.clear();
  // With no channel stored, the step only sleeps; the poll count stays at 2.
  client->step();
  EXPECT_EQ(svc.requests_to(EVENTS).size(), 2u);
  EXPECT_EQ(sleeps, (std::vector<std::chrono::milliseconds>{5s}));

  svc.enqueue("/api/relay/channels", Reply::json(R"({"channel":"ch2","secret":"new"})"));
  ASSERT_TRUE(register_relay());
  svc.enqueue("/api/relay/ch2/events", Reply::json(R"({"events":[]})"));
  client->step();
  auto polls = svc.requests_to("/api/relay/ch2/events");
  ASSERT_EQ(polls.size(), 1u);
  EXPECT_EQ(polls[0].header("Authorization"), "Bearer new");
  EXPECT_EQ(status(), "Connected");
}

TEST_F(RelayPoll, FailuresBackOffAndTheThirdSetsTheStatus) {
  set_status("Connected");
  svc.enqueue(EVENTS, Reply::make(503));
  svc.enqueue(EVENTS, Reply::dropped());
  // A redirect is not followed and counts as a failure; from then on every poll answers 500.
  svc.enqueue(EVENTS, Reply::make(302).with_header("Location", "https://elsewhere.example/"));
  svc.set_fallback(EVENTS, Reply::make(500));
  client->step();
  client->step();
  EXPECT_EQ(status(), "Connected");
  client->step();
  const std::string third = "Can't reach the relay: " + url() + ": status code 302";
  EXPECT_EQ(status(), third);
  for (int i = 4; i <= 14; ++i) client->step();
  EXPECT_EQ(status(), third);
  EXPECT_EQ(client->failures(), 14u);
  std::vector<std::chrono::milliseconds> want;
  // The sleep grows by five seconds per failure up to 60, so failures 12 to 14 each wait 60
  // seconds.
  for (int n = 1; n <= 14; ++n) want.push_back(std::chrono::seconds(std::min(5 * n, 60)));
  EXPECT_EQ(sleeps, want);
}

TEST_F(RelayPoll, ASuccessAfterFailuresConnects) {
  set_status("Can't reach the relay: earlier");
  svc.enqueue(EVENTS, Reply::make(502));
  svc.enqueue(EVENTS, Reply::make(502));
  svc.enqueue(EVENTS, Reply::json(R"({"events":[]})"));
  client->step();
  client->step();
  EXPECT_EQ(status(), "Can't reach the relay: earlier");
  client->step();
  // The first success sets Connected and clears the failure count.
  EXPECT_EQ(status(), "Connected");
  EXPECT_EQ(client->failures(), 0u);
}

TEST_F(RelayPoll, QuickAnswersWithoutEventsAreSpacedASecondApart) {
  struct Case {
    std::string name;
    Reply reply;
  };
  // These bodies are not failures but answers without usable events, so each is followed by a
  // one-second pause. A byte-order mark or a cut-off body yields no event, even though one is
  // present.
  std::vector<Case> cases = {
      {"empty events", Reply::json(R"({"events":[]})")},
      {"empty body", Reply::make(200, "", "")},
      {"not JSON", Reply::make(200, "<html>hi</html>", "text/html")},
      {"no events array", Reply::json(R"({"events":{}})")},
      {"too deep", Reply::json(std::string(300, '[') + std::string(300, ']'))},
      {"byte-order mark", Reply::json("\xEF\xBB\xBF{\"events\":[{\"hook\":\"h1\"}]}")},
      {"body cut off", Reply::raw_stream({R"({"events":[{"hook":"h1"})"}).then_cut()},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    set_status("");
    sleeps.clear();
    svc.enqueue(EVENTS, c.reply);
    client->step();
    EXPECT_EQ(client->failures(), 0u);
    EXPECT_EQ(status(), "Connected");
    EXPECT_EQ(sleeps, (std::vector<std::chrono::milliseconds>{1s}));
  }
  EXPECT_TRUE(delivered.empty());

  // The spacing counts the poll's own time; a poll that took a second or more is followed at once.
  struct Timed {
    std::chrono::milliseconds took, sleep;
  };
  // A poll that reads as 400 ms leaves 600 ms of the second to wait. One that reads as 1500 ms is
  // followed at once.
  for (Timed t : {Timed{400ms, 600ms}, Timed{1500ms, 0ms}}) {
    sleeps.clear();
    tick = t.took;
    svc.enqueue(EVENTS, Reply::json(R"({"events":[]})"));
    client->step();
    std::vector<std::chrono::milliseconds> want;
    if (t.sleep.count() > 0) want.push_back(t.sleep);
    EXPECT_EQ(sleeps, want) << t.took.count();
  }
}

TEST(RelayEvents, MalformedAnswersHaveNoEvents) {
  // Trailing text after the object and a repeated "events" key both make the answer unusable.
  for (std::string_view body : {"", "null", "[]", R"({"events":null})", R"({"events":"x"})", "{\"events\":[]} x",
                                R"({"events":[],"events":[]})"}) {
    EXPECT_TRUE(parse_relay_events(body).empty()) << body;
  }
  auto one = parse_relay_events(R"({"events":[{}]})");
  ASSERT_EQ(one.size(), 1u);
  // An empty event object gets empty fields and the POST method.
  EXPECT_EQ(one[0], (RelayEvent{"", "", "POST", "", ""}));
}

// The relay client's own delivery: events from the fake relay go through deliver_webhook.
TEST_F(RelayRegistration, EventsGoThroughTheWebhookDelivery) {
  WAKE_QUEUE.clear();
  with_store([&](Store& s) {
    s.relay = Relay{svc.base_url(), "ch1", "s3cret"};
    s.hooks.push_back(Hook{.id = "h1", .name = "ci", .token = "T0ken", .prompt = "Check CI.", .thread = "t9"});
  });
  // The first event carries the correct token in its header and wakes the hook. The second is a
  // ping authorised by its query token. The third has a wrong token and is dropped with 401.
  svc.enqueue("/api/relay/ch1/events", Reply::json(R"({"events":[
      {"hook":"h1","body":"hello","headers":{"x-qelt-token":"T0ken","x-github-event":"push"}},
      {"hook":"h1","body":"{}","headers":{"x-github-event":"ping"},"query":{"token":"T0ken"}},
      {"hook":"h1","body":"x","headers":{"x-qelt-token":"wrong"}}]})"));
  RelayOptions o;
  // Sleeps are skipped, and no deliver function is set, so the client uses its own delivery.
  o.sleep = [](std::chrono::milliseconds) {};
  RelayClient client(std::move(o));
  client.step();

  std::vector<WakeRequest> queued = WAKE_QUEUE.copy();
  ASSERT_EQ(queued.size(), 1u);
  // The wake prompt is the hook's prompt followed by the method, the origin and the body, and it
  // targets the hook's thread.
  EXPECT_EQ(queued[0], (WakeRequest{"the webhook \"ci\"", "Check CI.\n\nWhat arrived (POST, from the internet):\nhello",
                                    std::string("t9")}));
  Store s = snapshot();
  ASSERT_EQ(s.hooks.size(), 1u);
  EXPECT_EQ(s.hooks[0].deliveries, 1u);
  EXPECT_EQ(s.hooks[0].pings, 1u);
  EXPECT_GT(s.hooks[0].last_delivery, 0u);
  ASSERT_EQ(s.log.size(), 3u);
  // The summary counts the body's bytes, here 5 for "hello", and a ping is logged as not acted on.
  EXPECT_EQ(s.log[0], (Event{s.log[0].when, "the webhook \"ci\"", "5 bytes, via the relay", true}));
  EXPECT_EQ(s.log[1], (Event{s.log[1].when, "the webhook \"ci\"", "setup ping: connected", false}));
  EXPECT_EQ(s.log[2].summary, "dropped an event for h1 (401)");
}

}  // namespace
}  // namespace qelt::autonomy
