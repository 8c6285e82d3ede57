// Whole turns watched through the App's frame: the fake Messages service, the real turn loop and
// tools, and the frame driver over a window without a display.
#include <gtest/gtest.h>

#include <chrono>

#include "agent/run_wait.h"
#include "agent/turn_script.h"
#include "agent/turn_loop.h"
#include "agent/turn_start.h"
#include "app/app.h"
#include "app/conversation.h"
#include "support/fake_service.h"
#include "support/sandbox.h"
#include "toolkit/unit/widget_harness.h"

namespace qelt::app {
namespace {

using namespace std::chrono_literals;
using test::Reply;

// Every reply in these tests is enqueued on this path, and the turn's requests are counted against
// it.
const std::string PATH = "/v1/messages";

// Each test gets one thread in a fresh temporary workdir, made current so that the App's frame
// draws it.
class ConversationTurn : public test::DataDirTest {
 protected:
  void SetUp() override {
    DataDirTest::SetUp();
    test::use_fake_model(svc);
    test::set_env("QELT_REVIEW_VIEW", "");
    app = App::create(MainWindow{});
    workdir = test::make_temp_dir("work");
    Thread t = Thread::create(workdir);
    id = t.id;
    app->shared->add_thread_in_front(std::move(t), 0);
    app->current_thread = id;
    app->settings.workdir = workdir;
    window = std::make_unique<ui::testing::WidgetWindow>(
        [this](ui::Ui& ui) {
          app->frame(ui);
          texts.clear();
          live_dot = false;
          for (const ui::Node& n : ui.nodes) {
            if (n.text) texts.push_back(n.text->text);
            // A node raised 10 up with exactly one child counts as the live dot; the flag and the
            // texts are reset each frame, so they describe only the latest frame.
            live_dot = live_dot || (n.style.offset[1] == -10 && n.children.size() == 1);
          }
        },
        std::array<std::uint32_t, 2>{900, 4000});
  }
  // Stops any turn still running and waits until none runs, so the turn loop does not outlive the
  // app and the fake service, which are destroyed after this.
  void TearDown() override {
    agent::request_stop(*app->shared);
    test::wait_for_state(*app->shared, [](const agent::SharedState& s) { return !s.running; });
  }
  void start(const std::string& text) {
    // Fails the test unless the turn really starts.
    ASSERT_EQ(agent::start_turn(app->shared, 0, id, text, text, app->settings), agent::StartOutcome::Started);
  }
  void wait_idle() {
    ASSERT_TRUE(test::wait_for_state(*app->shared, [](const agent::SharedState& s) { return !s.running; }));
  }
  // Matches a node's whole text, not a substring, so "**alpha**" must be drawn without its
  // asterisks to match.
  bool shows(std::string_view t) const { return std::find(texts.begin(), texts.end(), t) != texts.end(); }

  test::FakeService svc;
  std::unique_ptr<App> app;
  std::filesystem::path workdir;
  std::string id;
  std::unique_ptr<ui::testing::WidgetWindow> window;
  std::vector<std::string> texts;
  bool live_dot = false;
};

TEST_F(ConversationTurn, TwoReadsFoldIntoOneRunAndTheReplyFollows) {
  test::write_text(workdir / "a.txt", "alpha\n");
  test::write_text(workdir / "b.txt", "beta\n");
  // Both tool calls arrive in one reply; the second enqueued reply answers the request that
  // follows the tool results.
  svc.enqueue(PATH, test::tools_reply({{"r1", "read_file", R"({"path":"a.txt"})"}, {"r2", "read_file", R"({"path":"b.txt"})"}}));
  svc.enqueue(PATH, test::text_reply("Read both: **alpha** and beta."));
  start("Read a and b");
  wait_idle();
  window->frames(60);
  EXPECT_TRUE(shows("Read a and b"));
  EXPECT_TRUE(shows("Worked: read 2 files"));
  EXPECT_TRUE(shows("Read both: alpha and beta."));
  EXPECT_TRUE(shows("Copy"));
  EXPECT_FALSE(live_dot);
}

TEST_F(ConversationTurn, ASlowReplyGrowsWithTheLiveDotAndAStopSaysStopped) {
  Reply slow = Reply::sse({test::usage_json(1000),
                           R"({"type":"content_block_start","index":0,"content_block":{"type":"text","text":""}})",
                           R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"Part one."}})",
                           R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":" Part two."}})",
                           R"({"type":"content_block_stop","index":0})", test::stop_json("end_turn")});
  // Index 3 is the " Part two." delta, so the stream stalls after "Part one." and the turn stays
  // running for the checks below.
  slow.parts.at(3).pause = 20s;
  svc.enqueue(PATH, slow);
  start("Write slowly");
  // The test waits on the shared state rather than on frames, until the thread holds a text item
  // of exactly "Part one."
  ASSERT_TRUE(test::wait_for_state(*app->shared, [this](const agent::SharedState& s) {
    for (const Thread& t : s.threads)
      if (t.id == id)
        for (const Item& it : t.items)
          if (const auto* x = std::get_if<item::Text>(&it); x && x->text == "Part one.") return true;
    return false;
  }));
  window->frames(30);
  EXPECT_TRUE(shows("Part one."));
  EXPECT_TRUE(live_dot) << "the agent is still writing";
  EXPECT_FALSE(shows("Copy"));

  // Stopping mid-stream should leave "Stopped." in place of the rest of the reply.
  agent::request_stop(*app->shared);
  wait_idle();
  window->frames(30);
  EXPECT_TRUE(shows("Stopped."));
  EXPECT_FALSE(live_dot);
}

}  // namespace
}  // namespace qelt::app
