// A private Dovecot IMAP server on 127.0.0.1 (implicit TLS only) for tests: one mailbox user,
// its config, mail and logs in a folder of its own; started by the constructor, stopped and
// removed by the destructor. Needs the dovecot-imapd package and root (mail is owned by nobody).
//
//   qelt::test::DovecotPeer imap(qelt::test::shared_test_ca());
//   imap.deliver({{.text = "From: ...\n\nHello\n"}});
//   ... connect to 127.0.0.1:imap.port() as DovecotPeer::USER ...
//   EXPECT_EQ(imap.flags()[0], "\\Seen");
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/test_ca.h"

namespace qelt::test {

struct MailFile {
  std::string text;  // the message; line feeds become CRLF
  // Arrival time (INTERNALDATE, which SINCE compares); now when not given.
  std::optional<std::filesystem::file_time_type> arrived;
};

class DovecotPeer {
 public:
  static constexpr std::string_view USER = "agent@example.com";
  // Quotes and a backslash test the client's quoting; no blank (the settings drop blanks).
  static constexpr std::string_view PASSWORD = R"(app"Pass\word"7)";

  explicit DovecotPeer(const TestCa& ca);
  ~DovecotPeer();
  DovecotPeer(const DovecotPeer&) = delete;
  DovecotPeer& operator=(const DovecotPeer&) = delete;

  bool running() const { return pid_ > 0; }
  std::uint16_t port() const { return port_; }
  const std::filesystem::path& dir() const { return dir_; }

  // Puts messages into the user's INBOX; they are numbered in the order given.
  void deliver(const std::vector<MailFile>& messages);

  // The flags of every message of INBOX in sequence order, as doveadm prints them
  // ("\Seen", "" for none).
  std::vector<std::string> flags() const;

  // The server's log, for failure messages.
  std::string log() const;

 private:
  std::filesystem::path dir_;
  std::uint16_t port_ = 0;
  int pid_ = -1;
  int delivered_ = 0;
};

// Arrival time `age` ago.
std::filesystem::file_time_type arrived_ago(std::chrono::hours age);

}  // namespace qelt::test
