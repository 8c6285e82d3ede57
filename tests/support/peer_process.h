// What the loopback peers of tests share: a listening socket on 127.0.0.1, starting a peer
// program with its output in a log file, and reading that log.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace qelt::test {

// A listening TCP socket on 127.0.0.1 at a free port (stored in `port`); -1 on failure.
int listen_loopback(std::uint16_t& port, int backlog = 8);

// Starts `args[0]` with `args` (no shell), standard input from /dev/null, standard output and
// error into `log`; `env` replaces the environment when given. The PID, or -1.
int spawn_peer(const std::vector<std::string>& args, const std::filesystem::path& log,
               const std::vector<std::string>* env = nullptr);

// The file's text, or empty when it does not exist (for failure messages).
std::string read_if_present(const std::filesystem::path& path);

}  // namespace qelt::test
