// The mailbox settings and mail client configuration that the e-mail tests run with: everything
// on 127.0.0.1, trusted through the test CA.
#pragma once

#include <chrono>
#include <cstdint>
#include <string_view>

#include "autonomy/email.h"
#include "support/sandbox.h"
#include "support/test_ca.h"

namespace qelt::test {

// Installs the test CA and these time-outs; `implicit_tls_port` is the SMTP port spoken with TLS
// from the first byte.
inline void install_mail_config(std::chrono::milliseconds timeout, std::uint16_t implicit_tls_port = 465) {
  email::ClientConfig c;
  c.ca_file = shared_test_ca().ca_pem().string();
  c.connect_timeout = timeout;
  c.io_timeout = timeout;
  c.implicit_tls_port = implicit_tls_port;
  email::install_client_config(c);
}

// The settings in the environment, both servers at 127.0.0.1 (ports are set by each test).
inline void set_mail_env(std::string_view address, std::string_view password, std::string_view owner) {
  set_env("QELT_EMAIL", address);
  set_env("QELT_EMAIL_PASSWORD", password);
  set_env("QELT_EMAIL_OWNER", owner);
  set_env("QELT_IMAP_HOST", "127.0.0.1");
  set_env("QELT_SMTP_HOST", "127.0.0.1");
}

}  // namespace qelt::test
