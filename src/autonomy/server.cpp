#include "autonomy/server.h"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <microhttpd.h>

#include "autonomy/stop.h"
#include "agent/app_cells.h"
#include "autonomy/autonomy.h"
#include "autonomy/relay.h"
#include "autonomy/wake.h"
#include "base/text.h"
#include "state/clock.h"

#include <fmt/format.h>

namespace qelt::autonomy {
namespace {

// Bytes of a request body kept; the rest is read and dropped.
constexpr std::size_t BODY_KEEP = 65'536;
// Characters of a delivery's body that reach the agent.
constexpr std::size_t WAKE_BODY_CHARS = 20'000;

// Equal length and every byte equal, compared over the whole length whatever differs first.
bool same_token(std::string_view given, std::string_view stored) {
  if (stored.empty() || given.size() != stored.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < stored.size(); ++i)
    diff |= static_cast<unsigned char>(given[i]) ^ static_cast<unsigned char>(stored[i]);
  return diff == 0;
}

// A service's setup ping: the event named ping, or without an event a body naming both quoted
// keys of the well-known ping.
bool is_ping(std::string_view event, std::string_view body) {
  if (!event.empty()) return text::ascii_iequal(event, "ping");
  return body.find("\"zen\"") != std::string_view::npos && body.find("\"hook_id\"") != std::string_view::npos;
}

json::Value object(std::initializer_list<std::pair<const char*, json::Value>> members) {
  json::Value v = json::Value::object();
  for (const auto& [k, m] : members) v[k] = m;
  return v;
}

json::Value error_body(std::string_view text) { return object({{"error", std::string(text)}}); }

// Adds one to a counter of the live hook (when it is still there) and stamps its last delivery.
void count(std::string_view hook_id, std::uint32_t Hook::*counter) {
  const std::uint64_t now = clock::read_now_ms();
  with_store([&](Store& s) {
    for (Hook& h : s.hooks)
      if (h.id == hook_id) {
        h.*counter += 1;
        h.last_delivery = now;
        return;
      }
  });
}

}  // namespace

WebhookReply deliver_webhook(std::string_view hook_id, std::string_view token, std::string_view method,
                             std::string_view origin, std::string_view body, std::string_view event) {
  // A copy of the hook through the read-only view: a refused request writes nothing.
  std::optional<Hook> hook = STORE.read([&](const Store& s) -> std::optional<Hook> {
    for (const Hook& h : s.hooks)
      if (h.id == hook_id) return h;
    return std::nullopt;
  });
  if (!hook) return {404, error_body("no such hook")};
  if (!same_token(token, hook->token)) return {401, error_body("bad token")};

  const std::string source = fmt::format("the webhook \"{}\"", hook->name);
  if (is_ping(event, body)) {
    count(hook_id, &Hook::pings);
    log_event(source, "setup ping: connected", false);
    return {200, object({{"ok", true}, {"ping", true}})};
  }

  count(hook_id, &Hook::deliveries);
  std::string shown(text::take_chars(body, WAKE_BODY_CHARS));
  if (shown.empty()) shown = "(empty body)";
  // The method is the sender's own text (a local client may send any bytes as one): the wake
  // text must stay valid UTF-8.
  queue_wake(source,
             fmt::format("{}\n\nWhat arrived ({}, {}):\n{}", hook->prompt, text::decode_lossy(method), origin, shown),
             hook->thread,
             fmt::format("{} bytes{}", body.size(), origin == RELAY_ORIGIN ? ", via the relay" : ""));
  return {202, object({{"ok", true}, {"queued", true}})};
}

HttpReply json_response(std::uint16_t status, const json::Value& body) {
  auto text = json::write_compact(body);
  return {status, text ? std::move(*text) : std::string("{}")};
}

namespace {

// What the server keeps of one request while it arrives.
struct Pending {
  std::string target;       // as sent, query included
  bool head_seen = false;   // the handler has been called once (headers are in)
  std::string body;         // the first BODY_KEEP bytes
  std::string_view command; // "/show" or "/quit" once accepted, acted on when the request ends
};

// The message of the embedded server, collected while it starts (for the listen-failure text).
struct StartLog {
  std::mutex mutex;
  bool collecting = true;
  std::string text;
};

void on_log(void* cls, const char* format, va_list ap) {
  auto* log = static_cast<StartLog*>(cls);
  char buf[512];
  std::vsnprintf(buf, sizeof buf, format, ap);
  std::lock_guard guard(log->mutex);
  if (!log->collecting) return;
  if (!log->text.empty()) log->text += "; ";
  log->text += text::trim(buf);
}

void* on_uri(void*, const char* uri, MHD_Connection*) {
  auto* p = new Pending;
  if (uri) p->target = uri;
  return p;
}

std::optional<std::string> header(MHD_Connection* c, const char* name) {
  const char* v = MHD_lookup_connection_value(c, MHD_HEADER_KIND, name);
  if (!v) return std::nullopt;
  return std::string(v);
}

// The token: the x-qelt-token header (even empty), else the first query piece "token=...".
std::string find_token(MHD_Connection* c, std::string_view query) {
  if (auto h = header(c, "x-qelt-token")) return *h;
  while (true) {
    const std::size_t amp = query.find('&');
    const std::string_view piece = query.substr(0, amp);
    if (piece.starts_with("token=")) return std::string(piece.substr(6));
    if (amp == std::string_view::npos) return {};
    query.remove_prefix(amp + 1);
  }
}

// A request a web page could have made: it names an origin, or a host other than this
// computer's loopback names (a page whose name was rebound to 127.0.0.1).
bool from_a_page(MHD_Connection* c, std::uint16_t port) {
  if (header(c, "origin")) return true;
  auto host = header(c, "host");
  if (!host) return false;
  const std::string with_port = fmt::format(":{}", port);
  std::string_view h = *host;
  if (h.ends_with(with_port)) h.remove_suffix(with_port.size());
  return !(h == "127.0.0.1" || text::ascii_iequal(h, "localhost") || h == "[::1]");
}

struct Server {
  // Set again once a free port has been bound, while the polling thread may already read it.
  std::atomic<std::uint16_t> port{0};
};

HttpReply route(MHD_Connection* c, const char* method, Pending& p, std::uint16_t port) {
  const std::size_t q = p.target.find('?');
  const std::string_view target = p.target;
  const std::string_view path = target.substr(0, q);
  const std::string_view query = q == std::string::npos ? std::string_view() : target.substr(q + 1);
  const std::string token = find_token(c, query);
  if (!text::is_valid_utf8(p.body)) p.body.clear();

  if (path == "/health") {
    if (from_a_page(c, port)) return json_response(403, error_body("not allowed"));
    return json_response(200, object({{"ok", true}, {"app", "QELT Desktop"}}));
  }
  if (path.starts_with("/hooks/")) {
    const std::string event = header(c, "x-github-event").value_or("");
    WebhookReply r = deliver_webhook(path.substr(7), token, method, LOCAL_ORIGIN, p.body, event);
    return json_response(r.status, r.body);
  }
  if (path == control::SHOW || path == control::QUIT) {
    if (std::strcmp(method, "POST") != 0 || !header(c, "x-qelt-control") || from_a_page(c, port))
      return json_response(403, error_body("not allowed"));
    p.command = path == control::SHOW ? control::SHOW : control::QUIT;
    return json_response(200, object({{"ok", true}}));
  }
  return json_response(404, error_body("unknown path"));
}

// Called once when the head is in, once per body piece, and once at the end of the body, when
// the request is routed. A client that leaves before its body ends is never routed: the request
// does not complete and nobody is left to answer.
MHD_Result on_request(void* cls, MHD_Connection* c, const char*, const char* method, const char*,
                      const char* data, size_t* size, void** state) {
  auto* p = static_cast<Pending*>(*state);
  if (!p) *state = p = new Pending;  // no target was logged: it counts as empty
  if (!p->head_seen) {
    p->head_seen = true;
    return MHD_YES;
  }
  if (*size) {
    if (p->body.size() < BODY_KEEP) p->body.append(data, std::min(*size, BODY_KEEP - p->body.size()));
    *size = 0;
    return MHD_YES;
  }
  const HttpReply reply = [&] {
    AtWork at_work;
    return route(c, method, *p, static_cast<Server*>(cls)->port.load());
  }();
  MHD_Response* r =
      MHD_create_response_from_buffer(reply.body.size(), const_cast<char*>(reply.body.data()), MHD_RESPMEM_MUST_COPY);
  if (!r) return MHD_NO;
  MHD_add_response_header(r, MHD_HTTP_HEADER_CONTENT_TYPE, reply.content_type.c_str());
  const MHD_Result ret = MHD_queue_response(c, reply.status, r);
  MHD_destroy_response(r);
  return ret;
}

// The request is over (answered, or the client left): an accepted command takes effect now.
void on_completed(void*, MHD_Connection*, void** state, MHD_RequestTerminationCode) {
  auto* p = static_cast<Pending*>(*state);
  *state = nullptr;
  if (!p) return;
  if (p->command == control::SHOW) {
    app::show_main_window();
  } else if (p->command == control::QUIT) {
    app::QUITTING.store(true);
    agent::close_main_window();
  }
  delete p;
}

}  // namespace

struct LocalServer::Impl {
  StartLog log;
  Server server;
  MHD_Daemon* daemon = nullptr;
};

LocalServer::LocalServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

LocalServer::~LocalServer() {
  if (impl_->daemon) MHD_stop_daemon(impl_->daemon);
}

std::uint16_t LocalServer::port() const { return impl_->server.port.load(); }

std::expected<std::unique_ptr<LocalServer>, std::string> LocalServer::start(const ServerOptions& options) {
  auto impl = std::make_unique<Impl>();
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(options.port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  impl->server.port.store(options.port);
  // One polling thread: requests are handled one at a time, in the order they complete.
  impl->daemon = MHD_start_daemon(
      MHD_USE_POLL_INTERNAL_THREAD | MHD_USE_ERROR_LOG, options.port, nullptr, nullptr, &on_request, &impl->server,
      MHD_OPTION_EXTERNAL_LOGGER, &on_log, &impl->log,  // first, so that start-up failures reach it
      MHD_OPTION_SOCK_ADDR, reinterpret_cast<sockaddr*>(&addr),
      MHD_OPTION_URI_LOG_CALLBACK, &on_uri, nullptr,
      MHD_OPTION_NOTIFY_COMPLETED, &on_completed, nullptr,
      MHD_OPTION_CONNECTION_TIMEOUT, static_cast<unsigned>(options.idle_timeout.count()),
      MHD_OPTION_CONNECTION_LIMIT, options.connection_limit,
      MHD_OPTION_END);
  std::string why;
  {
    std::lock_guard guard(impl->log.mutex);
    impl->log.collecting = false;
    why = std::move(impl->log.text);
  }
  if (!impl->daemon) return std::unexpected(why.empty() ? std::string("the server did not start") : why);
  if (const MHD_DaemonInfo* info = MHD_get_daemon_info(impl->daemon, MHD_DAEMON_INFO_BIND_PORT))
    impl->server.port.store(info->port);
  return std::unique_ptr<LocalServer>(new LocalServer(std::move(impl)));
}

void serve_http_on(std::uint16_t port) {
  AtWork at_work;
  ServerOptions options;
  options.port = port;
  auto server = LocalServer::start(options);
  if (!server) {
    log_event("the webhook server", fmt::format("couldn't listen on port {}: {}", port, server.error()), false);
    return;
  }
  // The server runs on its own thread for the life of the process.
  (void)server->release();
  for (;;) pause_work(std::chrono::hours(24));
}

void serve_http() { serve_http_on(control::port()); }

}  // namespace qelt::autonomy
