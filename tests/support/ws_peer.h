// A scripted WebSocket peer on 127.0.0.1 standing in for a browser's DevTools server. It serves
// the target list over HTTP (GET /json/list) and accepts WebSocket connections on any other
// path; every text message received is recorded and handed to the script, whose answer is the
// list of messages to send back, each after an optional pause. An empty answer never answers.
//
//   qelt::test::WsPeer peer;
//   peer.set_script([](const WsPeer::Json& cmd) {
//     return std::vector{WsPeer::event("Page.frameNavigated"), WsPeer::reply(cmd["id"], {})};
//   });
//   auto session = design::DevToolsSession::connect(peer.port(), peer.ws_url());
//
// Each connection is served on a thread of its own; destroying the peer cuts every connection
// and every pause short.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace qelt::test {

// One message the peer sends.
struct WsOut {
  std::string text;
  bool binary = false;                  // a binary message instead of a text one
  std::chrono::milliseconds pause{0};   // waited before sending
  bool close = false;                   // closes the connection (after the pause) instead of sending

  WsOut& after(std::chrono::milliseconds p) {
    pause = p;
    return *this;
  }
};

class WsPeer {
 public:
  using Json = nlohmann::ordered_json;
  using Script = std::function<std::vector<WsOut>(const Json& command)>;

  WsPeer();
  ~WsPeer();
  WsPeer(const WsPeer&) = delete;
  WsPeer& operator=(const WsPeer&) = delete;

  std::uint16_t port() const { return port_; }
  // The address of the page target on this peer.
  std::string ws_url() const;

  // The answer to each command; by default every command gets an empty result.
  void set_script(Script script);
  // The answer to GET /json/list; by default one page target pointing at this peer.
  void set_target_list(unsigned status, std::string body);

  // The text messages received, in order, as sent.
  std::vector<std::string> received() const;
  // How many target-list requests arrived.
  int list_requests() const { return list_requests_.load(); }
  // Whether any WebSocket handshake carried an Origin header.
  bool saw_origin() const { return saw_origin_.load(); }

  // Message builders.
  static WsOut reply(const Json& id, const Json& result);
  static WsOut reply_without_result(const Json& id);
  static WsOut error_reply(const Json& id, const Json& error);
  static WsOut event(const std::string& method);
  static WsOut raw(std::string text);
  // A target list with the given types, each page pointing at this peer.
  std::string target_list(const std::vector<std::string>& types) const;

 private:
  struct Impl;
  void accept_loop();
  void serve(int fd);

  std::unique_ptr<Impl> impl_;
  std::uint16_t port_ = 0;
  std::atomic<int> list_requests_{0};
  std::atomic<bool> saw_origin_{false};
};

}  // namespace qelt::test
