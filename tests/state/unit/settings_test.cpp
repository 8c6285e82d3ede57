/*
 * Tests the settings file in the data folder. Settings::load gives the defaults without writing
 * anything when the file is missing or malformed, and it fills gaps in a partial file without
 * touching that file. An older ui_version is upgraded and written back. Settings::save writes
 * fixed pretty JSON, keeps an unreadable file aside, and leaves a readable file through kills and
 * concurrent loads. A seeded random round trip checks that to_json and parse agree for each field.
 */
#include <gtest/gtest.h>

#include "os/files.h"
#include "state/settings.h"
#include "support/kill_saves.h"
#include "support/sandbox.h"

#include <atomic>
#include <cmath>
#include <cstring>
#include <random>
#include <thread>

namespace qelt {
namespace {

using test::read_text;
using test::write_text;

class SettingsFile : public test::DataDirTest {
 protected:
  // All cases use settings.json directly in data_dir.
  std::filesystem::path file() const { return data_dir / "settings.json"; }
};

// Loading with no file must give the defaults and must not create the file.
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

// An empty USERPROFILE does not override HOME; with both unset, the default workdir falls back to
// "/".
TEST_F(SettingsFile, WorkdirDefaultFollowsTheProfileStandIn) {
  test::set_env("USERPROFILE", "");
  test::set_env("HOME", "/h");
  EXPECT_EQ(Settings::make_defaults().workdir, "/h");
  test::unset_env("HOME");
  test::unset_env("USERPROFILE");
  EXPECT_EQ(Settings::make_defaults().workdir, "/");
}

// Keys come out in a fixed order with two-space indent and no trailing newline, and budget 3 is
// written as 3.0; loading it back must give s.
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

// Missing keys take defaults and unknown keys are ignored. Mode may be an object such as
// {"Sandbox":null}, and a top-level array gives fields by position (mode, then model). Surrounding
// whitespace is accepted. None of these loads may change the file.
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
    // Loading a partial file must leave its bytes exactly as written.
    EXPECT_EQ(read_text(file()), c.text) << "rewritten: " << c.text;
  }
}

// Each case must load as exactly the defaults and keep the file as it is. The cases are:
// wrong-case or unknown mode, a null string, negative, fractional or exponent integers, a
// ui_version one past the 32-bit range, a number for a boolean, trailing text, an over-long array,
// a bare string, a duplicate key, a leading byte-order mark and invalid UTF-8.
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

// An integer budget is accepted as a double, and saving prints it with a fraction, as "3.0".
TEST_F(SettingsFile, IntegerBudgetReadsAsFloatAndSavesWithFraction) {
  write_text(file(), R"({"budget_usd":3})");
  Settings s = Settings::load();
  EXPECT_EQ(s.budget_usd, 3.0);
  Settings::save(s);
  EXPECT_NE(read_text(file()).find("\"budget_usd\": 3.0,"), std::string::npos);
}

// With ui_version 1, inspector is forced off and ui_version becomes 2. The file is rewritten in
// full form, keeping mode Chat, adding default fields and dropping the unknown key.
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

// An unparseable file is moved aside exactly once under a name starting "settings.json.bad-" with
// its bytes intact, and the new file must parse.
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

// Kills during saves leave a file that reads as the settings saved before or after.
TEST_F(SettingsFile, KilledSavesLeaveAReadableFile) {
  Settings s = Settings::make_defaults();
  s.mode = Mode::Sandbox;
  s.model = std::string(3000, 'm');  // a longer file, so a kill can land inside its write
  // Every save writes mode Sandbox and only the budget changes, so any file that parses must show
  // Sandbox; a file that fails to parse means a kill left a partial write.
  test::kill_during_saves(
      200,
      [&](std::uint64_t n) {
        s.budget_usd = static_cast<double>(n % 100);
        Settings::save(s);
      },
      [&](int round) {
        auto text = os::read_file(file());
        ASSERT_TRUE(text) << "round " << round;
        auto read = Settings::parse(*text);
        ASSERT_TRUE(read) << "round " << round << ": " << text->substr(0, 80);
        ASSERT_EQ(read->mode, Mode::Sandbox) << "round " << round;
      });
}

// A load racing a save never sees a half-written file (which would read as the defaults).
TEST_F(SettingsFile, LoadsDuringSavesNeverFallBackToTheDefaults) {
  Settings s = Settings::make_defaults();
  s.mode = Mode::Sandbox;
  s.model = std::string(3000, 'm');
  // The file exists before the race starts, so any load that sees a mode other than Sandbox has
  // fallen back to the defaults.
  Settings::save(s);
  std::atomic<bool> saving{true};
  std::thread saver([&] {
    Settings t = s;
    for (int i = 0; i < 300; ++i) {
      t.budget_usd = i % 7;
      Settings::save(t);
    }
    saving = false;
  });
  int loads = 0, defaults = 0;
  while (saving) {
    ++loads;
    // A mode other than Sandbox can only come from the defaults, so each such load is counted as a
    // fallback.
    if (Settings::load().mode != Mode::Sandbox) ++defaults;
  }
  saver.join();
  EXPECT_EQ(defaults, 0) << "of " << loads << " loads";
}

// Random settings read back exactly as they were written.
TEST(SettingsRoundTrip, RandomSettingsReadBackTheSame) {
  std::mt19937_64 rng(1105);
  // The atoms include quotes, backslashes, control characters, multi-byte and four-byte UTF-8,
  // U+2028, braces and DEL, so the writer's escaping is exercised.
  auto random_text = [&](std::size_t max) {
    static const std::vector<std::string> atoms = {"a", "Z", " ", "\"", "\\", "/", "\n", "\t", "\x01", "é",
                                                   "€", "𝄞", "\u2028", "{", "}", "\x7f"};
    std::string out;
    std::size_t n = rng() % (max + 1);
    for (std::size_t i = 0; i < n; ++i) out += atoms[rng() % atoms.size()];
    return out;
  };
  for (int round = 0; round < 3000; ++round) {
    Settings s;
    // Mode is cast from 0 to 2, covering the three values.
    s.mode = static_cast<Mode>(rng() % 3);
    s.model = random_text(20);
    s.effort = random_text(8);
    s.workdir = "/" + random_text(30);
    s.inspector = rng() % 2;
    double d;
    // Random bit patterns are reinterpreted as doubles until one is finite; NaN compares unequal
    // to itself and could never pass the equality check.
    do {
      std::uint64_t bits = rng();
      std::memcpy(&d, &bits, sizeof d);
    } while (!std::isfinite(d));
    // Odd rounds use arbitrary finite doubles and even rounds use hundredths below 1000, so both
    // exact printing and ordinary amounts are tested.
    s.budget_usd = round % 2 ? d : static_cast<double>(rng() % 100000) / 100.0;
    // A random shift of 0 to 63 spreads compact_at over every magnitude, from full 64-bit values
    // down to 0 or 1.
    s.compact_at = rng() >> (rng() % 64);
    s.ui_version = static_cast<std::uint32_t>(rng());
    s.auto_hooks = rng() % 2;
    auto text = s.to_json();
    ASSERT_TRUE(text);
    auto back = Settings::parse(*text);
    ASSERT_TRUE(back) << *text;
    ASSERT_EQ(*back, s) << *text;
  }
}

}  // namespace
}  // namespace qelt
