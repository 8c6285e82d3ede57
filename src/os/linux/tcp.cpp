/*
 * Opens and uses TCP client connections on non-blocking sockets, and it waits for readiness
 * through poll only up to a timeout. connect resolves the host and tries each address in turn
 * through connect_one, keeping the last failure to report if none answers. read_some and write_all
 * retry interrupted calls and wait when the socket would block. Errors become TcpError, with
 * resets and broken pipes reported as Closed.
 */
#include "os/tcp.h"

#include <cctype>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace qelt::os {
namespace {

using Clock = std::chrono::steady_clock;

TcpError error_from_errno(int err) {
  TcpError e;
  e.kind = (err == ECONNRESET || err == EPIPE) ? TcpError::Kind::Closed : TcpError::Kind::Failed;
  std::string text = std::strerror(err);
  // strerror text starts with a capital; lowering the first letter lets it sit inside a longer
  // message, e.g. "Connection refused" becomes "connection refused".
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  e.text = std::move(text);
  return e;
}

TcpError timed_out(std::chrono::milliseconds timeout) { return {TcpError::Kind::TimedOut, timed_out_text(timeout)}; }

// Waits until the socket is ready for `events` or the deadline passes. 1 ready, 0 timed out,
// -1 failed (errno set).
int wait_ready(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // A passed deadline polls once with zero wait instead of passing a negative value, which poll
    // would take as no limit.
    if (left < 0) left = 0;
    pollfd p{fd, events, 0};
    int n = ::poll(&p, 1, static_cast<int>(left));
    if (n > 0) return 1;
    if (n == 0) return 0;
    if (errno != EINTR) return -1;
  }
}

// Connects one address without blocking longer than the deadline.
std::expected<int, TcpError> connect_one(const addrinfo* ai, std::chrono::milliseconds timeout) {
  int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai->ai_protocol);
  if (fd < 0) return std::unexpected(error_from_errno(errno));
  const auto deadline = Clock::now() + timeout;
  // A non-blocking connect usually returns EINPROGRESS; the outcome is learned by waiting for the
  // socket to become writable and then reading SO_ERROR.
  if (::connect(fd, ai->ai_addr, ai->ai_addrlen) != 0) {
    if (errno != EINPROGRESS) {
      auto e = error_from_errno(errno);
      ::close(fd);
      return std::unexpected(e);
    }
    int r = wait_ready(fd, POLLOUT, deadline);
    if (r <= 0) {
      auto e = r == 0 ? timed_out(timeout) : error_from_errno(errno);
      ::close(fd);
      return std::unexpected(e);
    }
    int err = 0;
    socklen_t len = sizeof err;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
    if (err != 0) {
      ::close(fd);
      return std::unexpected(error_from_errno(err));
    }
  }
  // Nagle's algorithm is turned off so small writes go out at once; a failure here is ignored.
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

}  // namespace

TcpConnection& TcpConnection::operator=(TcpConnection&& other) noexcept {
  if (this != &other) {
    close();
    // The moved-from object is left with -1, so its own close does nothing.
    handle_ = std::exchange(other.handle_, -1);
  }
  return *this;
}

void TcpConnection::close() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
  handle_ = -1;
}

std::expected<TcpConnection, TcpError> TcpConnection::connect(std::string_view host, std::uint16_t port,
                                                             std::chrono::milliseconds timeout) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  // AI_NUMERICSERV tells getaddrinfo the port is a number, which skips a service lookup;
  // AI_ADDRCONFIG returns only address families the machine has an address for.
  hints.ai_flags = AI_ADDRCONFIG | AI_NUMERICSERV;
  addrinfo* list = nullptr;
  const std::string host_text(host);
  const std::string port_text = std::to_string(port);
  int rc = ::getaddrinfo(host_text.c_str(), port_text.c_str(), &hints, &list);
  if (rc != 0) {
    // Loopback-only machines have no configured address; retry without that filter.
    hints.ai_flags = AI_NUMERICSERV;
    rc = ::getaddrinfo(host_text.c_str(), port_text.c_str(), &hints, &list);
  }
  if (rc != 0) {
    // EAI_SYSTEM means the cause is in errno, so its text is used instead of the resolver's
    // message.
    TcpError e{TcpError::Kind::Failed, rc == EAI_SYSTEM ? std::strerror(errno) : ::gai_strerror(rc)};
    if (!e.text.empty()) e.text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(e.text[0])));
    return std::unexpected(e);
  }
  TcpError last{TcpError::Kind::Failed, "the name has no address"};
  for (const addrinfo* ai = list; ai; ai = ai->ai_next) {
    auto fd = connect_one(ai, timeout);
    if (fd) {
      ::freeaddrinfo(list);
      return TcpConnection(*fd);
    }
    last = fd.error();
  }
  ::freeaddrinfo(list);
  return std::unexpected(last);
}

std::expected<std::size_t, TcpError> TcpConnection::read_some(void* buf, std::size_t size,
                                                              std::chrono::milliseconds timeout) {
  if (handle_ < 0) return std::unexpected(TcpError{TcpError::Kind::Closed, "the connection is closed"});
  const int fd = static_cast<int>(handle_);
  // One deadline covers every wait in this call, so repeated wake-ups without data cannot extend
  // it.
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    ssize_t n = ::recv(fd, buf, size, 0);
    // A return of 0 means the peer closed its side, and it is passed on as zero bytes.
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return std::unexpected(error_from_errno(errno));
    int r = wait_ready(fd, POLLIN, deadline);
    if (r == 0) return std::unexpected(timed_out(timeout));
    if (r < 0) return std::unexpected(error_from_errno(errno));
  }
}

std::expected<void, TcpError> TcpConnection::write_all(const void* data, std::size_t size,
                                                       std::chrono::milliseconds timeout) {
  if (handle_ < 0) return std::unexpected(TcpError{TcpError::Kind::Closed, "the connection is closed"});
  const int fd = static_cast<int>(handle_);
  const auto* p = static_cast<const char*>(data);
  while (size > 0) {
    // MSG_NOSIGNAL makes a write to a closed peer fail with EPIPE instead of raising SIGPIPE.
    ssize_t n = ::send(fd, p, size, MSG_NOSIGNAL);
    if (n > 0) {
      p += n;
      size -= static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return std::unexpected(error_from_errno(errno));
    // Each wait gets a fresh timeout, so the limit applies between pieces of progress rather than
    // to the whole write.
    int r = wait_ready(fd, POLLOUT, Clock::now() + timeout);
    if (r == 0) return std::unexpected(timed_out(timeout));
    if (r < 0) return std::unexpected(error_from_errno(errno));
  }
  return {};
}

}  // namespace qelt::os
