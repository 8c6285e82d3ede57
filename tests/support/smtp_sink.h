// A loopback SMTP sink for tests (smtp_sink.py beside this file, run with Debian's python3 and
// aiosmtpd): one port with TLS from the first byte, one plain port that requires STARTTLS before
// AUTH and MAIL, both with the test CA's server certificate. Each accepted message is stored
// byte for byte with its envelope. Started by the constructor, stopped by the destructor.
//
//   qelt::test::SmtpSink sink(qelt::test::shared_test_ca());
//   ... send to 127.0.0.1:sink.starttls_port() as SmtpSink::USER ...
//   auto got = sink.messages();      // got[0].eml, got[0].mail_from, ...
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "support/test_ca.h"

namespace qelt::test {

struct SinkMessage {
  std::string eml;        // the message as received (CRLF, dots unstuffed)
  std::string listener;   // "smtps" or "starttls"
  std::string user;       // the signed-in user
  std::string mail_from;  // the envelope sender
  std::vector<std::string> rcpt_tos;
};

class SmtpSink {
 public:
  static constexpr std::string_view USER = "agent@example.com";
  static constexpr std::string_view PASSWORD = "smtp-pass";

  explicit SmtpSink(const TestCa& ca, std::string_view user = USER, std::string_view password = PASSWORD);
  ~SmtpSink();
  SmtpSink(const SmtpSink&) = delete;
  SmtpSink& operator=(const SmtpSink&) = delete;

  bool running() const { return pid_ > 0; }
  std::uint16_t smtps_port() const { return smtps_port_; }
  std::uint16_t starttls_port() const { return starttls_port_; }

  // Every message stored so far, in arrival order.
  std::vector<SinkMessage> messages() const;

  // What the sink printed, for failure messages.
  std::string log() const;

 private:
  std::filesystem::path dir_;
  std::uint16_t smtps_port_ = 0;
  std::uint16_t starttls_port_ = 0;
  int pid_ = -1;
};

}  // namespace qelt::test
