// The e-mail half of the wake pass, in-process: a reply in Dovecot becomes a wake turn against the
// fake Messages service, and the first pass after the turn mails the answer to the SMTP sink.
#include <chrono>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "agent/run_wait.h"
#include "agent/turn_script.h"
#include "autonomy/email_pass.h"
#include "autonomy/email_print.h"
#include "autonomy/wake.h"
#include "state/clock.h"
#include "support/dovecot.h"
#include "support/fake_service.h"
#include "autonomy/mail_headers.h"
#include "autonomy/mail_setup.h"
#include "support/sandbox.h"
#include "support/smtp_sink.h"
#include "support/test_ca.h"

namespace qelt::autonomy {
namespace {

using namespace std::chrono_literals;
using test::DovecotPeer;

// The window handle passed to every wake_pass call in this file; the tests only pass it through.
constexpr agent::WindowHandle WINDOW = 7;
// The owner's address goes into the mail settings and is also the From of the delivered reply, so
// the wake text addresses the sender as "you".
constexpr std::string_view OWNER = "owner@example.org";
// The path on the fake service that model turns are posted to; the tests count requests here to
// see whether a turn ran.
const std::string MESSAGES = "/v1/messages";


// Each test gets an SMTP sink, a fake model service, an empty wake queue, no owed reply, and
// shared agent state holding one thread.
class EmailWake : public test::DataDirTest {
 protected:
  // The data directory is set up before the mail config and environment are written. The sink must
  // be running before its ports are read. SMTPS and STARTTLS take separate ports. WAKE_QUEUE and
  // PENDING_REPLY are process-wide, so they are emptied here; take() throws away any answer an
  // earlier test left owed.
  void SetUp() override {
    DataDirTest::SetUp();
    ASSERT_TRUE(sink.running());
    test::install_mail_config(5s, sink.smtps_port());
    test::set_mail_env(DovecotPeer::USER, DovecotPeer::PASSWORD, OWNER);
    test::set_env("QELT_SMTP_PORT", std::to_string(sink.starttls_port()));
    test::use_fake_model(svc);
    // Every model turn answers with this fixed text, which the first test expects to see mailed
    // back.
    svc.set_handler([](const test::RecordedRequest&) { return test::text_reply("Done, the build is green."); });
    WAKE_QUEUE.clear();
    PENDING_REPLY.take();
    Thread t = Thread::create(test::make_temp_dir("w"));
    thread = t.id;
    // The shared state holds only this thread, so every wake in these tests lands on it.
    shared = std::make_shared<agent::SharedState>(std::vector<Thread>{std::move(t)});
  }
  void wait_idle() {
    // This asserts rather than returns, so a turn that never finishes fails the test.
    ASSERT_TRUE(test::wait_for_state(*shared, [](const agent::SharedState& s) { return !s.running; }));
  }
  // Adds items to the thread as a finished turn would have.
  void add_items(std::vector<Item> items) {
    // The shared state's own mutex is held, so these additions cannot race a turn that is writing
    // items. The thread from SetUp is assumed to still be there.
    std::lock_guard guard(shared->mutex);
    for (Item& i : items) shared->find_thread(thread)->items.push_back(SharedItem(std::move(i)));
  }
  std::size_t item_count() {
    std::lock_guard guard(shared->mutex);
    return shared->find_thread(thread)->items.size();
  }

  test::SmtpSink sink{test::shared_test_ca(), DovecotPeer::USER, DovecotPeer::PASSWORD};
  test::FakeService svc;
  agent::SharedStateRef shared;
  std::string thread;
};

TEST_F(EmailWake, AReplyWakesATurnAndItsLastWordsAreMailedBack) {
  DovecotPeer imap(test::shared_test_ca());
  ASSERT_TRUE(imap.running());
  test::set_env("QELT_IMAP_PORT", std::to_string(imap.port()));
  // This links the id of an earlier outgoing mail to the thread, so a reply whose In-Reply-To
  // names that id is traced back to it.
  remember_email_id("<qelt.1@example.com>", thread);
  imap.deliver({{fmt::format("Authentication-Results: mx; spf=pass\nFrom: {}\nTo: {}\nSubject: the build\n"
                             "Message-ID: <r1@example.org>\nIn-Reply-To: <qelt.1@example.com>\n\nIs it green?\n",
                             OWNER, DovecotPeer::USER)}});

  check_email();
  // If the message was not turned into a wake request, the Dovecot log is printed to show why.
  ASSERT_EQ(WAKE_QUEUE.size(), 1u) << imap.log();
  wake_pass(shared, WINDOW);
  wait_idle();
  ASSERT_EQ(svc.requests_to(MESSAGES).size(), 1u);
  json::Value body = test::body_of(svc.requests_to(MESSAGES)[0]);
  // The wake text is the first content block of the last message in the single model request.
  const std::string sent = body["messages"].back()["content"][0]["text"].get<std::string>();
  EXPECT_TRUE(sent.starts_with("[Woken by an email from you at ")) << sent;
  EXPECT_NE(sent.find(". They're writing from email, maybe away from the computer: your final message in this run is "
                      "emailed back to them as the reply, so write it as one (plain text, short, no tables). Don't do "
                      "anything irreversible that reaches outside this computer unless their email clearly asks for "
                      "exactly that.]\n\nSubject: the build\n\nIs it green?"),
            std::string::npos)
      << sent;
  // Nothing is mailed while the turn runs; the answer goes out only on a later pass.
  EXPECT_TRUE(sink.messages().empty());

  // The first pass after the turn mails the answer.
  wake_pass(shared, WINDOW);
  auto got = sink.messages();
  ASSERT_EQ(got.size(), 1u) << sink.log();
  const std::string& eml = got[0].eml;
  EXPECT_EQ(test::header(eml, "In-Reply-To"), "<r1@example.org>");
  EXPECT_EQ(test::header(eml, "References"), "<r1@example.org>");
  auto back = email::parse_reply(eml, 1);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->subject, "Re: the build");
  EXPECT_EQ(back->text, "Done, the build is green.");

  Store s = snapshot();
  // The store now holds the remembered id plus the sent answer's own id, and the new id maps to
  // the same thread.
  ASSERT_EQ(s.email_ids.size(), 2u);
  EXPECT_EQ(s.email_ids[1], (std::pair{back->message_id, thread}));
  ASSERT_FALSE(s.log.empty());
  EXPECT_EQ(s.log.back().source, "a reply by email");
  EXPECT_EQ(s.log.back().summary, "Re: the build");
  EXPECT_FALSE(s.log.back().acted);
  // Answered once.
  wake_pass(shared, WINDOW);
  // The third pass sends nothing more because the owed answer was used up by the second.
  EXPECT_EQ(sink.messages().size(), 1u);
}

TEST_F(EmailWake, TheOwedAnswer) {
  // Each case wakes the thread, lets the "turn" add items, changes something in `before`, and then
  // runs the pass that owes the answer.
  struct Case {
    const char* name;
    std::string subject;
    std::vector<Item> after_wake;   // what the turn added after its own item
    std::function<void()> before;   // a change between the wake and the answer
    const char* want_subject;       // nullptr: nothing is sent
    std::string want_body;
    const char* want_event;         // nullptr: nothing is logged
  };
  // This is the body sent when the turn left no usable text after its wake item.
  const std::string fixed(NO_ANSWER_BODY);
  // An "RE:" prefix is kept as it is, while "Fwd: re:" does not count as a reply prefix and gets
  // "Re: " added. Blank text, including U+3000, is skipped, and a tool call after the last text
  // does not hide that text. If QELT_EMAIL is removed, nothing is sent or logged. A wrong password
  // sends nothing but logs the failure.
  const Case cases[] = {
      {"RE: stays", "RE: x", {item::Text{"Sure."}}, [] {}, "RE: x", "Sure.", "RE: x"},
      {"Fwd: re: gets Re:", "Fwd: re: x", {item::Text{"Sure."}}, [] {}, "Re: Fwd: re: x", "Sure.", "Re: Fwd: re: x"},
      {"the last non-blank text",
       "s",
       {item::Text{"First."}, item::Text{"Last."}, item::Tool{.name = "run_shell"}, item::Text{" \n\u3000"}},
       [] {},
       "Re: s",
       "Last.",
       "Re: s"},
      {"no text: the fixed body", "s", {item::Thinking{"hm"}}, [] {}, "Re: s", fixed, "Re: s"},
      {"settings removed after the wake", "s", {item::Text{"Sure."}}, [] { test::unset_env("QELT_EMAIL"); }, nullptr, "",
       nullptr},
      {"a failed send", "s", {item::Text{"Sure."}}, [] { test::set_env("QELT_EMAIL_PASSWORD", "wrong"); }, nullptr, "",
       "failed: Sending failed: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The credentials are reset on each loop because some cases change them. The store is emptied
    // so that the log and email_ids counts cover this case only.
    test::set_env("QELT_EMAIL", DovecotPeer::USER);
    test::set_env("QELT_EMAIL_PASSWORD", DovecotPeer::PASSWORD);
    with_store([](Store& s) { s = Store{}; });
    // The sink keeps earlier cases' mail, so sends are counted from this baseline.
    const std::size_t before_sent = sink.messages().size();
    // A text from before the wake is never the answer.
    add_items({item::Text{"Older words."}});
    // This stands in for the real turn start. It records the shown wake text as a User item, the
    // way a started turn would, and reports Started, so no model runs.
    auto start = [&](const agent::SharedStateRef&, agent::WindowHandle, std::string_view, std::string shown,
                     std::string, const Settings&) {
      add_items({item::User{shown}});
      return agent::StartOutcome::Started;
    };
    // The wake request is queued directly, carrying the reply details that the answer must thread
    // under.
    WAKE_QUEUE.push_back(WakeRequest{"an email from you", "p", thread, email::EmailReply{.message_id = "<m@x>",
                                                                                         .subject = c.subject}});
    wake_pass(shared, WINDOW, start);
    add_items(c.after_wake);
    c.before();
    wake_pass(shared, WINDOW, start);

    auto got = sink.messages();
    if (c.want_subject) {
      ASSERT_EQ(got.size(), before_sent + 1) << sink.log();
      auto back = email::parse_reply(got.back().eml, 1);
      ASSERT_TRUE(back);
      EXPECT_EQ(back->subject, c.want_subject);
      EXPECT_EQ(back->text, c.want_body);
      EXPECT_EQ(back->in_reply_to, "<m@x>");
    } else {
      EXPECT_EQ(got.size(), before_sent);
    }
    std::vector<Event> log = snapshot().log;
    if (c.want_event) {
      ASSERT_EQ(log.size(), 1u);
      EXPECT_EQ(log[0].source, "a reply by email");
      EXPECT_TRUE(log[0].summary.starts_with(c.want_event)) << log[0].summary;
      // A reply id is remembered only when an answer was actually sent; a failed send records
      // none.
      EXPECT_EQ(snapshot().email_ids.size(), c.want_subject ? 1u : 0u);
    } else {
      EXPECT_TRUE(log.empty());
    }
    // In every case, including a dropped or failed answer, nothing is still owed after the second
    // pass.
    EXPECT_FALSE(PENDING_REPLY.take());
  }
}

TEST_F(EmailWake, TextATurnAddsAtOnceIsStillItsAnswer) {
  // The turn answers before the pass looks at the thread again.
  auto quick = [&](const agent::SharedStateRef&, agent::WindowHandle, std::string_view, std::string shown, std::string,
                   const Settings&) {
    // Both the wake item and the answer are already in the thread when the start returns.
    add_items({item::User{shown}, item::Text{"Already done."}});
    return agent::StartOutcome::Started;
  };
  WAKE_QUEUE.push_back(WakeRequest{"an email from you", "p", thread, email::EmailReply{.message_id = "<m@x>"}});
  wake_pass(shared, WINDOW, quick);
  auto owed = PENDING_REPLY.take();
  ASSERT_TRUE(owed);
  EXPECT_EQ(owed->thread, thread);
  // The mark is 1, so the wake's own User item is counted and "Already done." after it is still
  // the answer.
  EXPECT_EQ(owed->items_at_wake, 1u);
  EXPECT_EQ(owed->email.message_id, "<m@x>");
}

TEST_F(EmailWake, ABusyStartOwesNothingAndTheRequestComesRoundAgain) {
  WAKE_QUEUE.push_back(WakeRequest{"an email from you", "p", thread, email::EmailReply{.message_id = "<m@x>"}});
  // A Busy start keeps the request queued with its e-mail details and owes nothing yet.
  wake_pass(shared, WINDOW, [](auto&&...) { return agent::StartOutcome::Busy; });
  EXPECT_FALSE(PENDING_REPLY.take());
  ASSERT_EQ(WAKE_QUEUE.size(), 1u);
  EXPECT_TRUE(WAKE_QUEUE.copy()[0].email);

  // Refused for good (no credential): the request is used up and the answer still owed.
  wake_pass(shared, WINDOW, [](auto&&...) { return agent::StartOutcome::NeedsSignIn; });
  EXPECT_EQ(WAKE_QUEUE.size(), 0u);
  auto owed = PENDING_REPLY.take();
  ASSERT_TRUE(owed);
  // No turn added anything, so the mark equals the thread's present size.
  EXPECT_EQ(owed->items_at_wake, item_count());
}

}  // namespace
}  // namespace qelt::autonomy
