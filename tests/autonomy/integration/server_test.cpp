// The local control and webhook server in this process on a free port, reached with libcurl and
// with a raw socket; and the webhook delivery behind it.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "agent/app_cells.h"
#include "autonomy/relay.h"
#include "autonomy/server.h"
#include "autonomy/wake.h"
#include "base/http.h"
#include "base/text.h"
#include "os/tcp.h"
#include "support/sandbox.h"

namespace qelt::autonomy {
namespace {

using namespace std::chrono_literals;

// The first status code of a raw answer; 0 when none came (closed or timed out).
unsigned first_status(std::string_view answer) {
  // Returns 0 unless the answer starts like an HTTP/1.x status line and has room for three
  // characters after the first space. For example, "HTTP/1.1 202 Accepted" has its space at 8, so
  // the three characters from 9 give 202.
  if (!answer.starts_with("HTTP/1.")) return 0;
  const std::size_t sp = answer.find(' ');
  if (sp == std::string_view::npos || answer.size() < sp + 4) return 0;
  return static_cast<unsigned>(std::stoul(std::string(answer.substr(sp + 1, 3))));
}

// The body of a raw answer (after the first empty line).
std::string body_of(std::string_view answer) {
  // The head ends at the first CRLF CRLF, and the body is everything four bytes past it. An answer
  // cut off before that point has no body and gives an empty string.
  const std::size_t end = answer.find("\r\n\r\n");
  return end == std::string_view::npos ? std::string() : std::string(answer.substr(end + 4));
}

// Each test gets a fresh data directory holding four hooks and a server on a free port. The show
// and close-window callbacks only bump counters, so tests can check which control commands
// actually ran.
class LocalServerTest : public test::DataDirTest {
 protected:
  void SetUp() override {
    DataDirTest::SetUp();
    // The wake queue and the quitting flag are process-wide and outlive a test, so each test
    // starts from empty and not quitting.
    WAKE_QUEUE.clear();
    app::QUITTING.store(false);
    app::install_show([this] { shows.fetch_add(1); });
    agent::install_close_main_window([this] { closes.fetch_add(1); });
    with_store([](Store& s) {
      // h1 is the only hook with a prompt and a thread, so only its deliveries are expected to
      // carry "Check CI." and "t9" into the wake request.
      s.hooks.push_back(Hook{.id = "h1", .name = "ci", .token = "T", .prompt = "Check CI.", .thread = "t9"});
      // A hook with an empty token is refused whether the token is empty or missing altogether, as
      // RefusedDeliveriesRecordNothing checks.
      s.hooks.push_back(Hook{.id = "blank", .name = "blank", .token = ""});
      s.hooks.push_back(Hook{.id = "hq", .name = "q", .token = "abc"});
      // The token is the literal text "%41". A query of token=%41 is accepted and token=A is
      // refused, so query tokens are compared as sent, with no percent-decoding.
      s.hooks.push_back(Hook{.id = "hp", .name = "p", .token = "%41"});
    });
    // A 10-second idle time-out by default. Tests that leave connections open restart the server
    // with 1 second.
    start_server(10s);
  }
  void TearDown() override {
    // The server is destroyed before the callbacks are replaced with empty ones, so no later
    // command can reach this fixture's counters.
    server.reset();
    app::install_show({});
    agent::install_close_main_window({});
  }
  void start_server(std::chrono::seconds idle) {
    // The old server is released before the new one starts, so a restart inside a test never has
    // two servers running.
    server.reset();
    ServerOptions o;
    // Port 0 lets the system pick a free port, and every helper reads it back through
    // server->port().
    o.port = 0;
    o.idle_timeout = idle;
    auto s = LocalServer::start(o);
    ASSERT_TRUE(s) << s.error();
    server = std::move(*s);
  }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(server->port()); }

  http::Response curl(std::string method, std::string target, http::Headers headers = {}, std::string body = {}) {
    http::Request r;
    r.method = std::move(method);
    r.url = base() + target;
    r.headers = std::move(headers);
    r.body = std::move(body);
    // Bypasses any proxy variables so a local request goes straight to the server;
    // ALocalRequestIgnoresTheProxyVariables relies on this.
    r.no_proxy = true;
    r.total_timeout = 30s;
    auto resp = http::perform(r);
    EXPECT_TRUE(resp) << r.url << ": " << resp.error().text;
    // On a transport failure the expectation above records it, and a default Response is returned
    // so the test goes on.
    return resp ? *resp : http::Response{};
  }

  // Sends the bytes on a fresh connection and reads until the server closes it or `limit` passes.
  std::string raw(std::string_view bytes, std::chrono::milliseconds limit = 5s) {
    auto c = os::TcpConnection::connect("127.0.0.1", server->port(), 2s);
    EXPECT_TRUE(c);
    if (!c) return {};
    (void)c->write_all(bytes.data(), bytes.size(), 5s);
    std::string got;
    const auto end = std::chrono::steady_clock::now() + limit;
    char buf[4096];
    while (std::chrono::steady_clock::now() < end) {
      // Each read waits only for the time left before `end`, so the whole loop never runs longer
      // than `limit`.
      auto n = c->read_some(buf, sizeof buf, std::chrono::duration_cast<std::chrono::milliseconds>(
                                                 end - std::chrono::steady_clock::now()));
      // A failed read or a read of zero bytes (the peer closed) ends the answer.
      if (!n || *n == 0) break;
      got.append(buf, *n);
    }
    return got;
  }
  // One request with Connection: close, so the answer ends with the connection.
  std::string raw_request(std::string_view method, std::string_view target, std::string_view headers,
                          std::string_view body = {}) {
    // The request has no Host header unless the caller passes one, and every header the caller
    // passes must end in CRLF. The blank line that ends the head is added here.
    return raw(std::string(method) + " " + std::string(target) + " HTTP/1.1\r\nConnection: close\r\nContent-Length: " +
               std::to_string(body.size()) + "\r\n" + std::string(headers) + "\r\n" + std::string(body));
  }
  std::string local_host() const { return "Host: 127.0.0.1:" + std::to_string(server->port()) + "\r\n"; }

  // Doubles as a barrier: the server handles requests one after another, so when this answer
  // arrives, earlier commands have finished.
  void expect_health() {
    auto r = curl("GET", "/health");
    EXPECT_EQ(r.status, 200u);
  }

  std::unique_ptr<LocalServer> server;
  // Incremented from the server's thread through the installed callbacks, hence atomic.
  std::atomic<int> shows{0}, closes{0};
};

TEST_F(LocalServerTest, RoutesAnswerExactly) {
  const std::string HEALTH = R"({"ok":true,"app":"QELT Desktop"})";
  const std::string UNKNOWN = R"({"error":"unknown path"})";
  const std::string REFUSED = R"({"error":"not allowed"})";
  const std::string OK = R"({"ok":true})";
  struct Case {
    std::string method, target;
    http::Headers headers;
    unsigned status;
    std::string body;
  };
  // The path is matched exactly and case-sensitively, and the query is ignored. /health answers
  // any method. /show and /quit need POST plus the control header, whose name is matched
  // case-insensitively and whose value can be anything.
  const std::vector<Case> cases = {
      {"GET", "/health", {}, 200, HEALTH},
      {"POST", "/health?probe=1", {}, 200, HEALTH},
      {"GET", "/Health", {}, 404, UNKNOWN},
      {"GET", "/health/", {}, 404, UNKNOWN},
      {"GET", "/", {}, 404, UNKNOWN},
      {"POST", "/show", {}, 403, REFUSED},
      {"GET", "/show", {{"X-QELT-Control", "1"}}, 403, REFUSED},
      {"OPTIONS", "/quit", {{"X-QELT-Control", "1"}}, 403, REFUSED},
      {"POST", "/show", {{"x-qelt-control", "yes"}}, 200, OK},
  };
  for (const Case& c : cases) {
    auto r = curl(c.method, c.target, c.headers);
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.target;
    EXPECT_EQ(r.body, c.body) << c.method << " " << c.target;
    EXPECT_EQ(r.header("Content-Type"), "application/json") << c.target;
    // The check takes the first 15 characters of every header name, exactly the length of
    // "access-control-", so no answer carries CORS headers.
    for (const auto& [name, value] : r.headers) EXPECT_FALSE(text::ascii_iequal(name.substr(0, 15), "access-control-"));
  }
  // An empty control header counts as present.
  auto empty = raw_request("POST", "/show", local_host() + "X-QELT-Control:\r\n");
  EXPECT_EQ(first_status(empty), 200u) << empty;
  EXPECT_EQ(body_of(empty), OK);
  EXPECT_EQ(empty.find("Access-Control"), std::string::npos);

  expect_health();  // the next request is handled only after the previous one's command ran
  // Two shows ran: the last table case and the empty-header request. No /quit was ever accepted.
  EXPECT_EQ(shows.load(), 2);
  EXPECT_EQ(closes.load(), 0);
  EXPECT_FALSE(app::QUITTING.load());
}

// The show callback waits until the test has received the reply. If the server ran the command
// before replying, curl would block until the 10-second wait expired and saw_answer would stay
// false.
TEST_F(LocalServerTest, CommandsActOnlyAfterTheReplyIsOut) {
  std::mutex m;
  std::condition_variable cv;
  bool answered = false, saw_answer = false;
  app::install_show([&] {
    std::unique_lock lock(m);
    saw_answer = cv.wait_for(lock, 10s, [&] { return answered; });
    shows.fetch_add(1);
  });
  auto r = curl("POST", "/show", {{"X-QELT-Control", "1"}});
  EXPECT_EQ(r.status, 200u);
  {
    std::lock_guard lock(m);
    answered = true;
  }
  cv.notify_all();
  expect_health();
  EXPECT_EQ(shows.load(), 1);
  EXPECT_TRUE(saw_answer);

  // Each accepted /quit sets QUITTING and calls the close callback, so two quits give two closes.
  for (int i = 0; i < 2; ++i) EXPECT_EQ(curl("POST", "/quit", {{"X-QELT-Control", "1"}}).status, 200u);
  expect_health();
  EXPECT_TRUE(app::QUITTING.load());
  EXPECT_EQ(closes.load(), 2);
}

// What a page whose name was rebound to 127.0.0.1 sends: its own host name, and an Origin on
// anything but a plain GET.
TEST_F(LocalServerTest, RequestsFromAWebPageAreRefused) {
  // A browser-style request is refused when its Host is not a loopback name with this server's
  // port (or no port at all), or when it has any Origin at all, including a loopback or "null"
  // one. A request with no Host is accepted.
  const std::string port = std::to_string(server->port());
  struct Case {
    std::string method, target, headers;
    unsigned status;
  };
  const std::vector<Case> cases = {
      {"GET", "/health", "Host: rebound.example:" + port + "\r\n", 403},
      {"POST", "/quit",
       "Host: rebound.example:" + port + "\r\nOrigin: http://rebound.example:" + port + "\r\nX-QELT-Control: 1\r\n", 403},
      {"POST", "/show", "Host: rebound.example:" + port + "\r\nX-QELT-Control: 1\r\n", 403},
      {"POST", "/show", "Host: 127.0.0.1:" + port + "\r\nOrigin: http://127.0.0.1:" + port + "\r\nX-QELT-Control: 1\r\n",
       403},
      {"GET", "/health", "Host: 127.0.0.1:1\r\n", 403},
      {"GET", "/health", "Host: 127.0.0.1.rebound.example\r\n", 403},
      {"GET", "/health", "Origin: null\r\n", 403},
      {"GET", "/health", "Host: 127.0.0.1\r\n", 200},
      {"GET", "/health", "Host: localhost:" + port + "\r\n", 200},
      {"GET", "/health", "Host: [::1]:" + port + "\r\n", 200},
      {"GET", "/health", "", 200},
      // Webhooks keep their token check and accept any host (relays and tunnels rewrite it).
      {"POST", "/hooks/h1?token=T", "Host: tunnel.example\r\nOrigin: https://tunnel.example\r\n", 202},
  };
  // Every refusal, whatever the route, has the same "not allowed" body.
  for (const Case& c : cases) {
    auto got = raw_request(c.method, c.target, c.headers);
    EXPECT_EQ(first_status(got), c.status) << c.method << " " << c.target << "\n" << c.headers;
    if (c.status == 403) {
      EXPECT_EQ(body_of(got), R"({"error":"not allowed"})");
    }
  }
  // None of the refused control requests ran a command.
  expect_health();
  EXPECT_EQ(shows.load(), 0);
  EXPECT_EQ(closes.load(), 0);
  EXPECT_FALSE(app::QUITTING.load());
}

TEST_F(LocalServerTest, RefusedDeliveriesRecordNothing) {
  const std::string NO_HOOK = R"({"error":"no such hook"})";
  const std::string BAD = R"({"error":"bad token"})";
  struct Case {
    std::string target;
    http::Headers headers;
    unsigned status;
    std::string body;
  };
  // 404 covers an unknown id, an empty id and an extra path segment. 401 covers a token that does
  // not match exactly, a missing token, the blank-token hook, a ping event, a parameter not named
  // exactly "token", a later duplicate "token", and a percent-escaped form of the token.
  const std::vector<Case> cases = {
      {"/hooks/nosuch?token=T", {}, 404, NO_HOOK},
      {"/hooks/?token=T", {}, 404, NO_HOOK},
      {"/hooks/h1/x?token=T", {}, 404, NO_HOOK},
      {"/hooks/h1?token=X", {}, 401, BAD},
      {"/hooks/h1?token=TT", {}, 401, BAD},
      {"/hooks/h1", {}, 401, BAD},
      {"/hooks/blank?token=", {}, 401, BAD},
      {"/hooks/blank", {}, 401, BAD},
      {"/hooks/h1?token=X", {{"X-GitHub-Event", "ping"}}, 401, BAD},
      {"/hooks/hq?mytoken=abc", {}, 401, BAD},
      {"/hooks/hq?a=1&token=def&token=abc", {}, 401, BAD},
      {"/hooks/hp?token=A", {}, 401, BAD},
  };
  for (const Case& c : cases) {
    auto r = curl("POST", c.target, c.headers, "hello");
    EXPECT_EQ(r.status, c.status) << c.target;
    EXPECT_EQ(r.body, c.body) << c.target;
  }
  // A header token wins over the query, even an empty one.
  auto empty_header = raw_request("POST", "/hooks/h1?token=T", local_host() + "X-QELT-Token:\r\n", "x");
  EXPECT_EQ(first_status(empty_header), 401u) << empty_header;

  // Refusals leave the saved store untouched: no log entries, zero counters, no last-delivery time
  // and nothing queued.
  Store s = read_copy();
  EXPECT_TRUE(s.log.empty());
  for (const Hook& h : s.hooks) {
    EXPECT_EQ(h.deliveries + h.pings, 0u) << h.id;
    EXPECT_EQ(h.last_delivery, 0u) << h.id;
  }
  EXPECT_EQ(WAKE_QUEUE.size(), 0u);
}

TEST_F(LocalServerTest, PingsAreCountedAndLogged) {
  const std::string PING = R"({"ok":true,"ping":true})";
  // The ping event is recognised whatever the case of the header name and of its value.
  for (std::string event : {"PING", "Ping", "ping"}) {
    auto r = curl("POST", "/hooks/h1", {{"X-QELT-Token", "T"}, {"x-github-event", event}}, "{}");
    EXPECT_EQ(r.status, 200u) << event;
    EXPECT_EQ(r.body, PING);
  }
  // With no event header, a JSON body with quoted "zen" and "hook_id" keys is also taken as a
  // ping.
  auto unnamed = curl("POST", "/hooks/h1?token=T", {}, R"({"zen":"Keep it simple.","hook_id":7})");
  EXPECT_EQ(unnamed.status, 200u);
  // A named event other than ping never is one, and unquoted keys are not the ping's.
  EXPECT_EQ(curl("POST", "/hooks/h1?token=T", {{"X-GitHub-Event", "push"}}, R"({"zen":1,"hook_id":2})").status, 202u);
  EXPECT_EQ(curl("POST", "/hooks/h1?token=T", {}, "zen hook_id").status, 202u);

  Store s = read_copy();
  // Three pings by header plus one by body gives 4. The push and the unquoted text are the 2
  // deliveries.
  EXPECT_EQ(s.hooks[0].pings, 4u);
  EXPECT_EQ(s.hooks[0].deliveries, 2u);
  EXPECT_GT(s.hooks[0].last_delivery, 0u);
  // Six log entries: the four pings first, then the two deliveries. Only the deliveries reach the
  // wake queue.
  ASSERT_EQ(s.log.size(), 6u);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(s.log[i].source, "the webhook \"ci\"");
    EXPECT_EQ(s.log[i].summary, "setup ping: connected");
    EXPECT_FALSE(s.log[i].acted);
  }
  EXPECT_EQ(WAKE_QUEUE.size(), 2u);
}

TEST_F(LocalServerTest, DeliveriesQueueAWake) {
  const std::string QUEUED = R"({"ok":true,"queued":true})";
  auto r = curl("POST", "/hooks/h1?token=T", {}, "hello");
  EXPECT_EQ(r.status, 202u);
  EXPECT_EQ(r.body, QUEUED);
  // The header token T wins over the wrong query token X.
  EXPECT_EQ(curl("POST", "/hooks/h1?token=X", {{"X-QELT-Token", "T"}}, "by header").status, 202u);
  // With token given twice, only the first counts; the reversed order is refused in
  // RefusedDeliveriesRecordNothing.
  EXPECT_EQ(curl("POST", "/hooks/hq?a=1&token=abc&token=def", {}, "first").status, 202u);
  EXPECT_EQ(curl("POST", "/hooks/hp?token=%41", {}, "escaped").status, 202u);
  // A GET with the right token is delivered too, with an empty body.
  EXPECT_EQ(curl("GET", "/hooks/h1?token=T").status, 202u);

  std::vector<WakeRequest> q = WAKE_QUEUE.copy();
  ASSERT_EQ(q.size(), 5u);
  // The prompt is the hook's prompt, a blank line, "What arrived (METHOD, origin):", a newline and
  // the body. The hook's thread is carried along.
  EXPECT_EQ(q[0], (WakeRequest{"the webhook \"ci\"", "Check CI.\n\nWhat arrived (POST, from this computer):\nhello",
                               std::string("t9")}));
  EXPECT_TRUE(q[1].prompt.ends_with("(POST, from this computer):\nby header"));
  EXPECT_EQ(q[2].source, "the webhook \"q\"");
  // Hook hq has no thread, so its wake request has none either.
  EXPECT_FALSE(q[2].thread);
  EXPECT_EQ(q[3].source, "the webhook \"p\"");
  EXPECT_TRUE(q[4].prompt.ends_with("What arrived (GET, from this computer):\n(empty body)")) << q[4].prompt;

  Store s = read_copy();
  // h1 received three deliveries: hello, "by header" and the GET. The first log entry summarises
  // "hello" as 5 bytes and is marked acted.
  EXPECT_EQ(s.hooks[0].deliveries, 3u);
  EXPECT_EQ(s.hooks[0].pings, 0u);
  ASSERT_EQ(s.log.size(), 5u);
  EXPECT_EQ(s.log[0], (Event{s.log[0].when, "the webhook \"ci\"", "5 bytes", true}));
  EXPECT_EQ(s.log[4].summary, "0 bytes");
}

// Calls the delivery directly, with no HTTP, so the body is not cut at the server's read limit.
TEST_F(LocalServerTest, TheDeliveryCutsTheTextAndNamesTheRelay) {
  std::string body;
  // Each é is two bytes in UTF-8, so the body is 50,000 bytes.
  for (int i = 0; i < 25'000; ++i) body += "é";
  EXPECT_EQ(deliver_webhook("h1", "T", "POST", LOCAL_ORIGIN, body, "").status, 202u);
  EXPECT_EQ(deliver_webhook("h1", "T", "PUT", RELAY_ORIGIN, "", "").status, 202u);
  std::vector<WakeRequest> q = WAKE_QUEUE.copy();
  ASSERT_EQ(q.size(), 2u);
  const std::string head = "Check CI.\n\nWhat arrived (POST, from this computer):\n";
  ASSERT_TRUE(q[0].prompt.starts_with(head));
  // The prompt keeps only the first 40,000 bytes of the body (20,000 whole characters), while the
  // log summary below still counts all 50,000.
  EXPECT_EQ(q[0].prompt.substr(head.size()), body.substr(0, 40'000));
  // The relay origin changes "from this computer" to "from the internet" in the prompt and adds ",
  // via the relay" to the summary.
  EXPECT_EQ(q[1].prompt, "Check CI.\n\nWhat arrived (PUT, from the internet):\n(empty body)");
  Store s = read_copy();
  ASSERT_EQ(s.log.size(), 2u);
  EXPECT_EQ(s.log[0].summary, "50000 bytes");
  EXPECT_EQ(s.log[1].summary, "0 bytes, via the relay");
}

TEST_F(LocalServerTest, BodiesAreCutAndCheckedBeforeTheyArrive) {
  // Both helpers read the latest entry each time, so every case checks its own delivery.
  auto summary_of_last = [] { return read_copy().log.back().summary; };
  auto last_prompt = [] { return WAKE_QUEUE.copy().back().prompt; };
  struct Case {
    std::string name, body, summary;
    bool empty;
  };
  // 65,535 'a' plus a two-byte é makes 65,537 bytes. A cut at 65,536 splits the é, the kept text
  // is no longer valid UTF-8, and the body is dropped as empty.
  std::string cut_char(65'535, 'a');
  cut_char += "é";
  const std::vector<Case> cases = {
      {"70,000 bytes", std::string(70'000, 'a'), "65536 bytes", false},
      {"a character cut by the limit", cut_char, "0 bytes", true},
      {"ill-formed", "ok\xff\xfe", "0 bytes", true},
      {"10 MiB", std::string(10u << 20, 'b'), "65536 bytes", false},
  };
  // Every case is still accepted with 202. Only what is recorded differs: a cut body reports 65536
  // bytes, and an invalid one reports 0 bytes and an empty body.
  for (const Case& c : cases) {
    auto r = curl("POST", "/hooks/h1?token=T", {}, c.body);
    EXPECT_EQ(r.status, 202u) << c.name;
    EXPECT_EQ(summary_of_last(), c.summary) << c.name;
    EXPECT_EQ(last_prompt().ends_with(":\n(empty body)"), c.empty) << c.name;
  }
  // Even after a 10 MiB upload, the server keeps answering.
  expect_health();
}

TEST_F(LocalServerTest, MalformedRequestsAreRefusedAndTheServerGoesOn) {
  // A 1-second idle time-out makes the server drop a connection it does not answer well before
  // raw()'s 5-second limit.
  start_server(1s);
  struct Case {
    std::string name, bytes;
    // Listed as alternatives because for some inputs the server may either answer 400 or just
    // close.
    std::vector<unsigned> allowed;  // 0: closed without an answer
  };
  const std::vector<Case> cases = {
      {"no version", "GET /health\r\n\r\n", {400}},
      {"HTTP/9.9", "GET /health HTTP/9.9\r\nHost: 127.0.0.1\r\n\r\n", {505}},
      {"bad length", "POST /hooks/h1?token=T HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: x1\r\n\r\nhello", {400}},
      {"header without colon", "GET /health HTTP/1.1\r\nHost 127.0.0.1\r\n\r\n", {400}},
      {"one word", "GARBAGE\r\n\r\n", {0, 400}},
      {"TLS hello", std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11) + std::string(40, '\x01'), {0, 400}},
  };
  for (const Case& c : cases) {
    const std::string got = raw(c.bytes);
    const unsigned status = first_status(got);
    EXPECT_NE(std::find(c.allowed.begin(), c.allowed.end(), status), c.allowed.end()) << c.name << ": " << got;
    // Checked after every case so that a connection the server gave up on is shown not to take the
    // server down.
    expect_health();
  }
  // Even the bad-length case, which has a valid token, queues nothing.
  EXPECT_EQ(WAKE_QUEUE.size(), 0u);
}

// The method is passed on as the client sent it, any bytes included; the wake text stays valid
// UTF-8 (a thread holding an ill-formed text could no longer be saved or sent to the model).
TEST_F(LocalServerTest, AnIllFormedMethodStillGivesAValidWakeText) {
  // The method contains a byte that is not valid UTF-8. The server still accepts it, and the
  // prompt carries the method with that byte replaced by the three-byte sequence checked below.
  const std::string got = raw_request("P\xffST", "/hooks/h1?token=T", local_host(), "hi");
  EXPECT_EQ(first_status(got), 202u) << got;
  std::vector<WakeRequest> q = WAKE_QUEUE.copy();
  ASSERT_EQ(q.size(), 1u);
  EXPECT_TRUE(text::is_valid_utf8(q[0].prompt));
  EXPECT_TRUE(q[0].prompt.ends_with("What arrived (P\xEF\xBF\xBDST, from this computer):\nhi")) << q[0].prompt;
  expect_health();
}

TEST_F(LocalServerTest, AStalledClientDelaysNoOneAndIsDropped) {
  // A 1-second idle time-out so the stalled connection is dropped soon after the three health
  // checks.
  start_server(1s);
  auto stalled = os::TcpConnection::connect("127.0.0.1", server->port(), 2s);
  ASSERT_TRUE(stalled);
  // The head stops before its closing blank line, so the server keeps waiting for more.
  const std::string part = "POST /hooks/h1?token=T HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  ASSERT_TRUE(stalled->write_all(part.data(), part.size(), 2s));
  // The health checks are answered on other connections while this one is still incomplete.
  for (int i = 0; i < 3; ++i) expect_health();
  // The server closes the stalled connection at its time-out, long before this read gives up.
  char buf[64];
  auto n = stalled->read_some(buf, sizeof buf, 20s);
  // A failed read, a close, or an error status of 400 or above are all accepted as the server
  // giving up on the client.
  EXPECT_TRUE(!n || *n == 0 || first_status(std::string_view(buf, *n)) >= 400);
  expect_health();
}

TEST_F(LocalServerTest, ATakenPortIsLoggedAndTheThreadEnds) {
  // The port is already held by this test's server, so listening fails. The call logs the failure
  // and returns instead of serving.
  serve_http_on(server->port());  // returns: the port is this test's server's
  Store s = read_copy();
  ASSERT_EQ(s.log.size(), 1u);
  EXPECT_EQ(s.log[0].source, "the webhook server");
  // The summary names the port, followed by the reason after ": ".
  EXPECT_TRUE(s.log[0].summary.starts_with("couldn't listen on port " + std::to_string(server->port()) + ": "))
      << s.log[0].summary;
  EXPECT_GT(s.log[0].summary.size(), 30u);
  EXPECT_FALSE(s.log[0].acted);
  // The server that already held the port keeps answering.
  expect_health();
}

TEST_F(LocalServerTest, ALocalRequestIgnoresTheProxyVariables) {
  // Both variables point at a local port with nothing expected to be listening; the health check
  // must still succeed directly.
  test::set_env("http_proxy", "http://127.0.0.1:9");
  test::set_env("all_proxy", "http://127.0.0.1:9");
  expect_health();
}

// Many clients at once: every answer right, and every delivery counted and queued exactly once.
TEST_F(LocalServerTest, TenThousandRequestsOverSixteenConnections) {
  // 16 connections of 625 requests each make 10,000. A request is a delivery when (i + t) % 5 ==
  // 0, which gives exactly 125 per connection, since 625 is a multiple of 5, so 2,000 deliveries
  // in all.
  constexpr int CONNECTIONS = 16, EACH = 625, DELIVERY_EVERY = 5;
  std::atomic<int> failures{0}, deliveries{0};
  std::vector<std::thread> clients;
  const std::uint16_t port = server->port();
  for (int t = 0; t < CONNECTIONS; ++t)
    clients.emplace_back([&, t] {
      auto c = os::TcpConnection::connect("127.0.0.1", port, 5s);
      if (!c) {
        // A connection that never opened counts all of its requests as failed.
        failures += EACH;
        return;
      }
      // Bytes read beyond one answer stay here for the next, since requests go over one kept-alive
      // connection.
      std::string pending;
      char buf[4096];
      for (int i = 0; i < EACH; ++i) {
        const bool deliver = (i + t) % DELIVERY_EVERY == 0;
        // No Connection: close, so the server must keep the connection open and answer each
        // request in turn.
        const std::string req = deliver ? "POST /hooks/h1?token=T HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 2\r\n\r\nhi"
                                        : "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
        const std::string want = deliver ? R"({"ok":true,"queued":true})" : R"({"ok":true,"app":"QELT Desktop"})";
        if (!c->write_all(req.data(), req.size(), 10s)) {
          ++failures;
          return;
        }
        // One answer: its head, then Content-Length bytes of body.
        std::size_t head_end, length = 0;
        bool ok = false;
        while (true) {
          head_end = pending.find("\r\n\r\n");
          if (head_end != std::string::npos) {
            const std::size_t cl = pending.find("Content-Length: ");
            // Content-Length is used only if it appears inside the head; npos is never below
            // head_end, so a missing header gives 0. The health body {"ok":true,"app":"QELT
            // Desktop"} is 32 bytes, so that answer is complete at head_end + 36.
            length = cl < head_end ? std::stoul(pending.substr(cl + 16)) : 0;
            if (pending.size() >= head_end + 4 + length) {
              // The status must match the request type and the body must match exactly. The answer
              // is then removed, leaving only what followed it.
              ok = first_status(pending) == (deliver ? 202u : 200u) && pending.substr(head_end + 4, length) == want;
              pending.erase(0, head_end + 4 + length);
              break;
            }
          }
          auto n = c->read_some(buf, sizeof buf, 30s);
          // A failed read or a close before a whole answer leaves ok false, which counts as a
          // failure.
          if (!n || *n == 0) break;
          pending.append(buf, *n);
        }
        if (!ok) {
          ++failures;
          return;
        }
        if (deliver) ++deliveries;
      }
    });
  for (auto& t : clients) t.join();
  EXPECT_EQ(failures.load(), 0);
  // 2,000 deliveries were answered as queued.
  EXPECT_EQ(deliveries.load(), CONNECTIONS * EACH / DELIVERY_EVERY);
  // The store's count and the wake queue both equal the answered deliveries, so none was lost or
  // recorded twice under concurrency.
  EXPECT_EQ(read_copy().hooks[0].deliveries, static_cast<std::uint32_t>(deliveries.load()));
  EXPECT_EQ(WAKE_QUEUE.size(), static_cast<std::size_t>(deliveries.load()));
}

}  // namespace
}  // namespace qelt::autonomy
