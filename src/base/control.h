// The control protocol of the running agent: its local server's port, and the client that a
// second start and the installer use to ask the running copy to show its window or to quit.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace qelt::control {

// The local control and webhook server listens on 127.0.0.1 at this port.
inline constexpr std::uint16_t PORT = 47823;

// The port the server listens on and commands go to: PORT, unless QELT_TEST_CONTROL_PORT holds
// another (1 to 65535), which test runs set so that runs on one computer never share a port.
std::uint16_t port();

inline constexpr std::string_view SHOW = "/show";
inline constexpr std::string_view QUIT = "/quit";

// The exact request bytes for a command path ("/show" or "/quit").
std::string request_bytes(std::string_view path);

// Sends a command to 127.0.0.1 at `port` over a plain socket (no proxy can divert it): connects
// within 2 s, sends the request, reads once at most 64 bytes waiting at most 3 s, closes. The
// answer's bytes, empty when none came; nothing here fails otherwise. The answer says nothing
// about whether the command has taken effect yet.
std::string send_command(std::string_view path, std::uint16_t port = control::port());

}  // namespace qelt::control
