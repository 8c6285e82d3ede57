// One mailbox visit against a private Dovecot and against a scripted TLS IMAP peer.
#include <chrono>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "autonomy/email.h"
#include "autonomy/email_print.h"
#include "support/dovecot.h"
#include "support/sandbox.h"
#include "support/test_ca.h"
#include "support/tls_peer.h"

namespace qelt::email {
namespace {

using namespace std::chrono_literals;
using test::DovecotPeer;
using test::MailFile;

// The config trusts the shared test CA and uses one value for both connect and I/O time-outs. The
// default message bound is 64 << 20 = 67,108,864 bytes.
void install_test_config(std::chrono::milliseconds io = 5s, std::size_t max_message = 64u << 20) {
  ClientConfig c;
  c.ca_file = test::shared_test_ca().ca_pem().string();
  c.connect_timeout = io;
  c.io_timeout = io;
  c.max_message_bytes = max_message;
  install_client_config(c);
}

// The defaults pass every check: a DKIM pass, the owner as sender, and a "Re:" subject. Tests
// change one field to break one check.
struct Mail {
  std::string from = "owner@example.org";
  std::string id = "<m@example.org>";
  std::string auth = "Authentication-Results: mx.example.com; dkim=pass header.d=example.org\n";
  std::string extra;  // more header lines
  std::string subject = "Re: the report";
  std::string body = "Thanks, go on.";

  // auth and extra must each end with a newline when they are non-empty. The headers use LF line
  // ends.
  std::string text() const {
    return fmt::format("Return-Path: <x@example.org>\n{}From: {}\nTo: agent@example.com\nSubject: {}\nMessage-ID: {}\n{}"
                       "Content-Type: text/plain; charset=utf-8\n\n{}\n",
                       auth, from, subject, id, extra, body);
  }
};

class EmailVisitDovecot : public test::DataDirTest {
 protected:
  void SetUp() override {
    DataDirTest::SetUp();
    install_test_config();
    ASSERT_TRUE(imap.running());
  }
  EmailSettings settings(std::string owner = "owner@example.org") const {
    return {std::string(DovecotPeer::USER), std::string(DovecotPeer::PASSWORD), owner, "127.0.0.1", imap.port(),
            "127.0.0.1", 465};
  }
  DovecotPeer imap{test::shared_test_ca()};
};

TEST_F(EmailVisitDovecot, ReturnsAnAuthenticatedReplyAndMarksItSeen) {
  Mail m;
  // The From header has a display name and mixed case. The reply keeps only the bare address, with
  // its case unchanged.
  m.from = "\"The Owner\" <Owner@Example.ORG>";
  m.id = "<reply-1@example.org>";
  // This is an RFC 2047 encoded subject. The expected reply below holds its decoded form.
  m.subject = "=?UTF-8?B?UmU6IFLDqXN1bcOp?=";
  // References is folded onto a continuation line. The expectation shows it joined with a single
  // space.
  m.extra = "In-Reply-To: <sent-1@qelt.local>\nReferences: <root@example.org>\n   <sent-1@qelt.local>\n";
  // The quoted part from "On ... wrote:" onward is dropped from the reply's text, leaving "Yes,
  // send it.".
  m.body = "Yes, send it.\n\nOn Mon, 2 Mar 2026, QELT wrote:\n> Shall I send it?\n";
  imap.deliver({{m.text()}});

  const std::vector<std::string> sent{"<sent-1@qelt.local>"};
  // check_replies takes the settings, the sent ids, the handled ids and a filter. Here is_wanted
  // runs with own-mailbox mode off.
  auto got = check_replies(settings(), sent, {}, [&](const EmailReply& r) { return is_wanted(sent, false, r); });
  ASSERT_TRUE(got) << got.error() << imap.log();
  ASSERT_EQ(got->size(), 1u);
  EXPECT_EQ(got->front(), (EmailReply{"<reply-1@example.org>", "<root@example.org> <sent-1@qelt.local>",
                                      "<sent-1@qelt.local>", "Re: Résumé", "Owner@Example.ORG", "Yes, send it.", 1, true}));
  // The accepted reply is marked \Seen on the server.
  EXPECT_EQ(imap.flags(), std::vector<std::string>{"\\Seen"});

  // Seen now: the next visit finds nothing. By name this time: SNI and the certificate's DNS
  // name, and "localhost" may resolve to ::1 first, where nothing listens.
  auto by_name = settings();
  by_name.imap_host = "localhost";
  // A null filter is allowed. A visit that finds no unseen mail returns an empty list.
  auto again = check_replies(by_name, sent, {}, nullptr);
  ASSERT_TRUE(again) << again.error();
  EXPECT_TRUE(again->empty());
}

TEST_F(EmailVisitDovecot, PassesOverWhatIsNotAReplyAndLeavesItUnseen) {
  // Own-mailbox mode: the person writes from the agent's address.
  const std::string owner(DovecotPeer::USER);
  const std::vector<std::string> sent{"<sent-1@qelt.local>"};
  const std::vector<std::string> handled{"<handled@x>"};
  struct Case {
    const char* name;
    Mail mail;
    std::optional<std::filesystem::file_time_type> arrived;
  };
  // make starts from a reply that would be accepted, sent from the owner and answering sent-1, and
  // edit then breaks one thing in it.
  auto make = [&](auto edit) {
    Mail m;
    m.from = owner;
    m.extra = "In-Reply-To: <sent-1@qelt.local>\n";
    edit(m);
    return m;
  };
  const std::vector<Case> cases = {
      {"no Authentication-Results", make([](Mail& m) { m.auth = ""; }), {}},
      {"DKIM=FAIL", make([](Mail& m) { m.auth = "Authentication-Results: mx; DKIM=FAIL; spf=pass\n"; }), {}},
      {"spf=softfail", make([](Mail& m) { m.auth = "Authentication-Results: mx; dkim=pass; spf=softfail\n"; }), {}},
      {"dkim=none", make([](Mail& m) { m.auth = "Authentication-Results: mx; dkim=none; spf=neutral\n"; }), {}},
      {"a pass only in a lower header",
       make([](Mail& m) { m.auth = "Authentication-Results: mx; spf=none\nAuthentication-Results: fake; dkim=pass\n"; }), {}},
      {"From with two addresses", make([&](Mail& m) { m.from = owner + ", other@example.org"; }), {}},
      {"another sender", make([&](Mail& m) { m.from = "x" + owner; }), {}},
      {"a copy of a sent mail", make([](Mail& m) { m.id = "<sent-1@qelt.local>"; }), {}},
      {"a handled id", make([](Mail& m) { m.id = "<handled@x>"; }), {}},
      {"older than three days", make([](Mail&) {}), test::arrived_ago(std::chrono::hours(24 * 4 + 1))},
      {"own mailbox: no qelt in the subject, answering nothing sent",
       make([](Mail& m) { m.extra = "In-Reply-To: <other@x>\nReferences: <other@x>\n"; }), {}},
  };
  std::vector<MailFile> files;
  for (const auto& c : cases) files.push_back({c.mail.text(), c.arrived});
  // Two that are accepted: one answers a sent mail, one names the product.
  files.push_back({make([](Mail& m) { m.id = "<ok-1@x>"; }).text(), {}});
  // This one answers nothing, since extra is cleared, but is accepted in own-mailbox mode because
  // its subject names QELT.
  files.push_back({make([](Mail& m) {
                     m.id = "<ok-2@x>";
                     m.extra = "";
                     m.subject = "A task for QELT";
                   }).text(),
                   {}});
  imap.deliver(files);

  auto got = check_replies(settings(owner), sent, handled,
                           [&](const EmailReply& r) { return is_wanted(sent, true, r); });
  ASSERT_TRUE(got) << got.error() << imap.log();
  std::vector<std::string> ids;
  for (const auto& r : *got) ids.push_back(r.message_id);
  // Accepted replies come back in delivery order.
  EXPECT_EQ(ids, (std::vector<std::string>{"<ok-1@x>", "<ok-2@x>"}));
  const auto flags = imap.flags();
  // Flags follow delivery order. Every rejected message stays unseen (""), and only the two
  // accepted ones become \Seen.
  ASSERT_EQ(flags.size(), cases.size() + 2);
  for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(flags[i], "") << cases[i].name;
  EXPECT_EQ(flags[cases.size()], "\\Seen");
  EXPECT_EQ(flags[cases.size() + 1], "\\Seen");
}

TEST_F(EmailVisitDovecot, RefusedSignInAndUntrustedCertificate) {
  auto s = settings();
  s.password = "wrong";
  auto refused = check_replies(s, {}, {}, nullptr);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("Sign-in refused (")) << refused.error();
  EXPECT_TRUE(refused.error().ends_with("). Check the app password.")) << refused.error();
  // The server's reason must appear inside the parentheses, not an empty pair.
  EXPECT_FALSE(refused.error().starts_with("Sign-in refused ()")) << refused.error();

  ClientConfig other;
  // A freshly made CA did not sign Dovecot's certificate, so verification fails.
  other.ca_file = test::make_test_ca().ca_pem().string();
  other.connect_timeout = other.io_timeout = 5s;
  install_client_config(other);
  auto untrusted = check_replies(settings(), {}, {}, nullptr);
  ASSERT_FALSE(untrusted);
  EXPECT_TRUE(untrusted.error().starts_with("Couldn't reach 127.0.0.1: certificate verify failed")) << untrusted.error();
}

// ---- scripted peer: exact bytes ----

class EmailVisitScripted : public test::DataDirTest {
 protected:
  void SetUp() override {
    DataDirTest::SetUp();
    install_test_config(2s);
  }
  // The default password holds quote marks and a backslash, to test quoting in the LOGIN command.
  static EmailSettings settings(std::uint16_t port, std::string password = R"(app"Pass\word"7)",
                                std::string owner = "owner@example.org") {
    return {"agent@example.com", std::move(password), std::move(owner), "127.0.0.1", port, "127.0.0.1", 465};
  }
  // lines splits on CRLF. A final piece without CRLF is kept, so "a\r\nb" gives {"a","b"} and
  // "a\r\n" gives {"a"}.
  static std::vector<std::string> lines(const std::string& received) {
    std::vector<std::string> out;
    std::size_t i = 0;
    while (i < received.size()) {
      auto e = received.find("\r\n", i);
      if (e == std::string::npos) e = received.size();
      out.push_back(received.substr(i, e - i));
      i = e + 2;
    }
    return out;
  }
};

// Appended to a command's tag, this forms that command's tagged OK.
const std::string OK_PREFIX = " OK done\r\n";

TEST_F(EmailVisitScripted, QuotesTheSignInAndSearchesLastWhenNothingIsNew) {
  // The peer answers up to four commands. SEARCH gets an empty result and LOGOUT gets a BYE before
  // each tagged OK.
  test::ScriptedTlsPeer peer(test::shared_test_ca(), [](test::PeerSession& s) {
    s.send("* OK [CAPABILITY IMAP4rev1] ready\r\n");
    for (int i = 0; i < 4; ++i) {
      auto line = s.read_line();
      if (!line) return;
      if (line->find("SEARCH") != std::string::npos) s.send("* SEARCH\r\n");
      if (line->find("LOGOUT") != std::string::npos) s.send("* BYE bye\r\n");
      s.send(test::tag_of(*line) + OK_PREFIX);
    }
    s.wait_for_close();
  });
  // The owner is searched without the quotation marks written around it.
  auto got = check_replies(settings(peer.port(), R"(app"Pass\word"7)", "\"owner@example.org\""), {}, {}, nullptr);
  ASSERT_TRUE(got) << got.error();
  EXPECT_TRUE(got->empty());
  peer.wait();
  const auto sent = lines(peer.received());
  ASSERT_EQ(sent.size(), 4u) << peer.received();
  // Inside an IMAP quoted string, each quote mark and backslash is escaped with a backslash.
  EXPECT_EQ(sent[0], R"(A0001 LOGIN "agent@example.com" "app\"Pass\\word\"7")");
  EXPECT_EQ(sent[1], R"(A0002 SELECT "INBOX")");
  // An empty SEARCH result sends the client straight to LOGOUT with no FETCH, so only four
  // commands are sent.
  EXPECT_TRUE(sent[2].starts_with("A0003 SEARCH UNSEEN SINCE ")) << sent[2];
  EXPECT_TRUE(sent[2].ends_with(R"( FROM "owner@example.org")")) << sent[2];
  EXPECT_EQ(sent[3], "A0004 LOGOUT");
}

TEST_F(EmailVisitScripted, EightBitPasswordGoesAsALiteralAndFailedSelectEndsWithoutLogout) {
  // A password with non-ASCII bytes cannot go as a quoted string. It is sent as a literal
  // announced by its byte count.
  const std::string password = "pässwörd";
  std::optional<std::string> before_continuation;
  bool client_closed = false;
  test::ScriptedTlsPeer peer(test::shared_test_ca(), [&](test::PeerSession& s) {
    s.send("* OK ready\r\n");
    auto login = s.read_line();
    if (!login) return;
    before_continuation = *login;
    // An untagged response comes before the "+" continuation, and the client must wait for the "+"
    // before sending the password bytes.
    s.send("* OK [ALERT] still here\r\n+ go ahead\r\n");
    // The count is in bytes: "pässwörd" has 8 characters but 10 UTF-8 bytes.
    auto bytes = s.read_bytes(password.size());
    auto rest = s.read_line();
    if (!bytes || !rest) return;
    s.send("* CAPABILITY IMAP4rev1\r\nA0001 OK logged in\r\n");
    auto select = s.read_line();
    if (!select) return;
    // SELECT fails with NO. The client must close without LOGOUT, and the text after the response
    // code becomes the error.
    s.send("* OK noise\r\n" + test::tag_of(*select) + " NO [NONEXISTENT] Mailbox doesn't exist: INBOX\r\n");
    client_closed = s.wait_for_close();
  });
  auto got = check_replies(settings(peer.port(), password), {}, {}, nullptr);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "Mailbox doesn't exist: INBOX");
  peer.wait();
  EXPECT_EQ(before_continuation, fmt::format("A0001 LOGIN \"agent@example.com\" {{{}}}", password.size()));
  const auto sent = lines(peer.received());
  // Three lines are expected: LOGIN with the literal count, the raw password bytes, then SELECT,
  // with no LOGOUT after them.
  ASSERT_EQ(sent.size(), 3u) << peer.received();
  EXPECT_EQ(sent[1], password);
  EXPECT_EQ(sent[2], R"(A0002 SELECT "INBOX")");
  EXPECT_TRUE(client_closed);
}

// This is a minimal reply with CRLF headers, a DKIM pass, the owner as sender and the id <r@x>.
std::string reply_text(std::string body) {
  return "From: owner@example.org\r\nAuthentication-Results: mx; dkim=pass\r\nMessage-ID: <r@x>\r\nSubject: s\r\n\r\n" + body;
}

TEST_F(EmailVisitScripted, ReadsLiteralsByCountInAnyItemOrder) {
  // The 5000-byte message sent below is over the 4096-byte bound.
  install_test_config(2s, 4096);  // the first message is over this bound, the second nests too deep
  // The body holds lines that look like a tagged FETCH completion and an EXISTS. Reading the
  // literal by its byte count must keep them as text.
  const std::string body = reply_text("First line\r\nA0004 OK FETCH completed\r\n* 9 EXISTS\r\nlast line\r\n");
  const std::string big(5000, 'x');
  std::vector<std::string> after_fetch;
  test::ScriptedTlsPeer peer(test::shared_test_ca(), [&](test::PeerSession& s) {
    s.send("* OK ready\r\n");
    auto l = s.read_line();  // LOGIN
    s.send("* CAPABILITY IMAP4rev1\r\n" + test::tag_of(*l) + " OK in\r\n");
    l = s.read_line();  // SELECT
    s.send("* 3 EXISTS\r\n* OK [UIDVALIDITY 1] ok\r\n" + test::tag_of(*l) + " OK [READ-WRITE] selected\r\n");
    l = s.read_line();  // SEARCH
    // The search results arrive in two untagged SEARCH responses with an EXISTS between them.
    // Their union, 2 and 3, must become one FETCH.
    s.send("* SEARCH 2\r\n* 4 EXISTS\r\n* SEARCH 3\r\n" + test::tag_of(*l) + " OK searched\r\n");
    l = s.read_line();  // FETCH
    if (!l || *l != "A0004 FETCH 2,3 BODY.PEEK[]") return;
    // Message 2 is over the size bound and must be skipped.
    s.send(fmt::format("* 2 FETCH (UID 9 BODY[] {{{}}}\r\n{} FLAGS ())\r\n", big.size(), big));
    // A second response for message 2 opens half a million parentheses and never closes them, so
    // it must be dropped without stopping the visit.
    s.send("* 2 FETCH (UID 9 " + std::string(500'000, '(') + "\r\n");  // nested past any sane depth
    // Message 3 lists FLAGS first and UID after the body, so the items must be read in any order.
    s.send(fmt::format("* 3 FETCH (FLAGS (\\Recent) BODY[] {{{}}}\r\n{} UID 10)\r\n", body.size(), body));
    // A later FETCH for message 3 with no body must not replace the body already read.
    s.send("* 3 FETCH (FLAGS (\\Recent))\r\nA0004 OK fetched\r\n");
    while (auto next = s.read_line()) {
      after_fetch.push_back(*next);
      if (next->find("LOGOUT") != std::string::npos) s.send("* BYE\r\n");
      s.send(test::tag_of(*next) + OK_PREFIX);
    }
  });
  auto got = check_replies(settings(peer.port()), {}, {}, [](const EmailReply&) { return true; });
  ASSERT_TRUE(got) << got.error();
  ASSERT_EQ(got->size(), 1u);
  EXPECT_EQ(got->front().seq, 3u);
  EXPECT_EQ(got->front().text, "First line\nA0004 OK FETCH completed\n* 9 EXISTS\nlast line");
  peer.wait();
  // Only message 3 is marked seen. The skipped message 2 is left untouched.
  EXPECT_EQ(after_fetch, (std::vector<std::string>{"A0005 STORE 3 +FLAGS (\\Seen)", "A0006 LOGOUT"}));
}

TEST_F(EmailVisitScripted, ASilentServerEndsTheVisitWithinTheTimeOut) {
  struct Case {
    const char* name;
    bool handshake;
    bool greet;
    const char* want_prefix;
  };
  // The visit fails at three different points. The first two are reported as unreachable, and
  // silence after the greeting is reported as a refused sign-in.
  const Case cases[] = {
      {"accepts but never completes TLS", false, false, "Couldn't reach 127.0.0.1: timed out after 500 ms"},
      {"never greets", true, false, "Couldn't reach 127.0.0.1: No answer from the mail server (timed out after 500 ms)"},
      {"silent after the greeting", true, true, "Sign-in refused (No answer from the mail server (timed out after 500 ms))"},
  };
  // With a 500 ms time-out, each case must end well under the 3 s bound below.
  install_test_config(500ms);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    bool closed = false;
    test::ScriptedTlsPeer peer(
        test::shared_test_ca(),
        [&](test::PeerSession& s) {
          if (c.greet) s.send("* OK ready\r\n");
          closed = s.wait_for_close();
        },
        c.handshake);
    const auto start = std::chrono::steady_clock::now();
    auto got = check_replies(settings(peer.port()), {}, {}, nullptr);
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().starts_with(c.want_prefix)) << got.error();
    EXPECT_LT(took, 3s);
    peer.wait();
    // In each case the client must close the connection itself after giving up.
    EXPECT_TRUE(closed) << "the client closes the connection";
  }
}

TEST_F(EmailVisitScripted, AnOverlongLineEndsTheStep) {
  bool closed = false;
  test::ScriptedTlsPeer peer(test::shared_test_ca(), [&](test::PeerSession& s) {
    s.send("* OK ready\r\n");
    if (!s.read_line()) return;
    // This sends a single line of (1 << 20) + 10 = 1,048,586 x's with no CRLF, in answer to LOGIN.
    s.send("* " + std::string((1 << 20) + 10, 'x'));
    closed = s.wait_for_close();
  });
  auto got = check_replies(settings(peer.port()), {}, {}, nullptr);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "Sign-in refused (Bad answer from the mail server: a line over the length limit). Check the app password.");
  peer.wait();
  EXPECT_TRUE(closed);
}

TEST_F(EmailVisitScripted, NoServerAtThePort) {
  std::uint16_t port = 0;
  { test::ScriptedTlsPeer gone(test::shared_test_ca(), [](test::PeerSession&) {}); port = gone.port(); }
  auto got = check_replies(settings(port), {}, {}, nullptr);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "Couldn't reach 127.0.0.1: connection refused");
}

}  // namespace
}  // namespace qelt::email
