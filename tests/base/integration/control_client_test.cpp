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

// The port each test process names for its programs stays its own while it runs: a socket binding
// it without reusing the address is refused (nor does the system hand it out as a free port),
// while a server that reuses the address, as the program's does, can listen on it.
TEST(ControlPort, ATestProcessHoldsItsOwnForItsPrograms) {
  const std::uint16_t own = port();
  ASSERT_NE(own, PORT);
  auto bound = [](std::uint16_t at, bool reuse) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    if (reuse) ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(at);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      ::close(fd);
      return -1;
    }
    return fd;
  };
  const int plain = bound(own, false);
  EXPECT_LT(plain, 0);
  if (plain >= 0) ::close(plain);
  const int server = bound(own, true);
  ASSERT_GE(server, 0);
  EXPECT_EQ(::listen(server, 4), 0);
  ::close(server);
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
