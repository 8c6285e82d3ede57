/*
 * Runs the memory tools through run_tool against each test's own data folder and checks their
 * replies word for word. It covers remember, forget, recall, save_skill and use_skill, and the
 * failure when memory.json cannot be written. Within a test each call works on the memory left by
 * the calls before it, so the order of calls matters.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "state/memory.h"
#include "support/sandbox.h"
#include "tools/dispatch/tools.h"

namespace qelt::tools {
namespace {

namespace fs = std::filesystem;

class MemoryTools : public test::DataDirTest {
 protected:
  ToolResult run(std::string_view name, std::string_view input) {
    // The inputs are fixed literals, and value() assumes they parse. Every call gets the fixture's
    // data folder and stop flag, and no thread.
    return run_tool(name, json::parse(input).value(), data_dir, stop, std::nullopt);
  }
  // Stays false throughout, so no call is cut short.
  std::atomic<bool> stop{false};
};

TEST_F(MemoryTools, RememberAndForget) {
  // A fact that is only "ok" once its spaces are trimmed is rejected, and nothing is written:
  // memory.json is not even created.
  ToolResult r = run("remember", R"({"fact":"  ok  "})");
  EXPECT_TRUE(r.is_error);
  EXPECT_EQ(r.first_text(), "That's too short to be worth remembering.");
  EXPECT_FALSE(fs::exists(data_dir / "memory.json"));

  r = run("remember", R"({"fact":"Deploys go through staging server first"})");
  ASSERT_FALSE(r.is_error) << r.first_text();
  EXPECT_EQ(r.summary, "remembered");
  // The id is chosen by the tool, so it is read back from the first stored fact before the reply
  // is compared.
  std::string id = memory::load_memory().facts.at(0).id;
  EXPECT_EQ(r.first_text(), "Remembered [" + id + "]. It's in every thread from now on.");

  // This wording differs only by "the". It replaces the same entry and keeps its id, so the reply
  // says "updated" rather than adding a second fact.
  r = run("remember", R"({"fact":"Deploys go through the staging server first"})");
  EXPECT_EQ(r.summary, "updated");
  EXPECT_EQ(r.first_text(), "Updated what you had on that [" + id + "]. It's in every thread from now on.");

  run("remember", R"({"fact":"Staging lives at staging.example.org"})");
  // "staging" matches both facts, including "Staging" with a capital letter. The reply lists them
  // in stored order, the first in its updated wording.
  r = run("forget", R"({"what":"staging"})");
  EXPECT_EQ(r.summary, "forgot 2");
  EXPECT_EQ(r.first_text(),
            "Forgot:\n- Deploys go through the staging server first\n- Staging lives at staging.example.org");

  // Both facts are gone, so the same forget now finds nothing and is reported as an error.
  r = run("forget", R"({"what":"staging"})");
  EXPECT_TRUE(r.is_error);
  EXPECT_EQ(r.first_text(), "Nothing remembered matches that. recall finds things by words.");
}

TEST_F(MemoryTools, RecallAndSkills) {
  EXPECT_EQ(run("recall", R"({"query":"to do it"})").first_text(), "Nothing remembered about that.");

  ToolResult r = run("save_skill", R"({"name":" deploy site ","when":"shipping","steps":"1. build\n2. push"})");
  EXPECT_EQ(r.summary, "saved");
  EXPECT_EQ(r.first_text(), "Saved the skill  deploy site . It's listed in every thread from now on.");
  r = run("save_skill", R"({"name":"Deploy Site","when":"shipping","steps":"1. build\n2. push\n3. check"})");
  EXPECT_EQ(r.summary, "rewrote");
  EXPECT_EQ(r.first_text(), "Rewrote the skill Deploy Site. It's listed in every thread from now on.");

  r = run("use_skill", R"({"name":"DEPLOY SITE"})");
  EXPECT_FALSE(r.is_error);
  EXPECT_EQ(r.summary, "deploy site");
  EXPECT_EQ(r.first_text(), "Skill deploy site (for: shipping), used 1 times:\n\n1. build\n2. push\n3. check");
  EXPECT_EQ(run("use_skill", R"({"name":"deploy"})").first_text().substr(0, 44),
            "Skill deploy site (for: shipping), used 1 ti");
  r = run("use_skill", R"({"name":"unknown thing"})");
  EXPECT_TRUE(r.is_error);
  EXPECT_EQ(r.first_text(), "No skill by that name. Your memory lists them.");

  r = run("recall", R"({"query":"shipping"})");
  EXPECT_FALSE(r.is_error);
  EXPECT_EQ(r.summary, "");
  EXPECT_EQ(r.first_text(), "- skill deploy site: shipping");
}

// A memory that cannot be saved is a failed call, not a success for a change that was lost.
TEST_F(MemoryTools, AFailedSaveIsAFailedResult) {
  test::write_text(data_dir / "blocker", "a file where a folder should be");
  // The data folder is put under a regular file, so it cannot be created and every save fails.
  // memory::load_memory() takes no folder, and the failure here comes through QELT_DATA_DIR.
  test::set_env("QELT_DATA_DIR", (data_dir / "blocker" / "data").string());
  for (const char* call : {R"(remember {"fact":"Prefers short answers"})",
                           R"(save_skill {"name":"n","when":"w","steps":"s"})"}) {
    // Each entry is "tool json". It is split at the first space, which works because neither tool
    // name contains one.
    std::string s = call;
    std::size_t sp = s.find(' ');
    ToolResult r = run(s.substr(0, sp), s.substr(sp + 1));
    EXPECT_TRUE(r.is_error) << call;
    EXPECT_TRUE(r.first_text().starts_with("Couldn't save memory.json: ")) << r.first_text();
  }
}

}  // namespace
}  // namespace qelt::tools
