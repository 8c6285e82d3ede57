// The WebSocket side of the DevTools session. This is the one file that includes the
// WebSocket library, which is slow to compile.
//
// Synchronous WebSocket reads cannot be given a time-out, and a cancelled read leaves the stream
// unusable. So the session keeps one asynchronous read pending, runs the I/O loop in slices of
// at most one read slice, and looks at the stop flag and the deadline between slices. The
// pending read survives slices and calls and is never cancelled, so a command that timed out
// leaves the session usable.
#include "design/devtools.h"

#include <fmt/format.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <optional>

namespace qelt::design {

namespace beast = boost::beast;
namespace net = boost::asio;
namespace websocket = beast::websocket;
using RealClock = std::chrono::steady_clock;
using std::chrono::milliseconds;

namespace {

// Bounds for steps that have no time-out of their own: opening the connection with its
// handshake, and handing one command to the connection.
constexpr auto ATTACH_LIMIT = std::chrono::seconds(10);
constexpr auto SEND_LIMIT = std::chrono::seconds(10);
// Screenshots of long pages are large; the library's default limit is 16 MiB.
constexpr std::size_t MESSAGE_MAX = 64u << 20;

}  // namespace

struct DevToolsSession::Socket {
  net::io_context ioc;
  websocket::stream<beast::tcp_stream> ws{ioc};
  beast::flat_buffer buffer;
  bool reading = false;                      // a read is pending
  bool arrived = false;                      // the pending read has completed, not yet taken
  beast::error_code read_error;              // its outcome
  std::optional<beast::error_code> written;  // the outcome of the last write, once done
  std::string outgoing;                      // the message being written (kept alive while pending)
  std::string broken;                        // set once the connection failed; later reads fail with it

  // Runs the I/O loop until `done()` or the real deadline.
  template <class Done>
  void run_until(Done done, RealClock::time_point deadline) {
    while (!done() && RealClock::now() < deadline) {
      if (ioc.stopped()) ioc.restart();
      ioc.run_one_until(deadline);
    }
  }

  void start_read() {
    reading = true;
    ws.async_read(buffer, [this](beast::error_code ec, std::size_t) {
      reading = false;
      arrived = true;
      read_error = ec;
    });
  }

  ~Socket() {
    beast::error_code ec;
    auto& sock = beast::get_lowest_layer(ws).socket();
    sock.shutdown(net::ip::tcp::socket::shutdown_both, ec);
    sock.close(ec);
    // Let the aborted read finish before its buffer goes away.
    run_until([this] { return !reading && (outgoing.empty() || written.has_value()); },
              RealClock::now() + milliseconds(200));
  }
};

std::expected<std::unique_ptr<DevToolsSession>, std::string> DevToolsSession::connect(std::uint16_t port,
                                                                                      std::string_view ws_url,
                                                                                      const Waits& waits) {
  auto socket = std::make_unique<Socket>();
  Socket& s = *socket;
  auto& tcp = beast::get_lowest_layer(s.ws);
  const auto deadline = RealClock::now() + ATTACH_LIMIT;

  std::optional<beast::error_code> connected;
  tcp.expires_after(ATTACH_LIMIT);
  tcp.async_connect(net::ip::tcp::endpoint(net::ip::address_v4::loopback(), port),
                    [&connected](beast::error_code ec) { connected = ec; });
  s.run_until([&] { return connected.has_value(); }, deadline + milliseconds(500));
  if (!connected) return std::unexpected(std::string("Connection timed out"));
  if (*connected) return std::unexpected(connected->message());

  constexpr std::string_view scheme = "ws://";
  std::string target = "/";
  if (ws_url.starts_with(scheme)) {
    std::string_view rest = ws_url.substr(scheme.size());
    if (auto slash = rest.find('/'); slash != std::string_view::npos) target = std::string(rest.substr(slash));
  } else {
    return std::unexpected(fmt::format("Couldn't attach to the browser: {} is not a WebSocket address", ws_url));
  }

  s.ws.read_message_max(MESSAGE_MAX);
  std::optional<beast::error_code> shaken;
  // The host is always the loopback address we connected to; the library sends no Origin.
  s.ws.async_handshake(fmt::format("127.0.0.1:{}", port), target,
                       [&shaken](beast::error_code ec) { shaken = ec; });
  s.run_until([&] { return shaken.has_value(); }, deadline + milliseconds(500));
  if (!shaken) return std::unexpected(std::string("Couldn't attach to the browser: the handshake timed out"));
  if (*shaken) return std::unexpected(fmt::format("Couldn't attach to the browser: {}", shaken->message()));
  tcp.expires_never();
  return std::unique_ptr<DevToolsSession>(new DevToolsSession(std::move(socket), waits));
}

DevToolsSession::DevToolsSession(std::unique_ptr<Socket> socket, const Waits& waits)
    : socket_(std::move(socket)), waits_(waits) {}

DevToolsSession::~DevToolsSession() = default;

std::expected<void, std::string> DevToolsSession::send(const std::string& text) {
  Socket& s = *socket_;
  if (!s.broken.empty()) return std::unexpected(s.broken);
  s.outgoing = text;
  s.written.reset();
  s.ws.text(true);
  s.ws.async_write(net::buffer(s.outgoing), [&s](beast::error_code ec, std::size_t) { s.written = ec; });
  s.run_until([&s] { return s.written.has_value(); }, RealClock::now() + SEND_LIMIT);
  if (!s.written) {
    s.broken = "the message could not be sent in time";
    return std::unexpected(s.broken);
  }
  s.outgoing.clear();
  if (*s.written) {
    s.broken = s.written->message();
    return std::unexpected(s.broken);
  }
  return {};
}

DevToolsSession::Read DevToolsSession::read_message(std::string& text) {
  Socket& s = *socket_;
  if (!s.broken.empty()) {
    text = s.broken;
    return Read::failed;
  }
  if (!s.reading && !s.arrived) s.start_read();
  if (!s.arrived) s.run_until([&s] { return s.arrived; }, RealClock::now() + waits_.read_slice);
  if (!s.arrived) return Read::nothing;
  s.arrived = false;
  if (s.read_error) {
    s.broken = s.read_error.message();
    text = s.broken;
    return Read::failed;
  }
  text = s.ws.got_text() ? beast::buffers_to_string(s.buffer.data()) : std::string();
  s.buffer.consume(s.buffer.size());
  return Read::message;
}

}  // namespace qelt::design
