/*
 * Serves HTTP and WebSocket clients on a loopback port, with one thread per connection. The
 * constructor binds and starts accept_loop. That loop polls the listening socket, turns each
 * accepted socket into a raw descriptor recorded in open_fds, and starts serve on it. serve
 * answers a plain HTTP request with the target list or 404, or upgrades to WebSocket. On a
 * WebSocket it records each message, asks the current script for replies and sends them after
 * their pauses. Impl's mutex guards the script, the target list, the received messages, open_fds
 * and the servers vector.
 */
#include "support/ws_peer.h"

#include <poll.h>
#include <sys/socket.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <set>

namespace qelt::test {

namespace beast = boost::beast;
namespace net = boost::asio;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;

struct WsPeer::Impl {
  net::io_context ioc;
  tcp::acceptor acceptor{ioc};
  std::thread accepter;
  std::vector<std::thread> servers;
  // Read by every thread and set only by the destructor.
  std::atomic<bool> stopping{false};
  mutable std::mutex mu;
  Script script;
  unsigned list_status = 200;
  std::string list_body;
  bool list_set = false;
  std::vector<std::string> received;
  std::set<int> open_fds;  // connections being served, cut at destruction
};

WsPeer::WsPeer() : impl_(std::make_unique<Impl>()) {
  // Port 0 lets the system pick a free port, which is read back after listen.
  tcp::endpoint at(net::ip::address_v4::loopback(), 0);
  impl_->acceptor.open(at.protocol());
  impl_->acceptor.set_option(net::socket_base::reuse_address(true));
  impl_->acceptor.bind(at);
  impl_->acceptor.listen();
  port_ = impl_->acceptor.local_endpoint().port();
  impl_->accepter = std::thread([this] { accept_loop(); });
}

WsPeer::~WsPeer() {
  // The accepter is joined first so no thread is added to servers while they are joined. Shutting
  // each open connection then wakes a read blocked in its serve.
  impl_->stopping = true;
  impl_->accepter.join();
  {
    std::lock_guard lock(impl_->mu);
    for (int fd : impl_->open_fds) ::shutdown(fd, SHUT_RDWR);
  }
  for (auto& t : impl_->servers) t.join();
}

std::string WsPeer::ws_url() const { return "ws://127.0.0.1:" + std::to_string(port_) + "/devtools/page/TESTPAGE"; }

void WsPeer::set_script(Script script) {
  std::lock_guard lock(impl_->mu);
  impl_->script = std::move(script);
}

void WsPeer::set_target_list(unsigned status, std::string body) {
  std::lock_guard lock(impl_->mu);
  impl_->list_status = status;
  impl_->list_body = std::move(body);
  impl_->list_set = true;
}

std::vector<std::string> WsPeer::received() const {
  std::lock_guard lock(impl_->mu);
  return impl_->received;
}

WsOut WsPeer::reply(const Json& id, const Json& result) {
  Json m = Json::object();
  m["id"] = id;
  m["result"] = result;
  // Like every builder here, the result keeps the WsOut defaults: text mode, no pause, no close.
  return {m.dump()};
}

WsOut WsPeer::reply_without_result(const Json& id) {
  Json m = Json::object();
  m["id"] = id;
  return {m.dump()};
}

WsOut WsPeer::error_reply(const Json& id, const Json& error) {
  Json m = Json::object();
  m["id"] = id;
  m["error"] = error;
  return {m.dump()};
}

WsOut WsPeer::event(const std::string& method) {
  Json m = Json::object();
  m["method"] = method;
  m["params"] = Json::object();
  return {m.dump()};
}

WsOut WsPeer::raw(std::string text) { return {std::move(text)}; }

// Ids count from T1, so {"page","worker"} gives T1 and T2, both with this peer's
// webSocketDebuggerUrl.
std::string WsPeer::target_list(const std::vector<std::string>& types) const {
  Json list = Json::array();
  int n = 0;
  for (const auto& type : types) {
    Json t = Json::object();
    t["id"] = "T" + std::to_string(++n);
    t["type"] = type;
    t["url"] = "about:blank";
    t["webSocketDebuggerUrl"] = ws_url();
    list.push_back(t);
  }
  return list.dump();
}

void WsPeer::accept_loop() {
  const int lfd = impl_->acceptor.native_handle();
  while (!impl_->stopping) {
    pollfd p{lfd, POLLIN, 0};
    // Polls in 20 ms steps so the stopping flag is checked often; a failed accept or release is
    // skipped and polling resumes.
    if (::poll(&p, 1, 20) <= 0) continue;
    beast::error_code ec;
    tcp::socket sock(impl_->ioc);
    impl_->acceptor.accept(sock, ec);
    if (ec) continue;
    // Taking the descriptor out of asio lets serve wrap it again and lets the destructor shut it
    // down by number.
    int fd = sock.release(ec);
    if (ec) continue;
    std::lock_guard lock(impl_->mu);
    impl_->open_fds.insert(fd);
    impl_->servers.emplace_back([this, fd] { serve(fd); });
  }
}

void WsPeer::serve(int fd) {
  tcp::socket sock(impl_->ioc, tcp::v4(), fd);
  // Called on every return path, so open_fds holds only connections still being served.
  auto forget = [&] {
    std::lock_guard lock(impl_->mu);
    impl_->open_fds.erase(fd);
  };
  beast::error_code ec;
  beast::flat_buffer buffer;
  http::request<http::string_body> req;
  http::read(sock, buffer, req, ec);
  if (ec) {
    forget();
    return;
  }
  if (!websocket::is_upgrade(req)) {
    http::response<http::string_body> res;
    res.version(11);
    res.keep_alive(false);
    if (req.target() == "/json/list") {
      ++list_requests_;
      std::lock_guard lock(impl_->mu);
      res.result(impl_->list_status);
      // The configured status applies only when set_target_list was called; otherwise the default
      // 200 goes with one page entry pointing at this peer.
      res.body() = impl_->list_set ? impl_->list_body : target_list({"page"});
      res.set(http::field::content_type, "application/json");
    } else {
      res.result(http::status::not_found);
    }
    res.prepare_payload();
    http::write(sock, res, ec);
    sock.shutdown(tcp::socket::shutdown_both, ec);
    forget();
    return;
  }
  if (req.find(http::field::origin) != req.end()) saw_origin_ = true;
  websocket::stream<tcp::socket> ws(std::move(sock));
  ws.read_message_max(64u << 20);
  ws.accept(req, ec);
  while (!ec && !impl_->stopping) {
    beast::flat_buffer in;
    ws.read(in, ec);
    if (ec) break;
    std::string text = beast::buffers_to_string(in.data());
    // The script is copied under the lock and called outside it, so set_script can run while
    // replies are being built.
    Script script;
    {
      std::lock_guard lock(impl_->mu);
      impl_->received.push_back(text);
      script = impl_->script;
    }
    // With exceptions off, text that is not JSON parses to a discarded value. The script still
    // receives it, and the default answer ignores it because it is not an object.
    Json command = Json::parse(text, nullptr, false);
    std::vector<WsOut> outs;
    if (script) {
      outs = script(command);
    } else if (command.is_object() && command.contains("id")) {
      outs.push_back(reply(command["id"], Json::object()));
    }
    for (const auto& out : outs) {
      // Pauses are slept in 10 ms steps, so 25 ms becomes 10, 10 and 5, and a stopping peer gets
      // out early.
      for (auto left = out.pause; left.count() > 0 && !impl_->stopping; left -= std::chrono::milliseconds(10))
        std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(10)));
      if (impl_->stopping) break;
      if (out.close) {
        ws.next_layer().shutdown(tcp::socket::shutdown_both, ec);
        // Setting ec ends the outer read loop once the socket is cut.
        ec = websocket::error::closed;
        break;
      }
      ws.text(!out.binary);
      ws.write(net::buffer(out.text), ec);
      if (ec) break;
    }
  }
  forget();
}

}  // namespace qelt::test
