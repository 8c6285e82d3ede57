// Sending mail against the loopback SMTP sink and misbehaving SMTP peers, through email::send and
// the email_person tool.
#include <chrono>
#include <regex>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "autonomy/autonomy.h"
#include "autonomy/email.h"
#include "autonomy/mail_headers.h"
#include "autonomy/mail_setup.h"
#include "support/sandbox.h"
#include "support/smtp_peer.h"
#include "support/smtp_sink.h"
#include "support/test_ca.h"
#include "support/tls_peer.h"
#include "tools/dispatch/tools.h"

namespace qelt::email {
namespace {

using namespace std::chrono_literals;
using test::SmtpPeer;

// The address is in mixed case, and the From header and the Message-ID domain must keep it exactly
// as written.
constexpr std::string_view ADDRESS = "agent@Example.COM";
constexpr std::string_view OWNER = "owner@example.org";

class EmailSend : public test::DataDirTest {
 protected:
  // Each test starts on the sink's STARTTLS port through QELT_SMTP_PORT, with 5 s time-outs and
  // the sink's implicit-TLS port in the client config.
  void SetUp() override {
    DataDirTest::SetUp();
    ASSERT_TRUE(sink.running());
    use_timeouts(5s);
    test::set_mail_env(ADDRESS, test::SmtpSink::PASSWORD, OWNER);
    use_port(sink.starttls_port());
    work = test::make_temp_dir("work");
  }
  // This reinstalls the client config. The implicit-TLS port defaults to the sink's smtps port,
  // and a case can point it at a misbehaving peer instead.
  void use_timeouts(std::chrono::milliseconds t, std::optional<std::uint16_t> implicit_tls = std::nullopt) {
    test::install_mail_config(t, implicit_tls.value_or(sink.smtps_port()));
  }
  void use_port(std::uint16_t port) { test::set_env("QELT_SMTP_PORT", std::to_string(port)); }
  // If the settings fail to load, the test fails but goes on with an empty EmailSettings instead
  // of stopping.
  EmailSettings settings() {
    auto s = load_settings();
    EXPECT_TRUE(s) << s.error();
    return s.value_or(EmailSettings{});
  }
  // The thread passed to the tool decides where the sent message id is filed. Without a thread,
  // nothing is filed.
  ToolResult email_person(std::string_view input, std::optional<std::string> thread) {
    return tools::run_tool("email_person", json::parse(input).value(), work, stop, std::move(thread));
  }

  test::SmtpSink sink{test::shared_test_ca(), ADDRESS};
  std::filesystem::path work;
  std::atomic<bool> stop{false};
};


TEST_F(EmailSend, EmailPersonOverStartTlsAndImplicitTls) {
  // The subject and body hold non-ASCII text, and one line starts with a dot, to test both
  // encoding and line handling.
  const std::string input = R"({"subject":"Résumé ✔ ready","body":"Hello é\nline two\n.dot line\n"})";
  struct Case {
    const char* listener;
    std::uint16_t port;
    std::optional<std::string> thread;
  };
  // The same tool call goes first over STARTTLS with a thread, then over implicit TLS without one.
  const Case cases[] = {{"starttls", sink.starttls_port(), "t-1"}, {"smtps", sink.smtps_port(), std::nullopt}};
  std::size_t sent = 0;
  for (const auto& c : cases) {
    use_port(c.port);
    ToolResult r = email_person(input, c.thread);
    ASSERT_FALSE(r.is_error) << c.listener << ": " << r.first_text();
    EXPECT_EQ(r.summary, "to owner@example.org");
    EXPECT_EQ(r.first_text(), "Sent to owner@example.org. Their reply will come back to this thread.");

    auto got = sink.messages();
    // The sink keeps every message, so the expected count grows by one with each case.
    ASSERT_EQ(got.size(), ++sent) << sink.log();
    const test::SinkMessage& m = got.back();
    EXPECT_EQ(m.listener, c.listener);
    EXPECT_EQ(m.user, ADDRESS);
    EXPECT_EQ(m.mail_from, ADDRESS);
    EXPECT_EQ(m.rcpt_tos, std::vector<std::string>{std::string(OWNER)});
    EXPECT_EQ(test::header(m.eml, "From"), "QELT <agent@Example.COM>");
    EXPECT_EQ(test::header(m.eml, "To"), OWNER);
    EXPECT_EQ(test::header(m.eml, "Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(test::header(m.eml, "Content-Transfer-Encoding"), "quoted-printable");
    // The body goes out quoted-printable with CRLF line ends: é becomes =C3=A9, and ".dot line"
    // arrives with a single dot.
    EXPECT_NE(m.eml.find("\r\n\r\nHello =C3=A9\r\nline two\r\n.dot line\r\n"), std::string::npos) << m.eml;
    std::string subject_raw = test::header(m.eml, "Subject").value_or("");
    // The raw Subject header must not carry é unencoded. parse_reply below decodes it back, with
    // the "QELT · " prefix added.
    EXPECT_EQ(subject_raw.find("é"), std::string::npos) << "sent encoded: " << subject_raw;

    auto back = parse_reply(m.eml, 1);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->subject, "QELT · Résumé ✔ ready");
    // The message id is "<qelt.", hex digits, "@", then the address's domain with its case kept.
    EXPECT_TRUE(std::regex_match(back->message_id, std::regex("<qelt\\.[0-9a-f]+@Example\\.COM>"))) << back->message_id;

    // Filed with the calling thread; without one nothing is filed.
    auto ids = autonomy::snapshot().email_ids;
    // There is still only one entry after the threadless second case, because that send filed
    // nothing.
    ASSERT_EQ(ids.size(), 1u);
    if (c.thread) {
      EXPECT_EQ(ids[0], (std::pair{back->message_id, *c.thread}));
    }
  }
}

TEST_F(EmailSend, SendReturnsTheIdThatWentOut) {
  // The reply's message id and references feed the threading headers of the answer.
  EmailReply reply{.message_id = "<r1@example.org>", .references = "<r0@example.org>"};
  auto id = send(settings(), "Re: the build", "Green.", reply);
  ASSERT_TRUE(id) << id.error();
  auto got = sink.messages();
  ASSERT_EQ(got.size(), 1u);
  // send returns exactly the Message-Id that was written into the outgoing message.
  EXPECT_EQ(test::header(got[0].eml, "Message-Id"), *id);
  EXPECT_EQ(test::header(got[0].eml, "In-Reply-To"), "<r1@example.org>");
  // The References header is the reply's References with the reply's own Message-ID appended.
  EXPECT_EQ(test::header(got[0].eml, "References"), "<r0@example.org> <r1@example.org>");
}

TEST_F(EmailSend, FailuresAreReportedAndNothingGoesOutInTheClear) {
  SmtpPeer plain(SmtpPeer::Mode::NoStartTls);
  SmtpPeer silent(SmtpPeer::Mode::Silent);
  // This TLS peer follows the SMTP dialogue until the MAIL command, then stops answering.
  test::ScriptedTlsPeer stalls(test::shared_test_ca(), test::smtp_goes_silent_at("MAIL"));
  struct Case {
    const char* name;
    std::function<void(EmailSettings&)> setup;
    const char* want_prefix;
    std::function<void()> check;
  };
  // Each case edits the loaded settings, names the expected error prefix, and then checks what the
  // peers received.
  const Case cases[] = {
      {"a wrong password", [](EmailSettings& s) { s.password = "wrong"; }, "Sending failed: ",
       [&] { EXPECT_TRUE(sink.messages().empty()); }},
      {"an owner that is not an address",
       [&](EmailSettings& s) {
         s.smtp_port = plain.port();
         // An owner that is not an address is refused before any connection, so the plain peer
         // sees no connection.
         s.owner = "not an address";
       },
       "Bad address not an address: ", [&] { EXPECT_EQ(plain.connections(), 0); }},
      {"a port without STARTTLS", [&](EmailSettings& s) { s.smtp_port = plain.port(); }, "Sending failed: ",
       [&] {
         // The server offers no STARTTLS, so the client connects once and never sends AUTH or MAIL
         // FROM in the clear.
         EXPECT_EQ(plain.connections(), 1);
         EXPECT_EQ(plain.received().find("MAIL FROM"), std::string::npos) << plain.received();
         EXPECT_EQ(plain.received().find("AUTH"), std::string::npos) << plain.received();
       }},
      {"a silent server", [&](EmailSettings& s) { s.smtp_port = silent.port(); }, "Sending failed: ", [] {}},
      {"a silent server on the implicit-TLS port",
       [&](EmailSettings& s) {
         s.smtp_port = silent.port();
         // use_timeouts also points the implicit-TLS port at the silent peer, and this stays in
         // force until a later case installs another config.
         use_timeouts(1s, silent.port());
       },
       "Sending failed: ", [&] { EXPECT_EQ(silent.connections(), 2); }},
      {"a server that stops answering after the sign-in",
       [&](EmailSettings& s) {
         s.smtp_port = stalls.port();
         // Seeing MAIL FROM shows that sign-in succeeded and the envelope was sent before the peer
         // went quiet.
         use_timeouts(1s, stalls.port());
       },
       "Sending failed: ", [&] { EXPECT_NE(stalls.received().find("MAIL FROM:<agent@Example.COM>"), std::string::npos) << stalls.received(); }},
  };
  // This is installed once before the loop, so every case fails within its one-second time-outs.
  use_timeouts(1s);
  for (const auto& c : cases) {
    EmailSettings s = settings();
    c.setup(s);
    const auto t0 = std::chrono::steady_clock::now();
    auto sent = send(s, "s", "b", std::nullopt);
    const auto took = std::chrono::steady_clock::now() - t0;
    ASSERT_FALSE(sent) << c.name;
    EXPECT_TRUE(sent.error().starts_with(c.want_prefix)) << c.name << ": " << sent.error();
    // With one-second time-outs a silent server is given up on long before this.
    EXPECT_LT(took, 20s) << c.name;
    // The trace is added after the send so that failures inside c.check() carry the case name and
    // the error.
    SCOPED_TRACE(fmt::format("{}: {}", c.name, sent.error()));
    c.check();
  }
}

TEST_F(EmailSend, SubjectLineBreaksMakeNoHeaders) {
  // The subject tries to start a new Bcc header line.
  auto id = send(settings(), "Hi\r\nBcc: spy@example.net", "b", std::nullopt);
  ASSERT_TRUE(id) << id.error();
  auto got = sink.messages();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].rcpt_tos, std::vector<std::string>{std::string(OWNER)});
  // The line break is replaced by a single space, so "Bcc:" stays inside the Subject, and the
  // owner remains the only recipient.
  EXPECT_EQ(test::header(got[0].eml, "Subject"), "Hi Bcc: spy@example.net");
  EXPECT_FALSE(test::header(got[0].eml, "Bcc"));
}

TEST_F(EmailSend, EmailPersonPassesFailuresOnAndFilesNothing) {
  // The tool's error must point the person at the setup instructions when no address is
  // configured.
  test::unset_env("QELT_EMAIL");
  ToolResult unset = email_person(R"({"subject":"s","body":"b"})", "t-1");
  EXPECT_TRUE(unset.is_error);
  EXPECT_EQ(unset.first_text(), "Email isn't set up. The person can set it up: see QELT-Desktop's README, Email.");

  test::set_env("QELT_EMAIL", ADDRESS);
  // The sink refuses the wrong password. The tool passes the error on and files no id, even though
  // a thread was given.
  test::set_env("QELT_EMAIL_PASSWORD", "wrong");
  ToolResult refused = email_person(R"({"subject":"s","body":"b"})", "t-1");
  EXPECT_TRUE(refused.is_error);
  EXPECT_TRUE(refused.first_text().starts_with("Sending failed: ")) << refused.first_text();
  EXPECT_TRUE(autonomy::snapshot().email_ids.empty());
  EXPECT_TRUE(sink.messages().empty());
}

}  // namespace
}  // namespace qelt::email
