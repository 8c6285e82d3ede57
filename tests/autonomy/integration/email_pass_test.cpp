// The e-mail pass in-process: the mailbox status, and replies in a private Dovecot turned into
// logged, handled wake requests.
#include "autonomy/email_pass.h"

#include <chrono>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "autonomy/email_print.h"
#include "autonomy/mail_setup.h"
#include "state/clock.h"
#include "support/dovecot.h"
#include "support/sandbox.h"
#include "support/smtp_peer.h"
#include "support/test_ca.h"

namespace qelt::autonomy {
namespace {

using namespace std::chrono_literals;
using test::DovecotPeer;

// OWNER is both the sender every reply_mail claims and the owner SetUp configures, so replies
// built here pass the sender check.
constexpr std::string_view OWNER = "owner@example.org";

// This is the status a successful pass is expected to write: the mailbox user, a middle dot, then
// the short stamp of the given millisecond time.
std::string status_now(std::uint64_t ms) {
  return fmt::format("{} · checked {}", DovecotPeer::USER, clock::format_short_stamp(static_cast<std::int64_t>(ms)));
}

// The header claims a passing DKIM check. extra is placed just before Content-Type, so it must end
// with its own newline, as the References and In-Reply-To lines passed in do.
std::string reply_mail(std::string_view id, std::string_view subject, std::string_view extra, std::string_view body) {
  return fmt::format(
      "Authentication-Results: mx.example.com; dkim=pass header.d=example.org\nFrom: {}\nTo: {}\nSubject: {}\n"
      "Message-ID: {}\n{}Content-Type: text/plain; charset=utf-8\n\n{}\n",
      OWNER, DovecotPeer::USER, subject, id, extra, body);
}

class EmailPass : public test::DataDirTest {
 protected:
  // WAKE_QUEUE is cleared here because it is a global that outlives each test, and the counts
  // below assume it starts empty.
  void SetUp() override {
    DataDirTest::SetUp();
    test::install_mail_config(5s);
    test::set_mail_env(DovecotPeer::USER, DovecotPeer::PASSWORD, OWNER);
    WAKE_QUEUE.clear();
  }
};

TEST_F(EmailPass, WithoutSettingsTheStatusSaysSoAndNothingIsContacted) {
  test::SmtpPeer server(test::SmtpPeer::Mode::Silent);
  // The silent SMTP peer stands in at the IMAP port, so connections() can prove that no connection
  // is tried while QELT_EMAIL is unset.
  test::set_env("QELT_IMAP_PORT", std::to_string(server.port()));
  test::unset_env("QELT_EMAIL");
  check_email();
  Store s = snapshot();
  EXPECT_EQ(s.email_status, "Email isn't set up.");
  EXPECT_TRUE(s.log.empty());
  EXPECT_EQ(WAKE_QUEUE.size(), 0u);
  EXPECT_EQ(server.connections(), 0);

  // A mailbox that can't be reached: its error is the status, nothing else happens.
  test::set_env("QELT_EMAIL", DovecotPeer::USER);
  // The silent peer accepts but never answers. With one-second time-outs the visit fails quickly,
  // and its error becomes the status.
  test::install_mail_config(1s);
  check_email();
  EXPECT_TRUE(snapshot().email_status.starts_with("Couldn't reach 127.0.0.1: ")) << snapshot().email_status;
  EXPECT_TRUE(snapshot().log.empty());
}

TEST_F(EmailPass, RepliesBecomeHandledLoggedWakeRequestsOnce) {
  DovecotPeer imap(test::shared_test_ca());
  ASSERT_TRUE(imap.running());
  test::set_env("QELT_IMAP_PORT", std::to_string(imap.port()));
  with_store([](Store& s) {
    s.email_status = fmt::format("{} · checked 01-01 00:00", DovecotPeer::USER);
    // Each email_ids entry pairs a sent message id with its thread. The 500 handled ids fill the
    // list to the size kept, so the three new ids push out the oldest three.
    s.email_ids = {{"<s1@Q>", "old"}, {"<s2@Q>", "new"}};
    for (int i = 0; i < 500; ++i) s.email_handled.push_back(fmt::format("<h{}@x>", i));
  });

  // A good pass with no mail moves the status time on.
  std::uint64_t before = clock::read_now_ms();
  check_email();
  std::uint64_t after = clock::read_now_ms();
  std::string status = snapshot().email_status;
  // Either stamp is accepted because the short stamp can change between the two clock reads.
  EXPECT_TRUE(status == status_now(before) || status == status_now(after)) << status;

  // The three replies are: one that references both sent ids, one that answers s1 only through
  // In-Reply-To and has an empty body, and one that answers nothing.
  imap.deliver({
      {reply_mail("<a@example.org>", "Re: the report", "References: <s2@Q> <s1@Q>\n", "Yes.\r\nSend it.")},
      {reply_mail("<b@example.org>", "Empty", "In-Reply-To: <s1@Q>\n", "")},
      {reply_mail("<c@example.org>", "New idea", "", "Look at the logs.")},
  });
  check_email();

  std::vector<WakeRequest> queued = WAKE_QUEUE.copy();
  ASSERT_EQ(queued.size(), 3u) << imap.log();
  EXPECT_EQ(queued[0].source, "an email from you");
  // The prompt is "Subject: ", the subject, a blank line, then the text. The body's CRLF comes
  // back as LF.
  EXPECT_EQ(queued[0].prompt, "Subject: Re: the report\n\nYes.\nSend it.");
  EXPECT_EQ(queued[0].thread, "new");  // two sent ids in References: the newer one's thread
  ASSERT_TRUE(queued[0].email);
  EXPECT_EQ(queued[0].email->message_id, "<a@example.org>");
  EXPECT_EQ(queued[0].email->references, "<s2@Q> <s1@Q>");
  // An empty body becomes "(no text)" in the prompt, but the log summary below stays empty after
  // "Empty: ".
  EXPECT_EQ(queued[1].prompt, "Subject: Empty\n\n(no text)");
  EXPECT_EQ(queued[1].thread, "old");
  EXPECT_EQ(queued[2].prompt, "Subject: New idea\n\nLook at the logs.");
  EXPECT_EQ(queued[2].thread, std::nullopt);  // answers nothing sent

  Store s = snapshot();
  ASSERT_EQ(s.log.size(), 3u);
  EXPECT_EQ(s.log[0].source, "an email from you");
  // The summary is the subject, ": ", then the first line of the text, so "Yes.\r\nSend it." gives
  // "Yes.".
  EXPECT_EQ(s.log[0].summary, "Re: the report: Yes.");
  EXPECT_TRUE(s.log[0].acted);
  EXPECT_EQ(s.log[1].summary, "Empty: ");
  EXPECT_EQ(s.log[2].summary, "New idea: Look at the logs.");
  // 503 handled: the newest 500 kept.
  ASSERT_EQ(s.email_handled.size(), 500u);
  // There are 500 preloaded ids plus 3 new ones, 503 in all. The oldest three, <h0@x> to <h2@x>,
  // are dropped, so the list starts at <h3@x>.
  EXPECT_EQ(s.email_handled.front(), "<h3@x>");
  EXPECT_EQ(std::vector<std::string>(s.email_handled.end() - 3, s.email_handled.end()),
            (std::vector<std::string>{"<a@example.org>", "<b@example.org>", "<c@example.org>"}));
  EXPECT_EQ(imap.flags(), (std::vector<std::string>{"\\Seen", "\\Seen", "\\Seen"}));

  // Handled once: they are seen and handled now, so the next pass adds nothing.
  check_email();
  EXPECT_EQ(WAKE_QUEUE.size(), 3u);
  EXPECT_EQ(snapshot().log.size(), 3u);
}

TEST_F(EmailPass, TheThreadPassesAtOnceThenEvery45Seconds) {
  // The injected sleep throws Stop to break out of the otherwise endless pass loop after the
  // second sleep.
  struct Stop {};
  test::unset_env("QELT_EMAIL");
  std::vector<std::chrono::milliseconds> sleeps;
  auto sleep = [&](std::chrono::milliseconds d) {
    // Clearing the status after each check means the next check proves a fresh pass ran before
    // that sleep too.
    EXPECT_EQ(snapshot().email_status, "Email isn't set up.");  // a pass ran before each sleep
    with_store([](Store& s) { s.email_status.clear(); });
    sleeps.push_back(d);
    if (sleeps.size() == 2) throw Stop{};
  };
  EXPECT_THROW(run_email_passes(sleep), Stop);
  // A pass runs before the first sleep, and every wait between passes is 45 s.
  EXPECT_EQ(sleeps, (std::vector<std::chrono::milliseconds>{45s, 45s}));
}

}  // namespace
}  // namespace qelt::autonomy
