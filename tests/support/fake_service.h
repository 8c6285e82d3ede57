// A scriptable HTTP/1.1 service on 127.0.0.1 for tests. It stands in for the Messages API,
// the account service and the relay: it records every request it receives and answers each
// from a script of replies (status, headers, body, or a body sent piece by piece with pauses
// and an optional cut of the connection).
//
//   qelt::test::FakeService svc;
//   svc.enqueue("/v1/messages", Reply::make(500, "{\"error\":{\"message\":\"busy\"}}"));
//   svc.enqueue("/v1/messages", Reply::sse({R"({"type":"message_start","message":{"usage":{}}})"}));
//   ... call the code under test with svc.base_url() ...
//   EXPECT_EQ(svc.requests().size(), 2u);
//
// Replies for a path are served in the order they were queued; when a path's queue is empty,
// its fallback (set_fallback) answers, else the handler (set_handler), else 404 with an empty
// body. Each connection is served on a thread of its own, so a paused reply does not hold up
// other requests. Destroying the service cuts short every pause and stops the server.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qelt::test {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// One request as the service received it.
struct RecordedRequest {
  std::string method;
  std::string path;     // the target without its query
  std::string query;    // what followed the first "?" of the target, as sent; empty when none
  HeaderList headers;   // in the order received, names as sent
  std::string body;

  // The first value of a header (ASCII case ignored); empty when absent.
  std::string header(std::string_view name) const;
  bool has_header(std::string_view name) const;
};

// One scripted answer.
struct Reply {
  // A piece of a streamed body, sent after waiting `pause`.
  struct Part {
    std::string bytes;
    std::chrono::milliseconds pause{0};
  };

  unsigned status = 200;
  HeaderList headers;
  // The body sent whole with its length, used when `parts` is empty.
  std::string body;
  // When not empty, the body is sent piece by piece with chunked transfer encoding.
  std::vector<Part> parts;
  // After the parts, the connection is closed without ending the body (a mid-stream cut).
  bool cut = false;
  // Close the connection without answering at all (a transport failure for the client).
  bool drop = false;

  // A whole body with the given status and, when not empty, content type.
  static Reply make(unsigned status, std::string body = {}, std::string content_type = "application/json");
  static Reply json(std::string body) { return make(200, std::move(body)); }
  // A 200 "text/event-stream" answer with one event per element: "event: <type>\ndata: <json>\n\n",
  // the type read from the JSON's "type"; each event is its own part, `gap` apart.
  static Reply sse(const std::vector<std::string>& events, std::chrono::milliseconds gap = std::chrono::milliseconds{0});
  // A 200 "text/event-stream" answer whose body is sent as the given raw pieces, `gap` apart.
  static Reply raw_stream(std::vector<std::string> pieces, std::chrono::milliseconds gap = std::chrono::milliseconds{0});
  static Reply dropped();

  Reply& with_header(std::string name, std::string value);
  // Adds a pause before the next part (or before the cut when no part follows).
  Reply& then_pause(std::chrono::milliseconds pause);
  Reply& then_cut();
};

// Builds the SSE text of one event ("event: <type>\ndata: <json>\n\n").
std::string sse_event(std::string_view json);

class FakeService {
 public:
  FakeService();
  ~FakeService();
  FakeService(const FakeService&) = delete;
  FakeService& operator=(const FakeService&) = delete;

  // "http://127.0.0.1:<port>", without a final slash.
  std::string base_url() const;
  std::uint16_t port() const { return port_; }

  // Queues a reply for requests to `path` (exact match, query ignored).
  void enqueue(const std::string& path, Reply reply);
  // The reply for `path` when its queue is empty (answered any number of times).
  void set_fallback(const std::string& path, Reply reply);
  // Answers every request that no queue or fallback answers. Runs on the service's threads.
  void set_handler(std::function<Reply(const RecordedRequest&)> handler);

  // Every request received so far, in arrival order (a request is recorded once its body is in).
  std::vector<RecordedRequest> requests() const;
  // The requests to one path.
  std::vector<RecordedRequest> requests_to(std::string_view path) const;
  // Waits until at least `count` requests have been recorded; false on time-out.
  bool wait_for_requests(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds{10}) const;

  // Internal: used by the server callbacks.
  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
  std::uint16_t port_ = 0;
};

}  // namespace qelt::test
