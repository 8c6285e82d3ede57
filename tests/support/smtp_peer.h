// Misbehaving SMTP servers on 127.0.0.1 for tests of the mail sender. SmtpPeer is plain TCP:
// - NoStartTls: greets and answers every command as if all were well, but offers no STARTTLS;
// - Silent: accepts the connection and never sends a byte.
// Each counts its connections and keeps every byte the clients sent. smtp_goes_silent_at is a
// script for a ScriptedTlsPeer (TLS from the first byte) that stops answering mid-conversation.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "support/tls_peer.h"

namespace qelt::test {

class SmtpPeer {
 public:
  enum class Mode { NoStartTls, Silent };
  explicit SmtpPeer(Mode mode);
  ~SmtpPeer();
  SmtpPeer(const SmtpPeer&) = delete;
  SmtpPeer& operator=(const SmtpPeer&) = delete;

  std::uint16_t port() const { return port_; }
  int connections() const { return connections_.load(); }
  // Every byte clients sent, in order.
  std::string received() const;

 private:
  void serve();
  void converse(int fd);
  bool read_line(int fd, std::string& buffer, std::string& line);

  Mode mode_;
  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<int> connections_{0};
  std::atomic<bool> stopping_{false};
  mutable std::mutex lock_;
  std::string received_;
  std::thread thread_;
};

// Greets and answers EHLO, AUTH and every command as if all were well, until a command that
// begins with `verb` (say "MAIL"): from then on it sends nothing until the client closes.
ScriptedTlsPeer::Script smtp_goes_silent_at(std::string verb);

}  // namespace qelt::test
