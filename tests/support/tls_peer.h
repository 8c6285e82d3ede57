// A scripted TLS server on 127.0.0.1 for tests of protocol clients: it accepts one connection,
// completes the handshake with the test CA's server certificate (unless told not to) and runs a
// script that reads the client's lines and sends exact bytes, or stays silent.
//
//   ScriptedTlsPeer peer(shared_test_ca(), [](PeerSession& s) {
//     s.send("* OK ready\r\n");
//     auto line = s.read_line();                 // "A0001 LOGIN ..."
//     s.send(tag_of(*line) + " NO go away\r\n");
//   });
//   ... connect the client to 127.0.0.1:peer.port() ...
//   peer.wait();                                 // the script has ended
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "support/test_ca.h"

namespace qelt::test {

class PeerSession {
 public:
  // One line from the client without its CRLF; nothing when the client closed or went quiet
  // for 10 s.
  std::optional<std::string> read_line();
  // Exactly n bytes; nothing as above.
  std::optional<std::string> read_bytes(std::size_t n);
  void send(std::string_view bytes);
  // Reads and drops everything until the client closes (or the peer is destroyed); true when
  // the client closed.
  bool wait_for_close();

 private:
  friend class ScriptedTlsPeer;
  bool fill();
  void* ssl_ = nullptr;  // SSL*, or nullptr when no handshake was done
  int fd_ = -1;
  std::string buf_;
  std::string* received_ = nullptr;  // every byte the client sent, shared with the peer
  std::mutex* received_lock_ = nullptr;
  const std::atomic<bool>* stopping_ = nullptr;
};

// The tag of a client command line ("A0001 LOGIN ..." gives "A0001").
std::string tag_of(std::string_view line);

class ScriptedTlsPeer {
 public:
  using Script = std::function<void(PeerSession&)>;
  // `handshake` false: the connection is accepted but TLS never answered.
  ScriptedTlsPeer(const TestCa& ca, Script script, bool handshake = true);
  ~ScriptedTlsPeer();
  ScriptedTlsPeer(const ScriptedTlsPeer&) = delete;
  ScriptedTlsPeer& operator=(const ScriptedTlsPeer&) = delete;

  std::uint16_t port() const { return port_; }
  // Waits until the script has ended.
  void wait();
  // Every byte the client sent after the handshake, in order.
  std::string received() const;

 private:
  void serve(Script script, bool handshake);

  TestCa ca_;
  int listen_fd_ = -1;
  std::atomic<int> conn_fd_{-1};
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  mutable std::mutex received_lock_;
  std::string received_;
  std::thread thread_;
};

}  // namespace qelt::test
