#include <gtest/gtest.h>

#include "autonomy/email.h"
#include "autonomy/email_print.h"
#include "support/sandbox.h"

namespace qelt::email {

namespace {

class EmailSettingsTest : public test::DataDirTest {
 protected:
  void SetUp() override {
    DataDirTest::SetUp();
    for (auto v : {"QELT_EMAIL", "QELT_EMAIL_PASSWORD", "QELT_EMAIL_OWNER", "QELT_IMAP_HOST", "QELT_IMAP_PORT",
                   "QELT_SMTP_HOST", "QELT_SMTP_PORT"})
      test::unset_env(v);
  }
};

EmailSettings gmail(std::string address, std::string password = "pw") {
  return {address, password, address, "imap.gmail.com", 993, "smtp.gmail.com", 465};
}

TEST_F(EmailSettingsTest, ReadsTheEnvironmentAndDotEnv) {
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, const char*>> env;
    const char* dotenv;  // nullptr: no file
    std::expected<EmailSettings, std::string> want;
  };
  auto unknown = [&](std::string domain) {
    return std::unexpected("QELT doesn't know the mail servers for " + domain + "; set QELT_IMAP_HOST and QELT_SMTP_HOST.");
  };
  const std::vector<Case> cases = {
      {"blank environment value falls back to .env", {{"QELT_EMAIL", "  \t "}},
       "QELT_EMAIL=a@gmail.com\nQELT_EMAIL_PASSWORD=pw\n", gmail("a@gmail.com")},
      {"environment wins and is trimmed", {{"QELT_EMAIL", "  env@gmail.com "}, {"QELT_EMAIL_PASSWORD", "pw"}},
       "QELT_EMAIL=file@gmail.com\n", gmail("env@gmail.com")},
      {"quotes and blanks around a .env value", {},
       "   QELT_EMAIL = x\n  QELT_EMAIL=\"a@gmail.com\"   \r\nQELT_EMAIL_PASSWORD=pw\n", gmail("a@gmail.com")},
      {"a blank before = is not recognised", {{"QELT_EMAIL_PASSWORD", "pw"}}, "QELT_EMAIL =a@gmail.com\n",
       std::unexpected("Email isn't set up.")},
      {"an empty quoted value, then a real one", {},
       "QELT_EMAIL=\"\"\nQELT_EMAIL=  ''  \nQELT_EMAIL=b@gmail.com\nQELT_EMAIL_PASSWORD=pw\n", gmail("b@gmail.com")},
      {"single inside double quotes lose both", {},
       "QELT_EMAIL=\"'a@gmail.com'\"\nQELT_EMAIL_PASSWORD=pw\n", gmail("a@gmail.com")},
      {"double inside single quotes are kept, and blanks inside quotes", {},
       "QELT_EMAIL=a@gmail.com\nQELT_EMAIL_PASSWORD=pw\nQELT_EMAIL_OWNER='\" o@x.org \"'\nQELT_IMAP_HOST=\" i.x \"\n",
       EmailSettings{"a@gmail.com", "pw", "\" o@x.org \"", " i.x ", 993, "smtp.gmail.com", 465}},
      {"QELT_EMAIL_OWNER does not answer for QELT_EMAIL", {{"QELT_EMAIL_PASSWORD", "pw"}},
       "QELT_EMAIL_OWNER=o@gmail.com\nQELT_EMAILX=o@gmail.com\n", std::unexpected("Email isn't set up.")},
      {"an app password in four groups", {{"QELT_EMAIL", "a@gmail.com"}, {"QELT_EMAIL_PASSWORD", "abcd efgh ijkl mnop"}},
       nullptr, gmail("a@gmail.com", "abcdefghijklmnop")},
      {"only blanks are removed from the password", {{"QELT_EMAIL", "a@gmail.com"}}, "QELT_EMAIL_PASSWORD=a b\tc\n",
       gmail("a@gmail.com", "ab\tc")},
      {"a domain with capitals is found", {{"QELT_EMAIL", "User@GMail.com"}, {"QELT_EMAIL_PASSWORD", "pw"}}, nullptr,
       gmail("User@GMail.com")},
      {"a subdomain is not", {{"QELT_EMAIL", "a@mail.gmail.com"}, {"QELT_EMAIL_PASSWORD", "pw"}}, nullptr,
       unknown("mail.gmail.com")},
      {"iCloud sends on 587", {{"QELT_EMAIL", "a@me.com"}, {"QELT_EMAIL_PASSWORD", "pw"}}, nullptr,
       EmailSettings{"a@me.com", "pw", "a@me.com", "imap.mail.me.com", 993, "smtp.mail.me.com", 587}},
      {"a listed domain keeps its SMTP port with hosts given",
       {{"QELT_EMAIL", "a@icloud.com"}, {"QELT_EMAIL_PASSWORD", "pw"}, {"QELT_IMAP_HOST", "i.x"}, {"QELT_SMTP_HOST", "s.x"}},
       nullptr, EmailSettings{"a@icloud.com", "pw", "a@icloud.com", "i.x", 993, "s.x", 587}},
      {"other providers send on 465", {{"QELT_EMAIL", "a@fastmail.fm"}, {"QELT_EMAIL_PASSWORD", "pw"}}, nullptr,
       EmailSettings{"a@fastmail.fm", "pw", "a@fastmail.fm", "imap.fastmail.com", 993, "smtp.fastmail.com", 465}},
      {"an unknown domain with both hosts gets 465",
       {{"QELT_EMAIL", "a@example.org"}, {"QELT_EMAIL_PASSWORD", "pw"}, {"QELT_IMAP_HOST", "imap.example.org"},
        {"QELT_SMTP_HOST", "smtp.example.org"}, {"QELT_EMAIL_OWNER", "Me@Example.org"}},
       nullptr, EmailSettings{"a@example.org", "pw", "Me@Example.org", "imap.example.org", 993, "smtp.example.org", 465}},
      {"ports with a plus sign", {{"QELT_EMAIL", "a@gmail.com"}, {"QELT_EMAIL_PASSWORD", "pw"}, {"QELT_IMAP_PORT", "+143"},
                                  {"QELT_SMTP_PORT", "0"}},
       nullptr, EmailSettings{"a@gmail.com", "pw", "a@gmail.com", "imap.gmail.com", 143, "smtp.gmail.com", 0}},
      {"bad ports take the defaults", {{"QELT_EMAIL", "a@yahoo.com"}, {"QELT_EMAIL_PASSWORD", "pw"}},
       "QELT_IMAP_PORT=abc\nQELT_SMTP_PORT=70000\n",
       EmailSettings{"a@yahoo.com", "pw", "a@yahoo.com", "imap.mail.yahoo.com", 993, "smtp.mail.yahoo.com", 465}},
      {"a negative port takes the default", {{"QELT_EMAIL", "a@zoho.com"}, {"QELT_EMAIL_PASSWORD", "pw"},
                                             {"QELT_IMAP_PORT", "-1"}, {"QELT_SMTP_PORT", "+"}},
       nullptr, EmailSettings{"a@zoho.com", "pw", "a@zoho.com", "imap.zoho.com", 993, "smtp.zoho.com", 465}},
      {"error 1: no address", {{"QELT_EMAIL_PASSWORD", "pw"}}, nullptr, std::unexpected("Email isn't set up.")},
      {"error 2: no password", {{"QELT_EMAIL", "a@nowhere.test"}}, nullptr,
       std::unexpected("QELT_EMAIL_PASSWORD is missing.")},
      {"error 3: unknown servers even with an SMTP host",
       {{"QELT_EMAIL", "a@Nowhere.TEST"}, {"QELT_EMAIL_PASSWORD", "pw"}, {"QELT_SMTP_HOST", "s.x"}}, nullptr,
       unknown("nowhere.test")},
      {"error 4: no SMTP host", {{"QELT_EMAIL", "a@nowhere.test"}, {"QELT_EMAIL_PASSWORD", "pw"}, {"QELT_IMAP_HOST", "i.x"}},
       nullptr, std::unexpected("Set QELT_SMTP_HOST for nowhere.test.")},
      {"an address without @ is its own domain", {{"QELT_EMAIL", "Local-Only"}, {"QELT_EMAIL_PASSWORD", "pw"}}, nullptr,
       unknown("local-only")},
      {".env that is not UTF-8 is no value", {{"QELT_EMAIL_PASSWORD", "pw"}}, "QELT_EMAIL=a@gmail.com\n\xff\n",
       std::unexpected("Email isn't set up.")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (auto v : {"QELT_EMAIL", "QELT_EMAIL_PASSWORD", "QELT_EMAIL_OWNER", "QELT_IMAP_HOST", "QELT_IMAP_PORT",
                   "QELT_SMTP_HOST", "QELT_SMTP_PORT"})
      test::unset_env(v);
    std::filesystem::remove(data_dir / ".env");
    for (auto [k, v] : c.env) test::set_env(k, v);
    if (c.dotenv) test::write_text(data_dir / ".env", c.dotenv);
    EXPECT_EQ(load_settings(), c.want);
  }
}

TEST_F(EmailSettingsTest, ReadsAfreshAtEveryCall) {
  test::write_text(data_dir / ".env", "QELT_EMAIL=a@gmail.com\nQELT_EMAIL_PASSWORD=pw\n");
  ASSERT_TRUE(load_settings());
  test::write_text(data_dir / ".env", "QELT_EMAIL=b@gmail.com\nQELT_EMAIL_PASSWORD=pw\n");
  EXPECT_EQ(load_settings()->address, "b@gmail.com");
  EXPECT_EQ(setting_value("QELT_EMAIL"), "b@gmail.com");
  EXPECT_EQ(setting_value("QELT_NOTHING"), std::nullopt);
}

}  // namespace
}  // namespace qelt::email
