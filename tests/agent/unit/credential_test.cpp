// The credential choice, the API key lookup, the account service base and the sealed account store.
#include "model/account.h"
#include "model/credential.h"
#include "model/claude.h"
#include "base/base64.h"
#include "base/json.h"
#include "os/files.h"
#include "os/platform_text.h"
#include "os/seal.h"

#include <gtest/gtest.h>

#include "support/sandbox.h"

namespace {

using namespace qelt;
namespace fs = std::filesystem;
using test::set_env;
using test::unset_env;
using test::write_text;

// Each case here starts from an empty account cache with neither ANTHROPIC_API_KEY nor
// QELT_ACCOUNT_URL set, so the surrounding environment and earlier tests cannot decide which
// credential or base URL wins.
class Credential : public test::DataDirTest {
 protected:
  void SetUp() override {
    DataDirTest::SetUp();
    // A loaded or saved account stays in memory for the rest of the run, as FileIsReadOncePerRun
    // shows, so without this reset an account saved by an earlier test would still be seen.
    account::reset_cache_for_tests();
    unset_env("ANTHROPIC_API_KEY");
    unset_env("QELT_ACCOUNT_URL");
  }
};

// Sources are searched in this order: the ANTHROPIC_API_KEY variable, then the .env in the data
// folder, then the one in the program folder, then the one in the folder above it. A value that is
// blank, only quotes or not UTF-8 counts as absent, and the search moves on. A line matches only
// when, after trimming, it starts with exactly ANTHROPIC_API_KEY=. A later line in the same file
// can supply the value when an earlier one is empty.
TEST_F(Credential, ApiKeyLookup) {
  struct Case {
    const char* what;
    std::optional<std::string> env;
    // The text of each .env file; an empty string means that file is not written at all.
    std::string data_env, program_env, parent_env;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"environment wins, trimmed", " sk-env \t", "ANTHROPIC_API_KEY=sk-data", "", "", "sk-env"},
      {"blank environment is not set", "   ", "ANTHROPIC_API_KEY=sk-data", "", "", "sk-data"},
      {"empty value passes over to the next file", {}, "ANTHROPIC_API_KEY=\n", "ANTHROPIC_API_KEY=sk-prog", "",
       "sk-prog"},
      {"empty value then a later line", {}, "ANTHROPIC_API_KEY=  \nANTHROPIC_API_KEY=sk-2", "", "", "sk-2"},
      {"space before the equals sign does not match", {}, "ANTHROPIC_API_KEY =sk-x", "", "", std::nullopt},
      {"export prefix does not match", {}, "export ANTHROPIC_API_KEY=sk-x", "", "", std::nullopt},
      {"line trimmed, CRLF", {}, "  ANTHROPIC_API_KEY= sk-crlf \r\nOTHER=1", "", "", "sk-crlf"},
      {"double quotes", {}, "ANTHROPIC_API_KEY=\"sk-dq\"", "", "", "sk-dq"},
      {"single quotes", {}, "ANTHROPIC_API_KEY='sk-sq'", "", "", "sk-sq"},
      {"quotes inside stay", {}, "ANTHROPIC_API_KEY=\"sk-\"in'side\"", "", "", "sk-\"in'side"},
      {"only quotes is empty", {}, "ANTHROPIC_API_KEY=\"''\"", "", "", std::nullopt},
      {"a folder above the program's", {}, "", "", "ANTHROPIC_API_KEY=sk-parent", "sk-parent"},
      {"not UTF-8 is skipped", {}, "ANTHROPIC_API_KEY=sk-\xff", "ANTHROPIC_API_KEY=sk-prog", "", "sk-prog"},
      {"nothing", {}, "", "", "", std::nullopt},
  };
  // Fresh folders for every case keep one case's .env files out of the next. The program folder is
  // bin under parent, which makes parent the folder above the program's.
  for (const Case& c : cases) {
    auto data = test::make_temp_dir("d");
    auto parent = test::make_temp_dir("p");
    auto program = parent / "bin";
    fs::create_directories(program);
    if (!c.data_env.empty()) write_text(data / ".env", c.data_env);
    if (!c.program_env.empty()) write_text(program / ".env", c.program_env);
    if (!c.parent_env.empty()) write_text(parent / ".env", c.parent_env);
    // Set or cleared on every pass, because an earlier case may have left a value behind.
    if (c.env)
      set_env("ANTHROPIC_API_KEY", *c.env);
    else
      unset_env("ANTHROPIC_API_KEY");
    // Only the data and program folders are passed; the folder above is found from the program
    // folder.
    EXPECT_EQ(claude::find_api_key_in(data, program), c.want) << c.what;
  }
}

// With no program folder, only the data folder's .env is read.
TEST_F(Credential, UnknownProgramFolderSearchesOnlyTheDataFolder) {
  auto data = test::make_temp_dir("d");
  EXPECT_EQ(claude::find_api_key_in(data, std::nullopt), std::nullopt);
  write_text(data / ".env", "ANTHROPIC_API_KEY=sk-d");
  EXPECT_EQ(claude::find_api_key_in(data, std::nullopt), "sk-d");
}

TEST_F(Credential, BaseUrl) {
  struct Case {
    std::optional<std::string> env;
    std::string want;
  };
  const std::string builtin(account::DEFAULT_BASE_URL);
  const Case cases[] = {
      {std::nullopt, builtin},
      {"   ", builtin},
      {"", builtin},
      {"http://127.0.0.1:9//", "http://127.0.0.1:9"},
      {"http://h/ ", "http://h/ "},  // not trimmed
      {" http://h", " http://h"},
  };
  for (const Case& c : cases) {
    if (c.env)
      set_env("QELT_ACCOUNT_URL", *c.env);
    else
      unset_env("QELT_ACCOUNT_URL");
    EXPECT_EQ(account::read_base_url(), c.want) << c.env.value_or("<unset>");
  }
  // The default must already be in that stripped form and must use https.
  EXPECT_FALSE(builtin.ends_with("/"));
  EXPECT_TRUE(builtin.starts_with("https://"));
}

TEST_F(Credential, SavedAccountOutranksTheApiKey) {
  EXPECT_EQ(claude::choose_credential(), std::nullopt);
  write_text(data_dir / ".env", "ANTHROPIC_API_KEY=sk-file");
  EXPECT_EQ(claude::choose_credential(), "sk-file");
  set_env("ANTHROPIC_API_KEY", "sk-env");
  EXPECT_EQ(claude::choose_credential(), "sk-env");
  ASSERT_TRUE(account::save_account({"http://b", "Ann", "ann@example.com", "tok-1"}));
  EXPECT_EQ(claude::choose_credential(), "qelt-account:tok-1");
}

// Of the four Account fields (base, name, email, token), only the token is sealed. The file keeps
// the other three readable and stores the sealed bytes as base64 under "sealed", with the keys in
// that order.
TEST_F(Credential, AccountFileHoldsTheSealedTokenOnly) {
  account::Account acc{"https://svc.example", "Ann Lee", "ann@example.com", "secret-token-ü"};
  ASSERT_TRUE(account::save_account(acc));
  fs::path file = data_dir / "account.json";
  std::string text = test::read_text(file);
  EXPECT_EQ(text.find("secret-token"), std::string::npos);
  auto v = json::parse(text);
  ASSERT_TRUE(v);
  std::vector<std::string> keys;
  for (const auto& [k, _] : v->items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"base", "name", "email", "sealed"}));
  EXPECT_EQ(text, *json::write_pretty(*v));  // pretty, no final line break
  EXPECT_TRUE(base64::decode((*v)["sealed"].get<std::string>()));
  // If get_mode fails it yields 0, which fails the 0600 check instead of skipping it.
  EXPECT_EQ(os::get_mode(file).value_or(0) & 0777, 0600u);

  // The key lives outside the data folder, private to the user.
  fs::path key = os::seal_key_path();
  EXPECT_TRUE(fs::exists(key));
  EXPECT_EQ(os::get_mode(key).value_or(0) & 0777, 0600u);
  // The key path must not lie anywhere under the data folder.
  EXPECT_FALSE(key.string().starts_with(data_dir.string()));

  // Read back through the seal in a fresh run.
  account::reset_cache_for_tests();
  EXPECT_EQ(account::load_account(), acc);
}

// A different XDG_CONFIG_HOME gives a different seal key, so the token sealed under the first key
// no longer opens. Loading then reports no account, but the file is not deleted.
TEST_F(Credential, AccountSealedForAnotherUserIsNoAccount) {
  ASSERT_TRUE(account::save_account({"b", "n", "e", "tok"}));
  // Another user: another configuration folder with a key of its own.
  set_env("XDG_CONFIG_HOME", test::make_temp_dir("other-user").string());
  // Sealing any text creates the key in the new configuration folder.
  ASSERT_TRUE(os::seal("makes the other key"));
  account::reset_cache_for_tests();
  EXPECT_EQ(account::load_account(), std::nullopt);
  EXPECT_TRUE(fs::exists(data_dir / "account.json"));  // left on disk
}

// Each text is a different way the file can be wrong. The cases are: not JSON; a repeated "sealed"
// key; a field that is not a string; "sealed" that is not base64; base64 of bytes that no key
// sealed; text after the JSON; a token that unseals to bytes that are not UTF-8; and an empty
// file. Every one of them gives no account.
TEST_F(Credential, DamagedAccountFilesAreNoAccount) {
  auto sealed = os::seal("tok");
  auto sealed_bad = os::seal("\xff\xfe");
  ASSERT_TRUE(sealed) << sealed.error();
  ASSERT_TRUE(sealed_bad) << sealed_bad.error();
  std::string good = base64::encode(*sealed);
  std::string bad_utf8 = base64::encode(*sealed_bad);
  const std::string cases[] = {
      "not json",
      R"({"sealed":")" + good + R"(","sealed":")" + good + "\"}",
      R"({"base":5,"sealed":")" + good + "\"}",
      R"({"sealed":"@@@@"})",
      R"({"sealed":"c2VhbGVk"})",  // base64 of bytes no key sealed
      R"({"sealed":")" + good + "\"} x",
      R"({"sealed":")" + bad_utf8 + "\"}",
      "",
  };
  // The cache is cleared before every load so that each damaged file is actually read.
  for (const std::string& text : cases) {
    write_text(data_dir / "account.json", text);
    account::reset_cache_for_tests();
    EXPECT_EQ(account::load_account(), std::nullopt) << text;
  }
  // Only "sealed": an account with empty fields; unknown keys skipped; the array form.
  write_text(data_dir / "account.json", R"({"other":1,"sealed":")" + good + "\"}");
  account::reset_cache_for_tests();
  EXPECT_EQ(account::load_account(), (account::Account{"", "", "", "tok"}));
  // A four-element array in the order base, name, email, sealed also loads.
  write_text(data_dir / "account.json", R"(["b","n","e",")" + good + "\"]");
  account::reset_cache_for_tests();
  EXPECT_EQ(account::load_account(), (account::Account{"b", "n", "e", "tok"}));
}

// A save leaves the account cached, so removing the file does not sign out during the run;
// forget_account is what empties the cache.
TEST_F(Credential, FileIsReadOncePerRun) {
  ASSERT_TRUE(account::save_account({"b", "n", "e", "tok"}));
  fs::remove(data_dir / "account.json");
  EXPECT_TRUE(account::load_account());  // still signed in until the next start
  account::forget_account();
  EXPECT_EQ(account::load_account(), std::nullopt);
}

// QELT_DATA_DIR points below a regular file, so the data folder cannot be created and the save
// fails. A failed save must not leave the unsaved account in the cache.
TEST_F(Credential, SaveFailureLeavesTheCacheAlone) {
  // The data folder path is taken by a file: the write fails.
  auto blocker = test::make_temp_dir("x") / "file";
  write_text(blocker, "x");
  set_env("QELT_DATA_DIR", (blocker / "sub").string());
  auto r = account::save_account({"b", "n", "e", "tok"});
  EXPECT_FALSE(r);
  EXPECT_EQ(account::load_account(), std::nullopt);
}

// Writing "short" over the key file makes sealing fail. The error is the platform's protect_failed
// text, and both the old file and the cached old account stay unchanged.
TEST_F(Credential, SealFailureWritesNothing) {
  ASSERT_TRUE(account::save_account({"b", "n", "e", "tok-old"}));
  std::string before = test::read_text(data_dir / "account.json");
  // A damaged key: sealing fails with the platform's text; the file and the cache stay.
  write_text(os::seal_key_path(), "short");
  auto r = account::save_account({"b2", "n2", "e2", "tok-new"});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), os::platform_texts().protect_failed);
  // The Windows wording of protect_failed is pinned whichever platform runs this.
  EXPECT_EQ(os::WINDOWS_TEXTS.protect_failed, "Windows couldn't protect the sign-in token");
  EXPECT_EQ(test::read_text(data_dir / "account.json"), before);
  EXPECT_EQ(account::load_account(), (account::Account{"b", "n", "e", "tok-old"}));
}

}  // namespace
