// TLS over a TCP connection, for the mail clients: the system's trust roots (plus an optional CA
// file), the peer's certificate and its host name or IP address always checked.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace qelt::email {

// A byte stream the IMAP client speaks over.
class Transport {
 public:
  virtual ~Transport() = default;
  // Up to `size` bytes; 0 when the peer has closed. Errors are short lower-case texts.
  virtual std::expected<std::size_t, std::string> read_some(char* buf, std::size_t size) = 0;
  virtual std::expected<void, std::string> write_all(std::string_view bytes) = 0;
};

struct TlsOptions {
  std::string ca_file;  // trusted besides the system's roots; empty for none
  std::chrono::milliseconds connect_timeout{20'000};
  std::chrono::milliseconds io_timeout{60'000};  // longest wait for the peer in one read or write
};

// Connects to host:port (every address of the name in turn) and completes the TLS handshake.
// A host that is an IP address is checked against the certificate's IP names and sent no SNI;
// any other name is sent as SNI and checked against the certificate's DNS names.
std::expected<std::unique_ptr<Transport>, std::string> open_tls(std::string_view host, std::uint16_t port,
                                                                const TlsOptions& options);

}  // namespace qelt::email
