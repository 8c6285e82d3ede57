/*
 * Runs fake SMTP servers for the mail sender's tests. SmtpPeer's constructor opens a loopback
 * listener and starts one thread in serve, which takes one connection at a time and hands it to
 * converse. converse reads CRLF lines through read_line, and read_line also appends every received
 * byte to received_ under lock_. The destructor sets stopping_, and both loops recheck it every 50
 * ms, so the thread ends and can be joined.
 */
#include "support/smtp_peer.h"

#include <cctype>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "support/peer_process.h"

namespace qelt::test {
namespace {

// With MSG_NOSIGNAL, sending to a client that hung up returns an error instead of raising SIGPIPE.
void send_all(int fd, std::string_view bytes) { (void)::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL); }

// Compares only the first word.size() characters, ignoring case on the line's side, so `word` must
// be in upper case. "ehlo x" matches "EHLO", and so does "EHLOX", since no word boundary is
// checked.
bool starts_with_word(const std::string& line, std::string_view word) {
  if (line.size() < word.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i)
    if (std::toupper(static_cast<unsigned char>(line[i])) != word[i]) return false;
  return true;
}

}  // namespace

SmtpPeer::SmtpPeer(Mode mode) : mode_(mode) {
  listen_fd_ = listen_loopback(port_);
  // The thread starts only after listen_fd_ and port_ are set, because serve reads listen_fd_ at
  // once.
  thread_ = std::thread([this] { serve(); });
}

SmtpPeer::~SmtpPeer() {
  // stopping_ is set before the join, so serve and read_line leave within one 50 ms poll.
  stopping_ = true;
  if (thread_.joinable()) thread_.join();
  ::close(listen_fd_);
}

std::string SmtpPeer::received() const {
  std::lock_guard guard(lock_);
  return received_;
}

void SmtpPeer::serve() {
  while (!stopping_.load()) {
    pollfd p{listen_fd_, POLLIN, 0};
    // The timeout lets the loop recheck stopping_ instead of blocking in accept.
    if (::poll(&p, 1, 50) <= 0) continue;
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // A connection is counted before any byte is exchanged, so a Silent peer's count still rises.
    ++connections_;
    converse(fd);
    ::close(fd);
  }
}

// Reads one CRLF line; false when the client closed or the peer is stopping.
bool SmtpPeer::read_line(int fd, std::string& buffer, std::string& line) {
  for (;;) {
    // A line already in the buffer is returned before any new read, so a chunk holding several
    // commands yields them one at a time, each without its CRLF.
    if (auto end = buffer.find("\r\n"); end != std::string::npos) {
      line = buffer.substr(0, end);
      buffer.erase(0, end + 2);
      return true;
    }
    if (stopping_.load()) return false;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    char chunk[4096];
    ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    buffer.append(chunk, static_cast<std::size_t>(n));
    // Only received_ is shared with other threads; `buffer` belongs to this call.
    std::lock_guard guard(lock_);
    received_.append(chunk, static_cast<std::size_t>(n));
  }
}

void SmtpPeer::converse(int fd) {
  std::string buffer, line;
  // Silent mode reads and drops lines until the client closes or the peer stops, and answers
  // nothing.
  if (mode_ == Mode::Silent) {
    while (read_line(fd, buffer, line)) {
    }
    return;
  }
  send_all(fd, "220 peer.localhost ESMTP\r\n");
  bool in_data = false;
  while (read_line(fd, buffer, line)) {
    if (in_data) {
      // Inside DATA, only a lone "." line ends the message. Other lines get no reply, even when
      // they start with a command word.
      if (line == ".") {
        in_data = false;
        send_all(fd, "250 stored\r\n");
      }
    } else if (starts_with_word(line, "EHLO")) {
      // The EHLO reply lists AUTH but no STARTTLS.
      send_all(fd, "250-peer.localhost\r\n250 AUTH PLAIN LOGIN\r\n");
    } else if (starts_with_word(line, "AUTH")) {
      send_all(fd, "235 accepted\r\n");
    } else if (starts_with_word(line, "DATA")) {
      in_data = true;
      send_all(fd, "354 go on\r\n");
    } else if (starts_with_word(line, "QUIT")) {
      send_all(fd, "221 bye\r\n");
      return;
    } else {
      send_all(fd, "250 ok\r\n");
    }
  }
}

ScriptedTlsPeer::Script smtp_goes_silent_at(std::string verb) {
  return [verb = std::move(verb)](PeerSession& s) {
    s.send("220 peer.localhost ESMTP\r\n");
    // The verb is checked before the credentials case, so a credentials line that starts with the
    // verb also turns the peer silent.
    bool awaiting_credentials = false;  // after an AUTH without them
    while (auto line = s.read_line()) {
      if (starts_with_word(*line, verb)) {
        s.wait_for_close();
        return;
      }
      if (awaiting_credentials) {
        awaiting_credentials = false;
        s.send("235 accepted\r\n");
      } else if (starts_with_word(*line, "EHLO")) {
        s.send("250-peer.localhost\r\n250 AUTH PLAIN LOGIN\r\n");
      } else if (starts_with_word(*line, "AUTH PLAIN ")) {
        s.send("235 accepted\r\n");
      } else if (starts_with_word(*line, "AUTH")) {
        awaiting_credentials = true;
        s.send("334 \r\n");
      } else {
        s.send("250 ok\r\n");
      }
    }
  };
}

}  // namespace qelt::test
