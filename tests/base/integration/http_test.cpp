// The HTTP client against the loopback fake service.
#include "base/http.h"

#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "support/fake_service.h"
#include "support/sandbox.h"

namespace {

using namespace std::chrono_literals;
using qelt::test::FakeService;
using qelt::test::Reply;
namespace http = qelt::http;

TEST(Http, SendsMethodHeadersInOrderAndBodyWithItsLength) {
  FakeService svc;
  svc.enqueue("/echo", Reply::make(201, "made", "text/plain").with_header("X-Thing", "a b"));
  http::Request req;
  req.method = "POST";
  req.url = svc.base_url() + "/echo?q=1";
  req.headers = {{"content-type", "application/json"}, {"x-one", "1"}, {"authorization", "Bearer t"}};
  req.body = R"({"a":1})";
  auto r = http::perform(req);
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(r->status, 201u);
  EXPECT_EQ(r->body, "made");
  EXPECT_EQ(r->header("x-thing"), "a b");

  auto got = svc.requests();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].method, "POST");
  EXPECT_EQ(got[0].path, "/echo");
  EXPECT_EQ(got[0].body, R"({"a":1})");
  EXPECT_EQ(got[0].header("content-length"), "7");
  EXPECT_FALSE(got[0].has_header("expect"));
  EXPECT_FALSE(got[0].has_header("accept"));
  // Our headers keep their order; only Host and Content-Length come from the library.
  std::vector<std::string> names;
  for (const auto& [n, v] : got[0].headers)
    if (n != "Host" && n != "Content-Length") names.push_back(n);
  EXPECT_EQ(names, (std::vector<std::string>{"content-type", "x-one", "authorization"}));
}

TEST(Http, ErrorStatusIsAnAnswerWithItsBody) {
  FakeService svc;
  svc.enqueue("/x", Reply::make(503, "busy", "text/plain"));
  int chunks = 0;
  http::Request req;
  req.url = svc.base_url() + "/x";
  req.on_chunk = [&](const http::Head&, std::string_view) { return ++chunks, true; };
  auto r = http::perform(req);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 503u);
  EXPECT_EQ(r->body, "busy");  // collected, not streamed
  EXPECT_EQ(chunks, 0);
}

TEST(Http, StreamsPiecesAsTheyArrive) {
  FakeService svc;
  svc.enqueue("/s", Reply::raw_stream({"one\n", "two\n", "three\n"}, 30ms));
  std::vector<std::string> pieces;
  http::Request req;
  req.url = svc.base_url() + "/s";
  req.on_chunk = [&](const http::Head& h, std::string_view c) {
    EXPECT_EQ(h.status, 200u);
    pieces.emplace_back(c);
    return true;
  };
  auto r = http::perform(req);
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(pieces, (std::vector<std::string>{"one\n", "two\n", "three\n"}));
  EXPECT_TRUE(r->body.empty());
}

TEST(Http, FailuresAreTransportErrors) {
  FakeService svc;
  svc.enqueue("/drop", Reply::dropped());
  svc.enqueue("/cut", Reply::raw_stream({"partial"}).then_cut());
  svc.enqueue("/slow", Reply::raw_stream({"a", "b"}, 5s));
  Reply cut_error = Reply::raw_stream({"partial"}).then_cut().with_header("retry-after", "3");
  cut_error.status = 503;
  svc.enqueue("/cut-error", cut_error);
  // The head that arrived before the failure is kept; none when no answer came.
  struct Case {
    std::string path;
    unsigned head_status;  // 0: no head
  };
  for (const Case& c : std::vector<Case>{{"/drop", 0}, {"/cut", 200}, {"/cut-error", 503}}) {
    http::Request req;
    req.url = svc.base_url() + c.path;
    auto r = http::perform(req);
    ASSERT_FALSE(r) << c.path;
    EXPECT_EQ(r.error().kind, http::Error::Kind::Transport) << c.path;
    EXPECT_FALSE(r.error().text.empty());
    EXPECT_EQ(r.error().head ? r.error().head->status : 0u, c.head_status) << c.path;
    if (c.head_status == 503) {
      EXPECT_EQ(http::find_header(r.error().head->headers, "Retry-After"), "3");
    }
  }
  http::Request slow;
  slow.url = svc.base_url() + "/slow";
  slow.read_timeout = 300ms;
  auto r = http::perform(slow);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, http::Error::Kind::Transport);
  ASSERT_TRUE(r.error().head);
  EXPECT_EQ(r.error().head->status, 200u);

  http::Request closed;
  closed.url = "http://127.0.0.1:1/";
  auto c = http::perform(closed);
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().kind, http::Error::Kind::Transport);
}

TEST(Http, StopFlagEndsAQuietTransfer) {
  FakeService svc;
  svc.enqueue("/quiet", Reply::raw_stream({"a"}).then_pause(60s));
  std::atomic<bool> stop{false};
  http::Request req;
  req.url = svc.base_url() + "/quiet";
  req.on_chunk = [&](const http::Head&, std::string_view) {
    stop = true;  // as if someone pressed Stop while the stream is quiet
    return true;
  };
  req.should_stop = [&] { return stop.load(); };
  auto r = http::perform(req);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, http::Error::Kind::Stopped);
}

TEST(Http, ReadCapKeepsTheFirstBytes) {
  FakeService svc;
  svc.enqueue("/big", Reply::make(200, std::string(100000, 'x'), "text/plain"));
  http::Request req;
  req.url = svc.base_url() + "/big";
  req.max_body = 1000;
  auto r = http::perform(req);
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(r->body.size(), 1000u);
  EXPECT_TRUE(r->truncated);
}

TEST(Http, TlsRefusesAServerItCannotVerify) {
  // A plain HTTP server cannot complete a TLS handshake: the client must fail, not fall back.
  FakeService svc;
  svc.set_fallback("/", Reply::make(200, "plain"));
  http::Request req;
  req.url = "https://127.0.0.1:" + std::to_string(svc.port()) + "/";
  req.connect_timeout = 2s;
  req.total_timeout = 5s;
  auto r = http::perform(req);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, http::Error::Kind::Transport);
}

}  // namespace

namespace {

TEST(Http, UsesTheProxyOfTheEnvironment) {
  // The proxy is a loopback fake: the request for a far host goes to it and nowhere else.
  FakeService proxy;
  proxy.set_handler([](const qelt::test::RecordedRequest&) { return Reply::make(200, "via proxy", "text/plain"); });
  qelt::test::set_env("http_proxy", proxy.base_url());
  http::Request req;
  req.url = "http://far-host.invalid/path";
  auto r = http::perform(req);
  qelt::test::unset_env("http_proxy");
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(r->body, "via proxy");
  auto got = proxy.requests();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].header("host"), "far-host.invalid");
}

}  // namespace

namespace {

TEST(Http, RefusesHeadersThatWouldSplit) {
  FakeService svc;
  for (http::Headers h : std::vector<http::Headers>{{{"x-api-key", "k\r\nX-Evil: 1"}},
                                                    {{"x-a\nb", "v"}},
                                                    {{"x-a:b", "v"}},
                                                    {{"", "v"}},
                                                    {{"x", std::string("a\0b", 3)}}}) {
    http::Request req;
    req.url = svc.base_url() + "/";
    req.headers = h;
    auto r = http::perform(req);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, http::Error::Kind::Transport);
  }
  EXPECT_TRUE(svc.requests().empty());
}

TEST(Http, AMethodIsOneTokenOrNothingIsSent) {
  FakeService svc;
  for (std::string m : {std::string("GET /INJECTED HTTP/1.1\r\nX-INJECTED: YES\r\nX-Rest:"), std::string("GET "),
                        std::string(""), std::string("PO ST"), std::string("GET\n"), std::string("GET\0X", 5),
                        std::string("G(ET)"), std::string("GÉT")}) {
    http::Request req;
    req.url = svc.base_url() + "/";
    req.method = m;
    auto r = http::perform(req);
    ASSERT_FALSE(r) << m;
    EXPECT_EQ(r.error().kind, http::Error::Kind::Transport);
    EXPECT_NE(r.error().text.find("method"), std::string::npos) << r.error().text;
  }
  EXPECT_TRUE(svc.requests().empty());

  // Any token goes out as it is.
  for (std::string m : {"PROPFIND", "M-SEARCH", "X_Y.Z~1!"}) {
    svc.enqueue("/", Reply::make(200, "ok", "text/plain"));
    http::Request req;
    req.url = svc.base_url() + "/";
    req.method = m;
    auto r = http::perform(req);
    ASSERT_TRUE(r) << m << ": " << r.error().text;
  }
  auto got = svc.requests();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].method, "PROPFIND");
  EXPECT_EQ(got[1].method, "M-SEARCH");
  EXPECT_EQ(got[2].method, "X_Y.Z~1!");
}

}  // namespace
