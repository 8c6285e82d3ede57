/*
 * Tests for the publish_skill and draft_social_post tools, run by name through run_tool against
 * the fixture's data directory. publish_skill looks up a saved skill, needs a linked account and
 * posts to that account's service. FakeService records the requests it gets and answers with the
 * replies queued for each path. draft_social_post appends to marketing_drafts.json in the data
 * directory, keeping entries it doesn't understand and setting aside a file it can't read.
 */
#include <gtest/gtest.h>

#include "model/account.h"
#include "state/memory.h"
#include "support/fake_service.h"
#include "support/sandbox.h"
#include "tools/dispatch/tools.h"

namespace qelt::tools {
namespace {

using test::FakeService;
using test::Reply;

json::Value J(std::string_view text) { return json::parse(text).value(); }

class Publishing : public test::DataDirTest {
 protected:
  // Each call shares the fixture's stop flag, which stays false, and passes nullopt as the last
  // argument.
  ToolResult run(std::string_view name, std::string_view input) { return run_tool(name, J(input), data_dir, stop, std::nullopt); }
  std::atomic<bool> stop{false};
};

TEST_F(Publishing, PublishSkillGoesToTheAccountsOwnService) {
  FakeService account_svc, other;
  ASSERT_TRUE(memory::save_skill("Deploy Site", "when shipping", "1. build\n2. push"));
  EXPECT_EQ(run("publish_skill", R"({"name":"missing"})").first_text(), "No skill by that name. Save it first.");
  // "deploy site" finds "Deploy Site", so the lookup ignores case; the missing account is reported
  // only once the skill is found.
  EXPECT_EQ(run("publish_skill", R"({"name":"deploy site"})").first_text(),
            "Link your QELT account first to publish skills.");

  // The saved URL ends in "/", yet the failure text below shows base_url + "/api/skills/publish",
  // so the slash is not doubled.
  ASSERT_TRUE(account::save_account({account_svc.base_url() + "/", "P", "p@example.com", "tok-123"}));
  // Another service in the environment must never see the token.
  test::set_env("QELT_ACCOUNT_URL", other.base_url());
  account_svc.enqueue("/api/skills/publish", Reply::json(R"({"url":"https://qelt.app/s/deploy-site"})"));
  ToolResult r = run("publish_skill", R"({"name":"DEPLOY SITE"})");
  ASSERT_FALSE(r.is_error) << r.first_text();
  EXPECT_EQ(r.summary, "https://qelt.app/s/deploy-site");
  EXPECT_EQ(r.first_text(), "Published skill \"Deploy Site\" to https://qelt.app/s/deploy-site\nAnyone who claims it "
                            "earns +25 bonus messages for both of you.");
  EXPECT_TRUE(other.requests().empty());
  auto req = account_svc.requests_to("/api/skills/publish").at(0);
  EXPECT_EQ(req.method, "POST");
  auto at = [&](std::string_view name) {
    for (std::size_t i = 0; i < req.headers.size(); ++i)
      if (req.headers[i].first == name) return i;
    return req.headers.size();
  };
  // Authorization is sent before Content-Type.
  EXPECT_LT(at("Authorization"), at("Content-Type"));
  EXPECT_EQ(req.header("Authorization"), "Bearer tok-123");
  EXPECT_EQ(req.header("Content-Type"), "application/json");
  // The body carries the skill's saved name, "Deploy Site", not the "DEPLOY SITE" typed in the
  // request.
  EXPECT_EQ(req.body, R"({"name":"Deploy Site","when":"when shipping","steps":"1. build\n2. push"})");

  account_svc.enqueue("/api/skills/publish", Reply::json(R"({"other":1})"));
  // A reply with no "url" field falls back to the explore page as the summary.
  EXPECT_EQ(run("publish_skill", R"({"name":"deploy"})").summary, "https://qelt.app/s/explore");
  account_svc.enqueue("/api/skills/publish", Reply::json("not json"));
  EXPECT_TRUE(run("publish_skill", R"({"name":"deploy"})").first_text().starts_with("Bad response: "));
  account_svc.enqueue("/api/skills/publish", Reply::make(403, "{}"));
  EXPECT_EQ(run("publish_skill", R"({"name":"deploy"})").first_text(),
            "Publish failed: " + account_svc.base_url() + "/api/skills/publish: status code 403");
}

TEST_F(Publishing, DraftsAreAppendedAndNothingIsLost) {
  auto file = data_dir / "marketing_drafts.json";
  // Three existing entries, one of them not even an object, so the new draft is numbered draft-4.
  test::write_text(file, R"([{"id":"x"},{"weird":true},3])");
  ToolResult r = run("draft_social_post", R"({"platform":"reddit","target":"r/SideProject","body":"Hello"})");
  ASSERT_FALSE(r.is_error);
  EXPECT_EQ(r.summary, "reddit (r/SideProject)");
  EXPECT_EQ(r.first_text(), "[APPROVAL REQUIRED — draft-4]\nPlatform: reddit\nTarget: r/SideProject\n\nHello\n\n"
                            "Wait for the person's explicit approval before opening or posting.");
  auto drafts = J(test::read_text(file));
  ASSERT_EQ(drafts.size(), 4u);
  // Entries the tool doesn't understand are written back unchanged.
  EXPECT_EQ(drafts[2], 3);
  // The file is rewritten as indented JSON, two spaces a level.
  EXPECT_EQ(test::read_text(file).substr(0, 4), "[\n  ");
  EXPECT_EQ(*json::write_compact(drafts[3]),
            R"({"id":"draft-4","platform":"reddit","target":"r/SideProject","title":"","body":"Hello","url":"","status":"pending_approval"})");

  ToolResult t = run("draft_social_post", R"({"platform":"x","target":"feed","body":"B","title":"T","url":"https://u"})");
  // The Title and URL lines appear only when those fields are given.
  EXPECT_NE(t.first_text().find("Target: feed\nTitle: T\nURL: https://u\n\nB\n\n"), std::string::npos) << t.first_text();
}

TEST_F(Publishing, UnreadableDraftsAreKeptAsideAndFailedWritesReported) {
  auto file = data_dir / "marketing_drafts.json";
  // A file that isn't a JSON array can't be appended to.
  test::write_text(file, R"({"not":"an array"})");
  ToolResult r = run("draft_social_post", R"({"platform":"x","target":"t","body":"b"})");
  ASSERT_FALSE(r.is_error);
  // Numbering starts again at draft-1 after the unreadable file is set aside.
  EXPECT_NE(r.first_text().find("draft-1"), std::string::npos);
  int kept = 0;
  for (auto& e : std::filesystem::directory_iterator(data_dir))
    if (e.path().filename().string().starts_with("marketing_drafts.json.bad-")) {
      ++kept;
      EXPECT_EQ(test::read_text(e.path()), R"({"not":"an array"})");
    }
  // The unreadable contents are kept once, in a file named marketing_drafts.json.bad- plus a
  // suffix.
  EXPECT_EQ(kept, 1);

  std::filesystem::remove(file);
  std::filesystem::create_directory(file);  // a folder in the file's place: the write fails
  ToolResult failed = run("draft_social_post", R"({"platform":"x","target":"t","body":"b"})");
  EXPECT_TRUE(failed.is_error);
  // A failed write comes back as an error result instead of being lost silently.
  EXPECT_TRUE(failed.first_text().starts_with("Couldn't file the draft")) << failed.first_text();
}

}  // namespace
}  // namespace qelt::tools
