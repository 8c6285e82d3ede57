// The message the sender builds, the subject of an answer and the thread a reply belongs to.
#include <map>
#include <gtest/gtest.h>

#include "autonomy/email.h"
#include "autonomy/email_pass.h"
#include "autonomy/email_print.h"
#include "autonomy/mail_headers.h"
#include "autonomy/wake.h"

namespace qelt::email {
namespace {

EmailSettings settings() {
  return {"agent@Example.COM", "pw", "owner@example.org", "127.0.0.1", 993, "127.0.0.1", 465};
}

TEST(EmailCompose, HeadersInOrderAndTheReplyContext) {
  struct Case {
    const char* name;
    std::optional<EmailReply> reply;
    const char* in_reply_to;  // nullptr: no threading headers
    const char* references;
  };
  EmailReply with_refs{.message_id = "<r@x.org>", .references = "<a@x.org> <b@x.org>"};
  EmailReply without_refs{.message_id = "<r@x.org>"};
  const Case cases[] = {
      {"new message", std::nullopt, nullptr, nullptr},
      {"reply with References", with_refs, "<r@x.org>", "<a@x.org> <b@x.org> <r@x.org>"},
      {"reply without References", without_refs, "<r@x.org>", "<r@x.org>"},
  };
  for (const auto& c : cases) {
    auto mail = compose(settings(), "Status", "Done.\n", c.reply, "<qelt.1a2b@Example.COM>");
    ASSERT_TRUE(mail) << mail.error();
    EXPECT_EQ(mail->mail_from, "agent@Example.COM");
    EXPECT_EQ(mail->rcpt_to, "owner@example.org");
    std::vector<std::string> ours;
    std::map<std::string, std::string> value;
    for (const std::string& line : test::header_lines(mail->bytes)) {
      std::string n = test::header_name(line);
      if (n == "Date" || n == "MIME-Version" || n == "Content-Transfer-Encoding") continue;  // the builder's own
      ours.push_back(n);
      value[n] = line.substr(n.size() + 2);
    }
    std::vector<std::string> want{"From", "To", "Subject", "Message-Id", "Content-Type"};
    if (c.in_reply_to) {
      want.push_back("In-Reply-To");
      want.push_back("References");
    }
    EXPECT_EQ(ours, want) << c.name;
    EXPECT_EQ(value["From"], "QELT <agent@Example.COM>");
    EXPECT_EQ(value["Message-Id"], "<qelt.1a2b@Example.COM>");
    EXPECT_EQ(value["Content-Type"], "text/plain; charset=utf-8");
    if (c.in_reply_to) {
      EXPECT_EQ(value["In-Reply-To"], c.in_reply_to) << c.name;
      EXPECT_EQ(value["References"], c.references) << c.name;
    }
    auto back = parse_reply(mail->bytes, 1);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->message_id, "<qelt.1a2b@Example.COM>");
  }
}

TEST(EmailCompose, LineBreaksCannotAddHeaders) {
  EmailReply reply{.message_id = "<r@x.org>\r\nBcc: b@x.org", .references = "<a@x.org>\nX-Evil: 1"};
  auto mail = compose(settings(), "Hello\r\nBcc: spy@x.org\rX: y\nZ: w", "Body\n", reply, "<qelt.1@Example.COM>");
  ASSERT_TRUE(mail) << mail.error();
  int subjects = 0;
  for (const std::string& line : test::header_lines(mail->bytes)) {
    const std::string n = test::header_name(line);
    EXPECT_TRUE(n != "Bcc" && n != "X" && n != "Z" && n != "X-Evil") << line;
    subjects += n == "Subject";
  }
  EXPECT_EQ(subjects, 1);
  auto back = parse_reply(mail->bytes, 1);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->subject, "Hello Bcc: spy@x.org X: y Z: w");

  // The owner's display name, quoted or as an encoded word holding CR LF, cannot break the To
  // header either.
  for (const char* owner : {"\"Ann\r\nBcc: spy@x.org\" <ann@x.org>", "=?utf-8?q?Ann=0D=0ABcc:_spy@x.org?= <ann@x.org>",
                            "=?utf-8?b?QW5uDQpCY2M6IHNweUB4Lm9yZw==?= <ann@x.org>"}) {
    EmailSettings s = settings();
    s.owner = owner;
    auto named = compose(s, "s", "b\n", std::nullopt, "<qelt.1@Example.COM>");
    if (!named) {
      EXPECT_TRUE(named.error().starts_with("Bad address ")) << named.error();
      continue;
    }
    EXPECT_EQ(named->rcpt_to, "ann@x.org");
    const std::string head = named->bytes.substr(0, named->bytes.find("\r\n\r\n"));
    for (std::size_t i = 0; i < head.size(); ++i) {
      if (head[i] == '\r') {
        EXPECT_EQ(head.substr(i, 2), "\r\n") << owner << "\n" << head;
      } else if (head[i] == '\n') {
        EXPECT_TRUE(i > 0 && head[i - 1] == '\r') << owner << "\n" << head;
      }
    }
    int tos = 0;
    for (const std::string& line : test::header_lines(named->bytes)) {
      EXPECT_NE(test::header_name(line), "Bcc") << owner << "\n" << head;
      tos += test::header_name(line) == "To";
    }
    EXPECT_EQ(tos, 1) << owner;
  }
}

TEST(EmailCompose, BadAddressesAreRefusedBeforeAnythingIsSent) {
  struct Case {
    const char* name;
    const char* address;
    const char* owner;
    const char* want_prefix;
  };
  const Case cases[] = {
      {"owner not an address", "agent@Example.COM", "not an address", "Bad address not an address: "},
      {"owner without a domain", "agent@Example.COM", "owner", "Bad address owner: "},
      {"owner names two", "agent@Example.COM", "a@x.org, b@x.org", "Bad address a@x.org, b@x.org: "},
      {"owner a group", "agent@Example.COM", "team: a@x.org;", "Bad address team: a@x.org;: "},
      {"owner with a line break", "agent@Example.COM", "a@x.org\r\nRCPT TO:<b@x.org>", "Bad address a@x.org"},
      {"address without @", "agent", "owner@example.org", "Bad address agent: "},
      {"address with more after it", "agent@x.org> <b@y.org", "owner@example.org", "Bad address agent@x.org> <b@y.org: "},
  };
  for (const auto& c : cases) {
    EmailSettings s = settings();
    s.address = c.address;
    s.owner = c.owner;
    auto mail = compose(s, "s", "b", std::nullopt, "<qelt.1@x>");
    ASSERT_FALSE(mail) << c.name;
    EXPECT_TRUE(mail.error().starts_with(c.want_prefix)) << c.name << ": " << mail.error();
    // send() fails the same way, before it connects anywhere (the port is closed).
    s.smtp_port = 1;
    auto sent = send(s, "s", "b", std::nullopt);
    ASSERT_FALSE(sent);
    EXPECT_TRUE(sent.error().starts_with("Bad address ")) << c.name;
  }
  // A host that would change the server's address is refused before any connection.
  EmailSettings odd_host = settings();
  odd_host.smtp_host = "mail.example.com/x?y";
  auto refused = send(odd_host, "s", "b", std::nullopt);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("Couldn't reach mail.example.com/x?y: ")) << refused.error();

  // An owner with a display name is one mailbox.
  EmailSettings named = settings();
  named.owner = "Ann <ann@x.org>";
  auto mail = compose(named, "s", "b", std::nullopt, "<qelt.1@x>");
  ASSERT_TRUE(mail) << mail.error();
  EXPECT_EQ(mail->rcpt_to, "ann@x.org");
}

}  // namespace
}  // namespace qelt::email

namespace qelt::autonomy {
namespace {

TEST(EmailAnswer, SubjectGetsReOnlyWhenItHasNone) {
  const std::pair<const char*, const char*> cases[] = {
      {"the build", "Re: the build"}, {"RE: x", "RE: x"},       {"re:x", "re:x"},
      {"Fwd: re: x", "Re: Fwd: re: x"}, {"", "Re: "},          {"Re x", "Re: Re x"},
  };
  for (auto [subject, want] : cases) EXPECT_EQ(reply_subject(subject), want) << subject;
}

TEST(EmailAnswer, ThreadOfAReplyIsTheNewestSentMessageItNames) {
  const std::vector<std::pair<std::string, std::string>> ids{
      {"<s1@q>", "old"}, {"", "empty"}, {"<s2@q>", "new"}, {"<s3@q>", "third"}};
  struct Case {
    const char* name;
    const char* in_reply_to;
    const char* references;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"In-Reply-To", "<s1@q>", "", "old"},
      {"two in References, newest wins", "", "<s2@q> <s1@q>", "new"},
      {"In-Reply-To of an older one, References of a newer", "<s1@q>", "<s3@q>", "third"},
      {"nothing named", "<other@x>", "<x@y>", std::nullopt},
      {"nothing at all", "", "", std::nullopt},
  };
  for (const auto& c : cases) {
    email::EmailReply r{.references = c.references, .in_reply_to = c.in_reply_to};
    EXPECT_EQ(thread_of_reply(ids, r), c.want) << c.name;
  }
}

}  // namespace
}  // namespace qelt::autonomy
