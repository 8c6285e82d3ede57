#include <gtest/gtest.h>

#include "state/settings.h"
#include "support/sandbox.h"

namespace qelt {
namespace {

using test::read_text;
using test::write_text;

class SettingsFile : public test::DataDirTest {
 protected:
  std::filesystem::path file() const { return data_dir / "settings.json"; }
};

TEST_F(SettingsFile, DefaultsWithoutAFileAndNothingWritten) {
  Settings s = Settings::load();
  EXPECT_EQ(s.mode, Mode::Full);
  EXPECT_EQ(s.model, "claude-haiku-5-5");
  EXPECT_EQ(s.effort, "medium");
  EXPECT_EQ(s.workdir, home);
  EXPECT_FALSE(s.inspector);
  EXPECT_EQ(s.budget_usd, 5.0);
  EXPECT_EQ(s.compact_at, 80000u);
  EXPECT_EQ(s.ui_version, 2u);
  EXPECT_TRUE(s.auto_hooks);
  EXPECT_FALSE(std::filesystem::exists(file()));
}

TEST_F(SettingsFile, WorkdirDefaultFollowsTheProfileStandIn) {
  test::set_env("USERPROFILE", "");
  test::set_env("HOME", "/h");
  EXPECT_EQ(Settings::make_defaults().workdir, "/h");
  test::unset_env("HOME");
  test::unset_env("USERPROFILE");
  EXPECT_EQ(Settings::make_defaults().workdir, "/");
}

TEST_F(SettingsFile, SavesExactPrettyJson) {
  Settings s = Settings::make_defaults();
  s.workdir = "/home/p";
  s.budget_usd = 3;
  Settings::save(s);
  EXPECT_EQ(read_text(file()),
            "{\n  \"mode\": \"Full\",\n  \"model\": \"claude-haiku-5-5\",\n  \"effort\": \"medium\",\n"
            "  \"workdir\": \"/home/p\",\n  \"inspector\": false,\n  \"budget_usd\": 3.0,\n"
            "  \"compact_at\": 80000,\n  \"ui_version\": 2,\n  \"auto_hooks\": true\n}");
  EXPECT_EQ(Settings::load(), s);
}

TEST_F(SettingsFile, ReadsPartialFilesWithoutRewriting) {
  struct Case {
    const char* text;
    Mode mode;
    const char* model;
  };
  const Case cases[] = {
      {"{}", Mode::Full, "claude-haiku-5-5"},
      {R"({"mode":"Chat"})", Mode::Chat, "claude-haiku-5-5"},
      {R"({"mode":{"Sandbox":null},"other":[1]})", Mode::Sandbox, "claude-haiku-5-5"},
      {R"(["Sandbox","m2"])", Mode::Sandbox, "m2"},
      {" {\"model\":\"x\"}\n\t ", Mode::Full, "x"},
  };
  for (const auto& c : cases) {
    write_text(file(), c.text);
    Settings s = Settings::load();
    EXPECT_EQ(s.mode, c.mode) << c.text;
    EXPECT_EQ(s.model, c.model) << c.text;
    EXPECT_EQ(s.effort, "medium") << c.text;
    EXPECT_EQ(read_text(file()), c.text) << "rewritten: " << c.text;
  }
}

TEST_F(SettingsFile, MalformedFilesGiveDefaults) {
  const char* cases[] = {
      R"({"mode":"full"})",        R"({"mode":"Auto"})",       R"({"model":null})",
      R"({"compact_at":-1})",      R"({"compact_at":1.0})",    R"({"compact_at":1e5})",
      R"({"ui_version":4294967296})", R"({"inspector":1})",    R"({"mode":"Chat"} x)",
      R"([1,2,3,4,5,6,7,8,9,10])", R"("Full")",                R"({"mode":"Chat","mode":"Full"})",
      "\xEF\xBB\xBF{}",            "{\"model\":\"\xFF\"}",
  };
  for (const char* c : cases) {
    write_text(file(), c);
    Settings s = Settings::load();
    EXPECT_EQ(s, Settings::make_defaults()) << c;
    EXPECT_EQ(read_text(file()), c) << c;
  }
}

TEST_F(SettingsFile, IntegerBudgetReadsAsFloatAndSavesWithFraction) {
  write_text(file(), R"({"budget_usd":3})");
  Settings s = Settings::load();
  EXPECT_EQ(s.budget_usd, 3.0);
  Settings::save(s);
  EXPECT_NE(read_text(file()).find("\"budget_usd\": 3.0,"), std::string::npos);
}

TEST_F(SettingsFile, OldUiVersionTurnsInspectorOffAndRewrites) {
  write_text(file(), R"({"ui_version":1,"inspector":true,"mode":"Chat","extra":true})");
  Settings s = Settings::load();
  EXPECT_FALSE(s.inspector);
  EXPECT_EQ(s.ui_version, 2u);
  std::string text = read_text(file());
  EXPECT_NE(text.find("\"mode\": \"Chat\""), std::string::npos);
  EXPECT_NE(text.find("\"ui_version\": 2"), std::string::npos);
  EXPECT_NE(text.find("\"effort\": \"medium\""), std::string::npos);
  EXPECT_EQ(text.find("extra"), std::string::npos);
}

TEST_F(SettingsFile, SavingOverAnUnreadableFileKeepsItAside) {
  write_text(file(), R"({"mode":"Chat",)");
  Settings s = Settings::load();
  Settings::save(s);
  int kept = 0;
  for (auto& e : std::filesystem::directory_iterator(data_dir))
    if (e.path().filename().string().starts_with("settings.json.bad-")) {
      ++kept;
      EXPECT_EQ(read_text(e.path()), R"({"mode":"Chat",)");
    }
  EXPECT_EQ(kept, 1);
  EXPECT_TRUE(Settings::parse(read_text(file())));
}

}  // namespace
}  // namespace qelt
