// The local control and webhook server on 127.0.0.1: /health, the control commands /show and
// /quit of a second start and the installer, and webhook deliveries to /hooks/<id>, which
// deliver_webhook judges and turns into wake requests.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "base/control.h"
#include "base/json.h"

namespace qelt::autonomy {

// The origin of every delivery that reaches the local server.
inline constexpr std::string_view LOCAL_ORIGIN = "from this computer";

// The answer to one delivery: a status code and a JSON object.
struct WebhookReply {
  std::uint16_t status = 0;
  json::Value body;
};

// Handles one delivery, from the local server or the relay: finds the hook, checks its token in
// constant time (an empty stored token never passes), counts a setup ping (200) or a delivery,
// which queues a wake with the hook's prompt and what arrived (202). 404 for no such hook and
// 401 for a bad token record nothing. Never fails otherwise.
WebhookReply deliver_webhook(std::string_view hook_id, std::string_view token, std::string_view method,
                             std::string_view origin, std::string_view body, std::string_view event);

// One reply of the server: its status, its compact JSON body and its only content type.
struct HttpReply {
  std::uint16_t status = 0;
  std::string body;
  std::string content_type = "application/json";
};

HttpReply json_response(std::uint16_t status, const json::Value& body);

struct ServerOptions {
  std::uint16_t port = control::PORT;  // 0 picks a free port
  // A connection that sends nothing for this long is dropped.
  std::chrono::seconds idle_timeout{10};
  unsigned connection_limit = 64;
};

// The running server; stops when destroyed. Requests are handled one at a time on the server's
// own thread.
class LocalServer {
 public:
  // Binds 127.0.0.1 at the port and starts serving; the error is the reason it could not listen.
  static std::expected<std::unique_ptr<LocalServer>, std::string> start(const ServerOptions& options);
  ~LocalServer();
  LocalServer(const LocalServer&) = delete;
  LocalServer& operator=(const LocalServer&) = delete;

  std::uint16_t port() const;

  struct Impl;

 private:
  explicit LocalServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The server thread's body at `port`: serves for the life of the process; when it cannot listen
// it logs an Event ("the webhook server", "couldn't listen on port ...") and returns.
void serve_http_on(std::uint16_t port);

// The server thread's body on the control port.
void serve_http();

}  // namespace qelt::autonomy
