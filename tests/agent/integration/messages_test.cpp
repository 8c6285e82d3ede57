// The Messages client against the loopback fake service: the exact requests of both modes,
// streaming across reads, retries and back-off, and stopping.
#include "model/account.h"
#include "model/claude.h"
#include "model/turn_id.h"

#include <atomic>
#include <chrono>

#include <gtest/gtest.h>

#include "support/fake_service.h"
#include "support/sandbox.h"

namespace {

using namespace qelt;
using namespace std::chrono_literals;
using claude::ApiError;
using json::Value;
using test::FakeService;
using test::Reply;

// Checks the Messages client against a local fake service. Each test queues replies on a
// FakeService, points the fixture's ClientConfig at it, calls stream_messages, and then compares
// the returned reply or ApiError with the requests the service recorded. The event strings below,
// assembled by hello_stream, make one small complete stream: the text "Hi there", stop reason
// end_turn, 5 input tokens and 2 output tokens. The fixture replaces the client's sleep with a
// hook that only adds to `waited`. Back-off therefore takes no real time, its total can be
// asserted, and the hook can raise the stop flag once a chosen total is reached.
const char* TEXT_START = R"({"type":"content_block_start","index":0,"content_block":{"type":"text","text":""}})";
const char* TEXT_DELTA = R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"Hi there"}})";
const char* BLOCK_STOP0 = R"({"type":"content_block_stop","index":0})";
const char* MSG_START = R"({"type":"message_start","message":{"usage":{"input_tokens":5}}})";
const char* MSG_DELTA = R"({"type":"message_delta","delta":{"stop_reason":"end_turn"},"usage":{"output_tokens":2}})";

// The input token count arrives in message_start and the stop reason and output count in
// message_delta, so the client must merge both into one usage object.
Reply hello_stream() { return Reply::sse({MSG_START, TEXT_START, TEXT_DELTA, BLOCK_STOP0, MSG_DELTA}); }

// The keys are inserted in the order the exact-request test expects in the serialized body. The
// "ü" checks that non-ASCII text goes out as raw UTF-8 rather than as an escape.
Value request_body() {
  Value b = Value::object();
  b["model"] = "claude-haiku-5-5";
  b["max_tokens"] = 64000;
  b["stream"] = true;
  b["system"] = "Be brief. ü";
  b["messages"] = Value::parse(R"([{"role":"user","content":"hello"}])");
  return b;
}

// Host and Content-Length are left out of the list, and Content-Length is checked on its own
// against the body size. The other names stay in recorded order, so a comparison checks both which
// headers were sent and their order.
std::vector<std::string> header_names(const test::RecordedRequest& r) {
  std::vector<std::string> names;
  for (const auto& [n, v] : r.headers)
    if (n != "Host" && n != "Content-Length") names.push_back(n);
  return names;
}

class Messages : public test::DataDirTest {
 protected:
  void SetUp() override {
    DataDirTest::SetUp();
    // Without this reset, an account saved in one test could still set the base address that the
    // next test's account-mode request uses.
    account::reset_cache_for_tests();
    config.api_base = svc.base_url();
    // The hook returns at once, so a back-off schedule of many seconds costs nothing, and `waited`
    // ends up as the sum of every requested sleep.
    config.sleep = [this](std::chrono::milliseconds d) {
      waited += d;
      if (stop_after && waited >= *stop_after) stop = true;
    };
  }

  // The default credential has no account prefix, so it exercises API-key mode. No event callback
  // is passed.
  std::expected<claude::StreamedReply, ApiError> send(std::string_view credential = "sk-test") {
    return claude::stream_messages(credential, request_body(), stop, nullptr, config);
  }

  FakeService svc;
  claude::ClientConfig config;
  std::atomic<bool> stop{false};
  std::chrono::milliseconds waited{0};
  // While this is empty the sleep hook never raises `stop`.
  std::optional<std::chrono::milliseconds> stop_after;
};

TEST_F(Messages, ApiKeyModeSendsTheExactRequest) {
  // One queued reply for one request; a second request would find nothing queued.
  svc.enqueue("/v1/messages", hello_stream());
  auto reply = send("sk-test");
  ASSERT_TRUE(reply) << reply.error().describe();
  // The streamed blocks are folded into plain content: the text_start block with empty text plus
  // one delta becomes a single text block.
  EXPECT_EQ(reply->content, Value::parse(R"([{"type":"text","text":"Hi there"}])"));
  EXPECT_EQ(reply->stop_reason, "end_turn");
  EXPECT_EQ(reply->usage, Value::parse(R"({"input_tokens":5,"output_tokens":2})"));

  auto reqs = svc.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_EQ(reqs[0].path, "/v1/messages");
  // The expected list is ordered, so the client must add these headers in exactly this sequence.
  EXPECT_EQ(header_names(reqs[0]),
            (std::vector<std::string>{"content-type", "x-api-key", "anthropic-version", "anthropic-beta"}));
  EXPECT_EQ(reqs[0].header("content-type"), "application/json");
  EXPECT_EQ(reqs[0].header("x-api-key"), "sk-test");
  EXPECT_EQ(reqs[0].header("anthropic-version"), "2026-10-21");
  EXPECT_EQ(reqs[0].header("anthropic-beta"),
            "server-side-fallback-2026-07-01,thinking-binding-controls-2026-08-01");
  // Compared as a string: keys must keep insertion order, there is no whitespace, and the "ü" is
  // two raw bytes rather than an escape.
  EXPECT_EQ(reqs[0].body,
            R"({"model":"claude-haiku-5-5","max_tokens":64000,"stream":true,"system":"Be brief. ü",)"
            R"("messages":[{"role":"user","content":"hello"}]})");
  // The length is counted in bytes, so the two-byte "ü" counts twice.
  EXPECT_EQ(reqs[0].header("content-length"), std::to_string(reqs[0].body.size()));
}

TEST_F(Messages, AccountModeSendsBearerAndTurn) {
  // The base address ends in a slash, yet the recorded path has no doubled slash.
  test::set_env("QELT_ACCOUNT_URL", svc.base_url() + "/");
  // The turn id set here is what the client sends back in the x-qelt-turn header.
  agent::set_turn_id("th-123-1700000000000");
  svc.enqueue("/api/desktop/messages", hello_stream());
  // The "qelt-account:" prefix selects account mode, and the rest of the credential becomes the
  // bearer token.
  auto reply = send("qelt-account:tok-abc");
  ASSERT_TRUE(reply) << reply.error().describe();
  auto reqs = svc.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].path, "/api/desktop/messages");
  EXPECT_EQ(header_names(reqs[0]), (std::vector<std::string>{"content-type", "authorization", "anthropic-version",
                                                             "anthropic-beta", "x-qelt-turn"}));
  EXPECT_EQ(reqs[0].header("authorization"), "Bearer tok-abc");
  EXPECT_EQ(reqs[0].header("x-qelt-turn"), "th-123-1700000000000");
  EXPECT_FALSE(reqs[0].has_header("x-api-key"));
}

TEST_F(Messages, AccountModeUsesTheSavedAccountsBase) {
  FakeService account_svc;
  test::set_env("QELT_ACCOUNT_URL", svc.base_url());
  // A saved account's base address wins over the environment variable: only account_svc receives
  // the request.
  ASSERT_TRUE(account::save_account({account_svc.base_url(), "n", "e", "tok"}));
  account_svc.enqueue("/api/desktop/messages", hello_stream());
  auto reply = send("qelt-account:tok");
  ASSERT_TRUE(reply) << reply.error().describe();
  EXPECT_EQ(account_svc.requests().size(), 1u);
  EXPECT_EQ(svc.requests().size(), 0u);
}

TEST_F(Messages, StreamSplitAcrossReadsAndDataLines) {
  // The same events as one whole body, and cut into pieces mid-line and mid-character, with
  // one event spread over two data lines.
  std::string body = test::sse_event(MSG_START) + test::sse_event(TEXT_START) +
                     "data: {\"type\":\"content_block_delta\",\"index\":0,\n"
                     "data: \"delta\":{\"type\":\"text_delta\",\"text\":\"Grüße\"}}\n\n" +
                     test::sse_event(BLOCK_STOP0) +
                     test::sse_event(R"({"type":"content_block_start","index":1,"content_block":{"type":"tool_use","id":"t1","name":"list_dir","input":{}}})") +
                     test::sse_event(R"({"type":"content_block_delta","index":1,"delta":{"type":"input_json_delta","partial_json":"[\"not an object\"]"}})") +
                     test::sse_event(R"({"type":"content_block_stop","index":1})") + test::sse_event(MSG_DELTA);
  std::vector<std::string> pieces;
  // Slices of 37 bytes fall at arbitrary places in the body, including inside lines and inside
  // multi-byte characters.
  for (std::size_t i = 0; i < body.size(); i += 37) pieces.push_back(body.substr(i, 37));
  // The first reply delivers the body in one piece and the second in slices 5 ms apart. The loop
  // below asserts the same outcome for both.
  svc.enqueue("/v1/messages", Reply::raw_stream({body}));
  svc.enqueue("/v1/messages", Reply::raw_stream(pieces, 5ms));

  std::vector<std::string> texts[2];
  for (int i = 0; i < 2; ++i) {
    auto reply = claude::stream_messages("sk", request_body(), stop,
                                         [&](const claude::StreamEvent& e) {
                                           // One collected entry per run shows that the two data
                                           // lines were joined into a single event before it was
                                           // parsed.
                                           if (auto* t = std::get_if<claude::TextDelta>(&e)) texts[i].push_back(t->text);
                                         },
                                         config);
    ASSERT_TRUE(reply) << reply.error().describe();
    // The tool_use input stays {} because its partial JSON parsed to an array, not an object.
    EXPECT_EQ(reply->content, Value::parse(R"([{"type":"text","text":"Grüße"},)"
                                           R"({"type":"tool_use","id":"t1","name":"list_dir","input":{}}])"));
    ASSERT_EQ(reply->unparsed_inputs.size(), 1u);
    // The raw text the tool input could not take is kept, paired with its call id.
    EXPECT_EQ(reply->unparsed_inputs[0], (claude::UnparsedInput{"t1", "[\"not an object\"]"}));
  }
  EXPECT_EQ(texts[0], (std::vector<std::string>{"Grüße"}));
  EXPECT_EQ(texts[1], texts[0]);
}

TEST_F(Messages, RetrySchedules) {
  // An HTTP-date form of retry-after.
  const std::string date = "Wed, 21 Oct 2015 07:28:00 GMT";
  struct Case {
    const char* what;
    std::vector<Reply> replies;
    std::size_t requests;
    std::chrono::milliseconds waited;
    ApiError::Kind kind;  // Stopped stands for success here
    // status and body are compared only for Http failures.
    unsigned status = 0;
    std::string body = {};
  };
  // An error reply with a readable body; the body is what ApiError should report.
  auto err = [](unsigned status, std::string body = "e") { return Reply::make(status, std::move(body)); };
  // An error status whose body breaks off: its body cannot be read.
  auto cut_err = [](unsigned status) {
    // The stream stops after a partial JSON body. Setting the status next makes it an error reply
    // whose body cannot be read in full.
    Reply r = Reply::raw_stream({"{\"error\":"}).then_cut();
    r.status = status;
    return r;
  };
  // The table uses this kind to mean that the call succeeded.
  auto ok = ApiError::Kind::Stopped;
  // By the table, back-off doubles from 2 s: four 500s wait 2+4+8 = 14 s over four requests and
  // return the fourth body. Plausible retry-after values replace the step (120 is capped at 30 s,
  // 0 retries at once, +3 waits 3 s). A date, an overflowing value or a negative value falls back
  // to 2 s. Only the exact value "false" of x-should-retry ends retrying, and "true" does not make
  // a 400 retryable. Once a success head has arrived, nothing is retried.
  const Case cases[] = {
      {"four 500s: 2, 4, 8 s then the fourth body",
       {err(500, "b1"), err(500, "b2"), err(500, "b3"), err(500, "b4")}, 4, 14s, ApiError::Kind::Http, 500, "b4"},
      {"429 retry-after 120 waits 30 s", {err(429).with_header("retry-after", "120"), hello_stream()}, 2, 30s, ok},
      {"429 retry-after 0 retries at once", {err(429).with_header("retry-after", "0"), hello_stream()}, 2, 0s, ok},
      {"retry-after +3", {err(503).with_header("retry-after", "+3"), hello_stream()}, 2, 3s, ok},
      {"retry-after as a date", {err(429).with_header("retry-after", date), hello_stream()}, 2, 2s, ok},
      {"retry-after too large for 64 bits",
       {err(429).with_header("retry-after", "99999999999999999999"), hello_stream()}, 2, 2s, ok},
      {"retry-after negative", {err(429).with_header("retry-after", "-5"), hello_stream()}, 2, 2s, ok},
      {"408 and 409 retry", {err(408), err(409), hello_stream()}, 3, 6s, ok},
      {"503 with x-should-retry false is final",
       {err(503, "busy").with_header("x-should-retry", "false")}, 1, 0s, ApiError::Kind::Http, 503, "busy"},
      {"x-should-retry other than false keeps retrying",
       {err(503).with_header("x-should-retry", "False"), hello_stream()}, 2, 2s, ok},
      {"400 with x-should-retry true is final",
       {err(400, "bad").with_header("x-should-retry", "true")}, 1, 0s, ApiError::Kind::Http, 400, "bad"},
      {"404 is final", {err(404, "nf")}, 1, 0s, ApiError::Kind::Http, 404, "nf"},
      {"three transport failures: two retries, 4 s",
       {Reply::dropped(), Reply::dropped(), Reply::dropped()}, 3, 4s, ApiError::Kind::Transport},
      {"transport, 500, transport: the third is final",
       {Reply::dropped(), err(500), Reply::dropped()}, 3, 6s, ApiError::Kind::Transport},
      {"transport then success", {Reply::dropped(), hello_stream()}, 2, 2s, ok},
      {"an error status whose body breaks off is still a status",
       {cut_err(500), cut_err(500), cut_err(500), cut_err(500)}, 4, 14s, ApiError::Kind::Http, 500, ""},
      {"a final status whose body breaks off", {cut_err(400)}, 1, 0s, ApiError::Kind::Http, 400, ""},
      {"a success head then a cut before any byte is not retried",
       {Reply::raw_stream({}).then_pause(100ms).then_cut(), hello_stream()}, 1, 0s, ApiError::Kind::Transport},
      {"a stream cut mid-way is not retried",
       {Reply::sse({MSG_START, TEXT_START}).then_cut(), hello_stream()}, 1, 0s, ApiError::Kind::Transport},
      {"an error event is not retried",
       {Reply::sse({TEXT_START, R"({"type":"error","error":{"message":"Overloaded"}})"}), hello_stream()}, 1, 0s,
       ApiError::Kind::Stream},
  };
  for (const Case& c : cases) {
    // Each case gets its own service, so leftover queued replies and recorded requests cannot leak
    // between cases.
    FakeService fresh;
    for (const Reply& r : c.replies) fresh.enqueue("/v1/messages", r);
    config.api_base = fresh.base_url();
    // Reset per case, because the fixture's sleep hook keeps adding to the same total.
    waited = 0ms;
    auto reply = send();
    // The case description is streamed into each message so a failure names the row.
    EXPECT_EQ(fresh.requests().size(), c.requests) << c.what;
    EXPECT_EQ(waited, c.waited) << c.what;
    // A successful case checks only the request count and the waiting time above.
    if (c.kind == ok) {
      EXPECT_TRUE(reply) << c.what << ": " << (reply ? "" : reply.error().describe());
      continue;
    }
    ASSERT_FALSE(reply) << c.what;
    EXPECT_EQ(reply.error().kind, c.kind) << c.what;
    if (c.kind == ApiError::Kind::Http) {
      EXPECT_EQ(reply.error().status, c.status) << c.what;
      EXPECT_EQ(reply.error().body, c.body) << c.what;
    }
  }
}

TEST_F(Messages, StopDuringBackOffIsSeenAtTheNextStep) {
  // The fallback answers every request with 503, so only the stop flag can end the call.
  svc.set_fallback("/v1/messages", Reply::make(503, "busy"));
  stop_after = 500ms;  // set after the fifth 100 ms step
  auto reply = send();
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().kind, ApiError::Kind::Stopped);
  // The first 2 s back-off never completes, because stop is seen after 500 ms.
  EXPECT_EQ(waited, 500ms);
  // A stop during back-off sends no second request.
  EXPECT_EQ(svc.requests().size(), 1u);
}

TEST_F(Messages, StopBeforeSendingSendsNothing) {
  // The flag is already set before the call.
  stop = true;
  auto reply = send();
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().kind, ApiError::Kind::Stopped);
  // The flag is checked before connecting: the service records nothing.
  EXPECT_TRUE(svc.requests().empty());
}

TEST_F(Messages, StopWhileTheStreamIsQuiet) {
  // After the first text delta the service stays silent for a minute.
  svc.enqueue("/v1/messages", Reply::sse({MSG_START, TEXT_START, TEXT_DELTA}).then_pause(60s));
  auto started = std::chrono::steady_clock::now();
  auto reply = claude::stream_messages("sk", request_body(), stop,
                                       [&](const claude::StreamEvent& e) {
                                         // The callback raises stop on the first text delta. The
                                         // client must notice it during the silent wait, not only
                                         // when the next byte arrives.
                                         if (std::holds_alternative<claude::TextDelta>(e)) stop = true;
                                       },
                                       config);
  ASSERT_FALSE(reply);
  // A stop mid-stream is reported as Stopped, not as a Transport or Stream failure.
  EXPECT_EQ(reply.error().kind, ApiError::Kind::Stopped);
  // Well before the service's next byte: the flag is tested while waiting for data.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
}

}  // namespace
