/*
 * Sends control commands to the running agent over plain TCP on the loopback address and chooses
 * the port. An override is honoured only when it is one to five digits within the valid port
 * range.
 */
#include "base/control.h"

#include <array>

#include "os/env.h"
#include "os/tcp.h"

#include <fmt/format.h>

namespace qelt::control {
namespace {

using namespace std::chrono_literals;

constexpr auto CONNECT_TIMEOUT = 2s;
constexpr auto READ_TIMEOUT = 3000ms;
constexpr auto WRITE_TIMEOUT = 3000ms;
constexpr std::size_t MOST_READ = 64;

}  // namespace

std::uint16_t port() {
  const std::optional<std::string> v = os::get_env("QELT_TEST_CONTROL_PORT");
  // Checking digits and length first keeps std::stoi from throwing. "70000" passes this check and
  // then falls back to PORT at the range test.
  if (!v || v->empty() || v->size() > 5 || v->find_first_not_of("0123456789") != std::string::npos) return PORT;
  const int n = std::stoi(*v);
  return n >= 1 && n <= 65535 ? static_cast<std::uint16_t>(n) : PORT;
}

std::string request_bytes(std::string_view path) {
  return fmt::format("POST {} HTTP/1.1\r\nHost: 127.0.0.1\r\nX-QELT-Control: 1\r\nContent-Length: 0\r\nConnection: close\r\n\r\n",
                     path);
}

std::string send_command(std::string_view path, std::uint16_t port) {
  auto conn = os::TcpConnection::connect("127.0.0.1", port, CONNECT_TIMEOUT);
  if (!conn) return {};
  const std::string bytes = request_bytes(path);
  // Interrupted sends are retried and a peer that closes early raises no signal (see os/tcp).
  if (!conn->write_all(bytes.data(), bytes.size(), WRITE_TIMEOUT)) return {};
  std::array<char, MOST_READ> buf{};
  // There is only one read, so a longer answer, or one split across packets, is cut to what that
  // read returned.
  auto n = conn->read_some(buf.data(), buf.size(), READ_TIMEOUT);
  if (!n) return {};
  return std::string(buf.data(), *n);
}

}  // namespace qelt::control
