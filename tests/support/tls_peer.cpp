/*
 * Runs one scripted server connection on a background thread. The constructor opens the listening
 * socket and starts serve, which accepts a single client, optionally completes a TLS handshake and
 * hands a PeerSession to the script. The session parses from its own buffer buf_, but also appends
 * every chunk it receives to the peer's received_ under the peer's lock. The stopping_ flag lets
 * the destructor end accept waits and reads. The destructor sets that flag and shuts down both
 * sockets, so a blocked thread returns before the join.
 */
#include "support/tls_peer.h"

#include "support/peer_process.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

namespace qelt::test {

// Everything before the first space; a line without a space comes back whole, because find gives
// npos and substr then takes the rest.
std::string tag_of(std::string_view line) { return std::string(line.substr(0, line.find(' '))); }

// One read of up to 16 KiB, through SSL after a handshake and straight from the socket otherwise,
// and nothing at all once the peer is stopping. The chunk goes to buf_ for parsing and to the
// shared received_ record.
bool PeerSession::fill() {
  char chunk[16384];
  for (;;) {
    if (stopping_->load()) return false;
    int n = 0;
    if (ssl_) {
      n = SSL_read(static_cast<SSL*>(ssl_), chunk, sizeof chunk);
    } else {
      n = static_cast<int>(::recv(fd_, chunk, sizeof chunk, 0));
    }
    if (n > 0) {
      buf_.append(chunk, static_cast<std::size_t>(n));
      std::lock_guard guard(*received_lock_);
      received_->append(chunk, static_cast<std::size_t>(n));
      return true;
    }
    return false;  // closed, failed, or the 10 s receive time-out ran out
  }
}

std::optional<std::string> PeerSession::read_line() {
  for (;;) {
    // Lines end only at CRLF; a lone LF stays inside the line.
    auto lf = buf_.find("\r\n");
    if (lf != std::string::npos) {
      std::string line = buf_.substr(0, lf);
      // Drops the line and its two terminator bytes, keeping any bytes already read past it for
      // the next call.
      buf_.erase(0, lf + 2);
      return line;
    }
    if (!fill()) return std::nullopt;
  }
}

std::optional<std::string> PeerSession::read_bytes(std::size_t n) {
  while (buf_.size() < n)
    if (!fill()) return std::nullopt;
  std::string out = buf_.substr(0, n);
  buf_.erase(0, n);
  return out;
}

void PeerSession::send(std::string_view bytes) {
  if (ssl_) {
    while (!bytes.empty()) {
      // Writes in pieces of at most 1 MiB so each length fits the int SSL_write takes, and gives
      // up at the first failed write.
      int n = SSL_write(static_cast<SSL*>(ssl_), bytes.data(), static_cast<int>(std::min<std::size_t>(bytes.size(), 1 << 20)));
      if (n <= 0) return;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
  } else {
    (void)::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  }
}

bool PeerSession::wait_for_close() {
  for (;;) {
    if (stopping_->load()) return false;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;  // quiet, not closed: keep waiting
    buf_.clear();
    // fill fails on close, error or time-out as well as when stopping, so only the stopping case
    // is reported as false.
    if (!fill()) return !stopping_->load();
  }
}

ScriptedTlsPeer::ScriptedTlsPeer(const TestCa& ca, Script script, bool handshake) : ca_(ca) {
  listen_fd_ = listen_loopback(port_, 4);
  thread_ = std::thread([this, script = std::move(script), handshake]() mutable { serve(std::move(script), handshake); });
}

ScriptedTlsPeer::~ScriptedTlsPeer() {
  // The flag is set before the sockets are shut, so the poll, accept or read that wakes in serve
  // sees it.
  stopping_ = true;
  ::shutdown(listen_fd_, SHUT_RDWR);
  // conn_fd_ is -1 before the accept and after serve ends, so only a live connection is shut down
  // here.
  if (int fd = conn_fd_.load(); fd >= 0) ::shutdown(fd, SHUT_RDWR);
  if (thread_.joinable()) thread_.join();
  ::close(listen_fd_);
}

void ScriptedTlsPeer::wait() {
  if (thread_.joinable()) thread_.join();
}

std::string ScriptedTlsPeer::received() const {
  std::lock_guard guard(received_lock_);
  return received_;
}

void ScriptedTlsPeer::serve(Script script, bool handshake) {
  // Accept, giving up when the peer is destroyed first.
  int fd = -1;
  while (!stopping_.load()) {
    pollfd p{listen_fd_, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    break;
  }
  if (fd < 0) return;
  conn_fd_ = fd;
  // With 10 s time-outs, a silent client makes reads and writes fail instead of blocking the
  // thread forever.
  timeval tv{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);

  PeerSession session;
  session.fd_ = fd;
  session.received_ = &received_;
  session.received_lock_ = &received_lock_;
  session.stopping_ = &stopping_;
  SSL_CTX* ctx = nullptr;
  SSL* ssl = nullptr;
  if (handshake) {
    ctx = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate_chain_file(ctx, ca_.server_pem().c_str());
    SSL_CTX_use_PrivateKey_file(ctx, ca_.server_key().c_str(), SSL_FILETYPE_PEM);
    ssl = SSL_new(ctx);
    SSL_set_fd(ssl, fd);
    // If the handshake fails the script never runs. ERR_clear_error empties the OpenSSL error
    // queue this thread filled.
    if (SSL_accept(ssl) == 1) {
      session.ssl_ = ssl;
      script(session);
    }
    ERR_clear_error();
  } else {
    script(session);
  }
  // Cleared before the close so the destructor never shuts down a descriptor that is already
  // closed.
  conn_fd_ = -1;
  if (ssl) SSL_free(ssl);
  if (ctx) SSL_CTX_free(ctx);
  ::close(fd);
}

}  // namespace qelt::test
