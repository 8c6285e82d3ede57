// The control client against plain listeners on free loopback ports.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "base/control.h"
#include "support/loopback_listener.h"
#include "support/sandbox.h"

namespace qelt::control {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

using Listener = test::LoopbackListener;

// Reads a request head from the accepted connection (up to the empty line).
std::string read_head(int conn) {
  std::string got;
  char buf[256];
  while (got.find("\r\n\r\n") == std::string::npos) {
    ssize_t n = ::recv(conn, buf, sizeof buf, 0);
    if (n <= 0) break;
    got.append(buf, static_cast<std::size_t>(n));
  }
  return got;
}

// The fixed port unless a test run names its own; a value that is no port leaves the fixed one.
TEST(ControlPort, FixedUnlessATestRunNamesItsOwn) {
  test::unset_env("QELT_TEST_CONTROL_PORT");
  EXPECT_EQ(port(), 47823);
  for (auto [value, want] : std::vector<std::pair<const char*, int>>{
           {"40001", 40001}, {"1", 1}, {"65535", 65535}, {"0", 47823}, {"65536", 47823}, {"", 47823},
           {"-5", 47823}, {"12ab", 47823}, {"999999", 47823}}) {
    test::set_env("QELT_TEST_CONTROL_PORT", value);
    EXPECT_EQ(port(), want) << value;
  }
}

TEST(ControlClient, SendsExactlyTheRequestPastAnyProxy) {
  test::set_env("http_proxy", "http://127.0.0.1:9");
  test::set_env("all_proxy", "socks5://127.0.0.1:9");
  for (std::string_view path : {SHOW, QUIT}) {
    Listener l;
    std::string received;
    std::thread server([&] {
      int c = ::accept(l.fd, nullptr, nullptr);
      received = read_head(c);
      const std::string answer = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 11\r\n\r\n{\"ok\":true}";
      ::send(c, answer.data(), answer.size(), MSG_NOSIGNAL);
      ::close(c);
    });
    const std::string reply = send_command(path, l.port);
    server.join();
    EXPECT_EQ(received, "POST " + std::string(path) +
                            " HTTP/1.1\r\nHost: 127.0.0.1\r\nX-QELT-Control: 1\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    EXPECT_TRUE(reply.starts_with("HTTP/1.1 200 ")) << reply;
    EXPECT_LE(reply.size(), 64u);
  }
}

TEST(ControlClient, GivesUpInBoundedTime) {
  std::uint16_t free_port;
  {
    Listener l;
    free_port = l.port;
  }
  auto t0 = Clock::now();
  EXPECT_EQ(send_command(SHOW, free_port), "");
  EXPECT_LT(Clock::now() - t0, 2500ms);

  // A listener that takes the request and never answers: the read waits its 3 s.
  Listener silent;
  t0 = Clock::now();
  EXPECT_EQ(send_command(QUIT, silent.port), "");
  const auto waited = Clock::now() - t0;
  EXPECT_GE(waited, 2900ms);
  EXPECT_LT(waited, 6s);
}

TEST(ControlClient, APeerThatClosesAtOnceEndsNothingButTheCommand) {
  for (int i = 0; i < 20; ++i) {
    Listener l;
    std::thread server([&] {
      int c = ::accept(l.fd, nullptr, nullptr);
      linger reset{1, 0};  // close with a reset
      ::setsockopt(c, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
      ::close(c);
    });
    EXPECT_EQ(send_command(QUIT, l.port), "");
    server.join();
  }
}

}  // namespace
}  // namespace qelt::control
