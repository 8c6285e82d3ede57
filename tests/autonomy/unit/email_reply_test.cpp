#include <clocale>

#include <gtest/gtest.h>

#include "autonomy/email.h"
#include "autonomy/email_print.h"
#include "state/clock.h"

namespace qelt::email {

namespace {

TEST(EmailText, CutsTheQuotedHistory) {
  struct Case {
    const char* name;
    const char* text;
    const char* want;
  };
  const Case cases[] = {
      {"attribution on one line", "Yes, go ahead.\r\n\r\nOn Mon, 2 Mar 2026 at 10:00, QELT <a@x.org> wrote:\r\n> Shall I?\r\n",
       "Yes, go ahead."},
      {"attribution on two lines", "Yes, go ahead.\n\nOn Mon, 2 Mar 2026 at 10:00, QELT\n  <a@x.org> wrote:\n> Shall I?\n",
       "Yes, go ahead."},
      {"Outlook separator", "Fine.\n-----Original Message-----\nFrom: QELT\n", "Fine."},
      {"32 underscores cut", "Fine.\n  ________________________________\nFrom: QELT\n", "Fine."},
      {"31 underscores stay", "Fine.\n_______________________________\nmore\n",
       "Fine.\n_______________________________\nmore"},
      {"quoted lines amid the person's own", "First.\n> quoted one\n  > quoted two\nSecond.\n\n  indented\n",
       "First.\nSecond.\n\n  indented"},
      {"On without wrote: stays", "On Monday I can.\nThanks\n", "On Monday I can.\nThanks"},
      {"case matters", "ok\non Monday she wrote:\n-----original message\n", "ok\non Monday she wrote:\n-----original message"},
      {"nothing before the cut", "On Mon, X wrote:\n> a\n", ""},
      {"empty", "", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(cut_quoted_history(c.text), c.want) << c.name;
}

TEST(EmailText, HtmlToText) {
  EXPECT_EQ(html_to_text("<p>One<br>two</p><div>three</div>"), "One\ntwo\nthree\n");
  EXPECT_EQ(html_to_text("a<br/>b<BR>c"), "abc");
  EXPECT_EQ(html_to_text("1 &lt; 2 &amp;&amp; 3&nbsp;&gt; 2 &amp;lt; &quot;"), "1 < 2 && 3 > 2 < &quot;");
  EXPECT_EQ(html_to_text("x > y <b>bold</b> <unclosed"), "x  y bold ");
}

// message_text on whole messages, as parse_reply reads them.
std::string text_of(const std::string& raw) {
  auto r = parse_reply(raw, 1);
  EXPECT_TRUE(r) << raw;
  return r ? r->text : "<no parse>";
}

TEST(EmailText, ReadableTextOfAMessage) {
  const std::string head = "From: o@x.org\r\nSubject: s\r\nMIME-Version: 1.0\r\n";
  struct Case {
    const char* name;
    std::string body;
    const char* want;
  };
  const Case cases[] = {
      {"plain and HTML: plain",
       "Content-Type: multipart/alternative; boundary=b\r\n\r\n--b\r\nContent-Type: text/html\r\n\r\n<p>html</p>\r\n"
       "--b\r\nContent-Type: text/plain; charset=iso-8859-1\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n"
       "Gr=FC=DFe\r\n--b--\r\n",
       "Grüße"},
      {"HTML only", "Content-Type: text/html; charset=utf-8\r\n\r\n<p>Yes &amp;lt;3</p>line<br>two\r\n", "Yes <3\nline\ntwo"},
      {"HTML alternative only, the last one wins",
       "Content-Type: multipart/alternative; boundary=b\r\n\r\n--b\r\nContent-Type: text/html\r\n\r\nfirst\r\n"
       "--b\r\nContent-Type: text/html\r\n\r\n<b>second</b>\r\n--b--\r\n",
       "second"},
      {"a plain part that fails to decode gives nothing even with HTML",
       "Content-Type: multipart/alternative; boundary=b\r\n\r\n--b\r\nContent-Type: text/html\r\n\r\n<p>html</p>\r\n"
       "--b\r\nContent-Type: text/plain; charset=x-no-such-charset\r\n\r\nbad \xe9 bytes\r\n--b--\r\n",
       ""},
      {"plain inside mixed inside alternative",
       "Content-Type: multipart/mixed; boundary=m\r\n\r\n--m\r\nContent-Type: multipart/alternative; boundary=a\r\n\r\n"
       "--a\r\nContent-Type: text/plain\r\n\r\n  \r\n--a--\r\n--m\r\nContent-Type: multipart/related; boundary=r\r\n\r\n"
       "--r\r\nContent-Type: text/plain\r\nContent-Transfer-Encoding: base64\r\n\r\nSW5uZXI=\r\n--r--\r\n--m--\r\n",
       "Inner"},
      {"a single part that is not text/plain", "Content-Type: text/x-note\r\n\r\nnote\r\n", "note"},
  };
  for (const auto& c : cases) EXPECT_EQ(text_of(head + c.body), c.want) << c.name;
}

TEST(EmailReplyParse, FieldsFromTheHeaders) {
  const std::string raw =
      "Received: by mx\r\n"
      "Authentication-Results: mx.example.org; dkim=pass header.d=x.org\r\n"
      "Message-ID:   <r1@x.org>  \r\n"
      "Message-ID: <second@x.org>\r\n"
      "In-Reply-To: <sent-1@qelt.local>\r\n"
      "References: <root@x.org>\r\n\t <sent-1@qelt.local>   <mid@x.org>\r\n"
      "Subject: =?UTF-8?B?UmU6IFLDqXN1bcOp?= ok\r\n"
      "From: \"Owner, The\" <Owner@X.org>\r\n"
      "Content-Type: text/plain; charset=utf-8\r\n\r\n"
      "Sure.\r\n\r\nOn Tue, QELT wrote:\r\n> old\r\n";
  auto r = parse_reply(raw, 7);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, (EmailReply{"<r1@x.org>", "<root@x.org> <sent-1@qelt.local> <mid@x.org>", "<sent-1@qelt.local>",
                            "Re: Résumé ok", "Owner@X.org", "Sure.", 7, true}));

  struct FromCase {
    const char* from;
    const char* want;
  };
  const FromCase froms[] = {
      {"From: a@x.org, b@x.org\r\n", ""},
      {"From: team: a@x.org, b@x.org;\r\n", ""},
      {"From: Just A Name\r\n", ""},
      {"", ""},
      {"From: <a@x.org>\r\nFrom: b@x.org\r\n", "a@x.org"},
  };
  for (const auto& c : froms) {
    auto m = parse_reply(std::string(c.from) + "Subject: s\r\n\r\nbody\r\n", 1);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->from, c.want) << c.from;
    EXPECT_FALSE(m->authenticated) << "no Authentication-Results";
  }
}

TEST(EmailReplyParse, AuthenticationFailsClosed) {
  struct Case {
    std::vector<std::string> headers;
    bool want;
  };
  const Case cases[] = {
      {{}, false},
      {{"mx.example.org; dkim=pass header.d=x.org"}, true},
      {{"mx.example.org; SPF=Pass smtp.mailfrom=x.org"}, true},
      {{"mx; dmarc=pass (p=reject)"}, true},
      {{"mx; DKIM=FAIL; spf=pass"}, false},
      {{"mx; dkim=pass; spf=softfail"}, false},
      {{"mx; dkim=none; spf=neutral"}, false},
      {{"mx; dkim=pass", "older; dmarc=fail"}, false},
      {{"mx; spf=none", "forged; dkim=pass"}, false},
      {{"mx; xdkim=pass"}, false},
  };
  for (const auto& c : cases) {
    std::string joined;
    for (const auto& h : c.headers) joined += "[" + h + "]";
    EXPECT_EQ(is_authenticated(c.headers), c.want) << joined;
  }
}

TEST(EmailReplyParse, WantedReplies) {
  const std::vector<std::string> sent{"<s1@q>", "<s2@q>"};
  auto reply = [](std::string irt, std::string refs, std::string subject) {
    EmailReply r;
    r.in_reply_to = std::move(irt);
    r.references = std::move(refs);
    r.subject = std::move(subject);
    return r;
  };
  EXPECT_TRUE(is_wanted(sent, true, reply("<s2@q>", "", "hello")));
  EXPECT_TRUE(is_wanted(sent, true, reply("", "<a@x> <s1@q>", "hello")));
  EXPECT_TRUE(is_wanted(sent, false, reply("", "", "hello")));
  EXPECT_FALSE(is_wanted(sent, true, reply("<other@q>", "<a@x>", "hello")));
  EXPECT_TRUE(is_wanted(sent, true, reply("", "", "Ask QELT about it")));
  EXPECT_TRUE(is_wanted({}, true, reply("", "", "for qElT")));
}

std::int64_t zero_offset() { return 0; }
std::uint64_t fixed_now() { return 1'772'668'800'000ULL + 3 * 86'400'000ULL; }  // 2026-03-08 00:00 UTC

TEST(EmailReplyParse, SearchDateInEnglishWhateverTheLocale) {
  for (const char* loc : {"de_DE.UTF-8", "fr_FR.UTF-8", "C.UTF-8"})
    if (std::setlocale(LC_ALL, loc)) break;
  clock::set_clock_for_tests(&fixed_now, &zero_offset);
  EXPECT_EQ(search_date(clock::read_now_ms()), "5-Mar-2026");
  clock::set_clock_for_tests(nullptr, nullptr);
  std::setlocale(LC_ALL, "C");
  // 1 Jan 2026 10:00 UTC minus three days; the time before 1970 reads as the epoch.
  EXPECT_EQ(search_date(1'767'261'600'000ULL + 3 * 86'400'000ULL - 1), "1-Jan-2026");
  EXPECT_EQ(search_date(1000), "1-Jan-1970");
  EXPECT_EQ(search_date(1'765'584'000'000ULL + 3 * 86'400'000ULL), "13-Dec-2025");
}

}  // namespace
}  // namespace qelt::email
