// A capture over a scripted DevTools peer whose screenshots come back without data and whose
// techniques script fails: the capture still completes, and no empty image reaches a model.
#include "design/capture.h"
#include "design/page_scripts.h"

#include "support/sandbox.h"
#include "support/ws_peer.h"

#include <gtest/gtest.h>

namespace qelt::design {
namespace {

using test::WsOut;
using test::WsPeer;
using Json = WsPeer::Json;
namespace fs = std::filesystem;

// A clock that only moves when something sleeps, so the capture's pauses pass at once.
Waits instant_waits() {
  auto ahead = std::make_shared<std::atomic<std::int64_t>>(0);
  Waits w;
  w.now = [ahead] { return Waits::Clock::now() + std::chrono::nanoseconds(ahead->load()); };
  w.sleep = [ahead](std::chrono::milliseconds d) { ahead->fetch_add(std::chrono::nanoseconds(d).count()); };
  return w;
}

TEST(ScriptedCapture, ScreenshotsWithoutDataAreWrittenEmptyAndSentAsLabelsOnly) {
  const fs::path data = test::make_temp_dir("data");
  test::set_env("QELT_DATA_DIR", data.string());
  WsPeer peer;
  peer.set_script([](const Json& cmd) {
    const Json& id = cmd["id"];
    const std::string method = cmd["method"];
    if (method == "Page.navigate")
      return std::vector<WsOut>{WsPeer::event("Page.loadEventFired"), WsPeer::reply(id, {{"frameId", "F"}})};
    if (method == "Runtime.evaluate") {
      const std::string expression = cmd["params"]["expression"];
      if (expression == MEASURE_SCRIPT)
        return std::vector<WsOut>{WsPeer::reply(
            id, {{"result", {{"type", "object"}, {"value", {{"title", " Scripted "}, {"docH", "2000"}}}}}})};
      if (expression == TECHNIQUES_SCRIPT)
        return std::vector<WsOut>{
            WsPeer::reply(id, {{"result", {{"type", "object"}}}, {"exceptionDetails", {{"text", "Uncaught"}}}})};
      return std::vector<WsOut>{WsPeer::reply(id, {{"result", {{"type", "undefined"}}}})};
    }
    return std::vector<WsOut>{WsPeer::reply(id, Json::object())};
  });
  const Waits waits = instant_waits();
  auto session = DevToolsSession::connect(peer.port(), peer.ws_url(), waits);
  ASSERT_TRUE(session) << session.error();
  std::atomic<bool> stop{false};
  CaptureOptions options;
  options.screens = 2;
  auto got = capture_with_session(**session, "http://x.test/", options, stop, waits);
  ASSERT_TRUE(got) << got.error();

  // No strip could be made of empty frames. A height that is not a number counts as one
  // screen, so one desktop screen and the phone shot remain.
  ASSERT_EQ(got->shots.size(), 2u);
  for (const Shot& s : got->shots) {
    EXPECT_EQ(s.png, "");
    EXPECT_EQ(s.model_png, "");
  }
  ASSERT_EQ(got->capture.shots.size(), 2u);
  const fs::path folder = got->capture.shots[0].parent_path();
  EXPECT_EQ(folder.parent_path(), data / "captures");
  EXPECT_TRUE(folder.filename().string().ends_with("-x-test"));
  EXPECT_FALSE(fs::exists(folder / "desktop-2.png"));
  for (const char* name : {"desktop-1.png", "phone.png"}) {
    EXPECT_TRUE(fs::exists(folder / name)) << name;
    EXPECT_EQ(fs::file_size(folder / name), 0u) << name;
  }
  EXPECT_FALSE(fs::exists(folder / "motion.png"));
  EXPECT_EQ(got->capture.title, "Scripted");
  EXPECT_EQ(got->report, test::read_text(folder / "report.txt"));
  EXPECT_EQ(got->report.find("How it's made"), std::string::npos);

  const std::vector<json::Value> blocks = shot_blocks(got->shots);
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(blocks[0]["text"], "Desktop 1440×900, screen 1 of 1 (from y=0)");
  EXPECT_EQ(blocks[1]["text"], "Phone 390×844, first screen");
}

}  // namespace
}  // namespace qelt::design
