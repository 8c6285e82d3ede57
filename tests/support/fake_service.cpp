/*
 * Serves scripted HTTP replies from libmicrohttpd on a loopback port, one thread per connection.
 * For each request, note_target creates the per-connection record and fills in the query.
 * on_request then fills in method, path, headers and body over several calls and asks Impl::choose
 * for a reply. Impl::choose logs the request and picks from the path's queue, its fallback, the
 * handler or a 404. Streamed replies are fed by read_stream from a heap Stream that the library
 * frees through free_stream. on_done deletes the record. The mutex and condition variable in Impl
 * are shared by the callbacks and by the test thread's accessors. The destructor sets stopping to
 * cut every pause short.
 */
#include "support/fake_service.h"

#include "base/text.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <deque>

#include <microhttpd.h>
#include <nlohmann/json.hpp>

namespace qelt::test {
namespace {

// Installed as the external logger so the library's error messages produce no output.
void quiet_log(void*, const char*, va_list) {}

}  // namespace

// Returns the first matching header; a later duplicate is never seen.
std::string RecordedRequest::header(std::string_view name) const {
  for (const auto& [n, v] : headers)
    if (text::ascii_iequal(n, name)) return v;
  return {};
}

bool RecordedRequest::has_header(std::string_view name) const {
  for (const auto& [n, v] : headers)
    if (text::ascii_iequal(n, name)) return true;
  return false;
}

Reply Reply::make(unsigned status, std::string body, std::string content_type) {
  Reply r;
  r.status = status;
  r.body = std::move(body);
  if (!content_type.empty()) r.headers.emplace_back("Content-Type", std::move(content_type));
  return r;
}

// Parsing without exceptions turns invalid JSON into a discarded value, so the event line is left
// out and the data line still carries the text. {"type":"ping"} gives "event: ping\ndata:
// {\"type\":\"ping\"}\n\n".
std::string sse_event(std::string_view json) {
  std::string type;
  auto v = nlohmann::json::parse(json, nullptr, false);
  if (v.is_object() && v.contains("type") && v["type"].is_string()) type = v["type"].get<std::string>();
  std::string out;
  if (!type.empty()) out += "event: " + type + "\n";
  out += "data: ";
  out += json;
  out += "\n\n";
  return out;
}

Reply Reply::sse(const std::vector<std::string>& events, std::chrono::milliseconds gap) {
  std::vector<std::string> pieces;
  for (const auto& e : events) pieces.push_back(sse_event(e));
  return raw_stream(std::move(pieces), gap);
}

// The first piece is sent at once and each later piece waits `gap`. Three pieces with a 20 ms gap
// get pauses of 0, 20 and 20 ms.
Reply Reply::raw_stream(std::vector<std::string> pieces, std::chrono::milliseconds gap) {
  Reply r;
  r.status = 200;
  r.headers.emplace_back("Content-Type", "text/event-stream");
  bool first = true;
  for (auto& p : pieces) {
    r.parts.push_back(Part{std::move(p), first ? std::chrono::milliseconds{0} : gap});
    first = false;
  }
  return r;
}

Reply Reply::dropped() {
  Reply r;
  r.drop = true;
  return r;
}

Reply& Reply::with_header(std::string name, std::string value) {
  headers.emplace_back(std::move(name), std::move(value));
  return *this;
}

Reply& Reply::then_pause(std::chrono::milliseconds pause) {
  // An empty part only waits.
  parts.push_back(Part{std::string(), pause});
  return *this;
}

Reply& Reply::then_cut() {
  cut = true;
  return *this;
}

struct FakeService::Impl {
  MHD_Daemon* daemon = nullptr;
  mutable std::mutex mutex;
  mutable std::condition_variable changed;  // a request was recorded, or the service stops
  bool stopping = false;
  std::vector<RecordedRequest> log;
  std::map<std::string, std::deque<Reply>> queues;
  std::map<std::string, Reply> fallbacks;
  std::function<Reply(const RecordedRequest&)> handler;

  // Waits up to `d`; false when the service is stopping.
  bool pause(std::chrono::milliseconds d) {
    std::unique_lock lock(mutex);
    // wait_for with a predicate returns true when stopping became set, so the result is negated: a
    // full wait returns true and a shutdown returns false.
    return !changed.wait_for(lock, d, [&] { return stopping; });
  }

  // The request is logged and waiters are notified before any reply is chosen, so a paused or
  // dropped reply is still recorded.
  Reply choose(const RecordedRequest& req) {
    std::function<Reply(const RecordedRequest&)> h;
    {
      std::lock_guard lock(mutex);
      log.push_back(req);
      changed.notify_all();
      if (auto q = queues.find(req.path); q != queues.end() && !q->second.empty()) {
        Reply r = std::move(q->second.front());
        q->second.pop_front();
        return r;
      }
      // The fallback is returned as a copy and stays in the map, so it can answer any number of
      // times.
      if (auto f = fallbacks.find(req.path); f != fallbacks.end()) return f->second;
      // The handler is copied under the lock and called after releasing it. It can then call
      // requests() or enqueue() without deadlocking on the non-recursive mutex.
      h = handler;
    }
    if (h) return h(req);
    return Reply::make(404, "", "");
  }
};

namespace {

struct Connection {
  RecordedRequest req;
  bool started = false;
};

// The state of one streamed body.
struct Stream {
  FakeService::Impl* impl;
  Reply reply;
  std::size_t part = 0;
  std::size_t offset = 0;
  // Lets a part bigger than the buffer `max` go out over several calls with a single pause before
  // its first bytes.
  bool paused = false;  // the current part's pause is over
};

// Returns at most one part's bytes per call. Parts {"ab",0}, {"",50ms}, {"cd",0} give "ab", then
// after 50 ms "cd", then end of stream. An empty part only waits and is skipped. A shutdown during
// a pause ends the body with an error.
ssize_t read_stream(void* cls, std::uint64_t, char* buf, std::size_t max) {
  auto* s = static_cast<Stream*>(cls);
  while (s->part < s->reply.parts.size()) {
    Reply::Part& p = s->reply.parts[s->part];
    if (!s->paused) {
      if (p.pause.count() > 0 && !s->impl->pause(p.pause)) return MHD_CONTENT_READER_END_WITH_ERROR;
      s->paused = true;
    }
    if (s->offset < p.bytes.size()) {
      std::size_t n = std::min(max, p.bytes.size() - s->offset);
      std::memcpy(buf, p.bytes.data() + s->offset, n);
      s->offset += n;
      if (s->offset == p.bytes.size()) {
        ++s->part;
        s->offset = 0;
        s->paused = false;
      }
      return static_cast<ssize_t>(n);
    }
    ++s->part;
    s->offset = 0;
    s->paused = false;
  }
  // A cut reply ends with an error instead of a normal end of stream, so the client sees the body
  // stop partway.
  return s->reply.cut ? MHD_CONTENT_READER_END_WITH_ERROR : MHD_CONTENT_READER_END_OF_STREAM;
}

void free_stream(void* cls) { delete static_cast<Stream*>(cls); }

MHD_Result collect_header(void* cls, MHD_ValueKind, const char* key, const char* value) {
  static_cast<HeaderList*>(cls)->emplace_back(key ? key : "", value ? value : "");
  return MHD_YES;
}

// Sees the request target as sent, before the handler (whose url lacks the query); the
// connection record it returns becomes the handler's state.
void* note_target(void*, const char* uri, MHD_Connection*) {
  // The record returned here is what on_request later receives in *state.
  auto* conn = new Connection;
  std::string_view target = uri ? uri : "";
  if (auto q = target.find('?'); q != std::string_view::npos) conn->req.query = std::string(target.substr(q + 1));
  return conn;
}

// The library calls this at least three times per request: once with the headers, once for each
// uploaded body chunk (consumed by setting *size to 0), and once with *size 0 when the request is
// complete. Only that last call chooses and queues a reply.
MHD_Result on_request(void* cls, MHD_Connection* c, const char* url, const char* method, const char*,
                      const char* data, std::size_t* size, void** state) {
  auto* impl = static_cast<FakeService::Impl*>(cls);
  auto* conn = static_cast<Connection*>(*state);
  // Covers the case where no record was created by note_target; the query then stays empty.
  if (!conn) {
    conn = new Connection;
    *state = conn;
  }
  if (!conn->started) {
    conn->started = true;
    conn->req.method = method;
    conn->req.path = url;
    MHD_get_connection_values(c, MHD_HEADER_KIND, &collect_header, &conn->req.headers);
    *state = conn;
    return MHD_YES;
  }
  if (*size) {
    conn->req.body.append(data, *size);
    *size = 0;
    return MHD_YES;
  }
  Reply reply = impl->choose(conn->req);
  // Returning MHD_NO without queuing a response closes the connection unanswered.
  if (reply.drop) return MHD_NO;

  MHD_Response* r;
  if (reply.parts.empty() && !reply.cut) {
    // MUST_COPY makes the library copy the body, because `reply` is destroyed when this function
    // returns.
    r = MHD_create_response_from_buffer(reply.body.size(), reply.body.data(), MHD_RESPMEM_MUST_COPY);
  } else {
    auto* s = new Stream{impl, std::move(reply)};
    // With an unknown size the body goes out in chunked encoding; the Stream is owned by the
    // response and freed through free_stream.
    r = MHD_create_response_from_callback(MHD_SIZE_UNKNOWN, 1024, &read_stream, s, &free_stream);
    for (const auto& [n, v] : s->reply.headers) MHD_add_response_header(r, n.c_str(), v.c_str());
    MHD_Result ret = MHD_queue_response(c, s->reply.status, r);
    MHD_destroy_response(r);
    return ret;
  }
  for (const auto& [n, v] : reply.headers) MHD_add_response_header(r, n.c_str(), v.c_str());
  MHD_Result ret = MHD_queue_response(c, reply.status, r);
  MHD_destroy_response(r);
  return ret;
}

// Runs once per finished request, including dropped ones, and frees the record created in
// note_target or on_request.
void on_done(void*, MHD_Connection*, void** state, MHD_RequestTerminationCode) {
  delete static_cast<Connection*>(*state);
  *state = nullptr;
}

}  // namespace

FakeService::FakeService() : impl_(std::make_unique<Impl>()) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  // Port 0 lets the kernel pick the port, which is read back below with MHD_DAEMON_INFO_BIND_PORT.
  addr.sin_port = 0;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  impl_->daemon = MHD_start_daemon(
      MHD_USE_THREAD_PER_CONNECTION | MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_ERROR_LOG, 0, nullptr, nullptr,
      &on_request, impl_.get(), MHD_OPTION_EXTERNAL_LOGGER, &quiet_log, nullptr, MHD_OPTION_SOCK_ADDR,
      reinterpret_cast<sockaddr*>(&addr), MHD_OPTION_NOTIFY_COMPLETED, &on_done, nullptr,
      MHD_OPTION_CONNECTION_TIMEOUT, 30u, MHD_OPTION_URI_LOG_CALLBACK, &note_target, nullptr, MHD_OPTION_END);
  // A service that cannot start aborts the test binary instead of leaving port_ unset.
  if (!impl_->daemon) std::abort();
  port_ = MHD_get_daemon_info(impl_->daemon, MHD_DAEMON_INFO_BIND_PORT)->port;
}

FakeService::~FakeService() {
  {
    std::lock_guard lock(impl_->mutex);
    // stopping is set under the lock so every pause and every waiter checks it before the notify
    // that follows.
    impl_->stopping = true;
  }
  impl_->changed.notify_all();
  // MHD_stop_daemon is called only after the pauses have been woken, so streams waiting in a pause
  // are not left sleeping.
  MHD_stop_daemon(impl_->daemon);
}

std::string FakeService::base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

void FakeService::enqueue(const std::string& path, Reply reply) {
  std::lock_guard lock(impl_->mutex);
  impl_->queues[path].push_back(std::move(reply));
}

void FakeService::set_fallback(const std::string& path, Reply reply) {
  std::lock_guard lock(impl_->mutex);
  impl_->fallbacks[path] = std::move(reply);
}

void FakeService::set_handler(std::function<Reply(const RecordedRequest&)> handler) {
  std::lock_guard lock(impl_->mutex);
  impl_->handler = std::move(handler);
}

std::vector<RecordedRequest> FakeService::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->log;
}

std::vector<RecordedRequest> FakeService::requests_to(std::string_view path) const {
  std::lock_guard lock(impl_->mutex);
  std::vector<RecordedRequest> out;
  for (const auto& r : impl_->log)
    if (r.path == path) out.push_back(r);
  return out;
}

bool FakeService::wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const {
  // The predicate is also true when the service is stopping, so the count is checked again: a stop
  // with too few requests returns false.
  std::unique_lock lock(impl_->mutex);
  return impl_->changed.wait_for(lock, timeout, [&] { return impl_->log.size() >= count || impl_->stopping; }) &&
         impl_->log.size() >= count;
}

}  // namespace qelt::test
