// A TCP connection to a named host with time-outs on connecting, reading and writing. Mail
// clients and the control-protocol client run their protocols over it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>

namespace qelt::os {

struct TcpError {
  enum class Kind : std::uint8_t {
    TimedOut,  // the wait ran out
    Closed,    // the peer closed or reset the connection while data was still expected
    Failed,    // resolving, connecting or the socket failed
  };
  Kind kind = Kind::Failed;
  std::string text;  // short, lower-case: "connection refused", "timed out after 5 s"
};

// One connected stream socket. Owns it; movable, not copyable. Not for use by two threads at
// once.
class TcpConnection {
 public:
  TcpConnection() = default;
  TcpConnection(TcpConnection&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}
  TcpConnection& operator=(TcpConnection&& other) noexcept;
  TcpConnection(const TcpConnection&) = delete;
  TcpConnection& operator=(const TcpConnection&) = delete;
  ~TcpConnection() { close(); }

  // Resolves `host` (a name or an IP address) and tries each of its addresses in turn, each
  // within `timeout`; the error names the last address's failure.
  static std::expected<TcpConnection, TcpError> connect(std::string_view host, std::uint16_t port,
                                                        std::chrono::milliseconds timeout);

  // Reads up to `size` bytes, waiting at most `timeout` for the first of them. 0 means the peer
  // has closed its side.
  std::expected<std::size_t, TcpError> read_some(void* buf, std::size_t size, std::chrono::milliseconds timeout);

  // Writes all bytes; `timeout` bounds each wait for the peer to take more.
  std::expected<void, TcpError> write_all(const void* data, std::size_t size, std::chrono::milliseconds timeout);

  bool is_open() const { return handle_ >= 0; }
  void close();

 private:
  explicit TcpConnection(std::intptr_t handle) : handle_(handle) {}
  std::intptr_t handle_ = -1;  // the platform's socket
};

// "timed out after 5 s" (whole seconds when exact, else milliseconds).
inline std::string timed_out_text(std::chrono::milliseconds timeout) {
  const auto ms = timeout.count();
  if (ms % 1000 == 0) return "timed out after " + std::to_string(ms / 1000) + " s";
  return "timed out after " + std::to_string(ms) + " ms";
}

}  // namespace qelt::os
