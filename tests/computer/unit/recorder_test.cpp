// The recorder tick by tick on a scripted desktop and a fake clock: clicks and double clicks,
// typing read from a field's value, key chords, password fields, the program's own window,
// window switches, the list's cap and time limit; the start's refusals; the cleaning passes.
#include "computer/recorder.h"

#include <gtest/gtest.h>

#include "agent/run_state.h"
#include "agent/tray_link.h"
#include "computer/recorder_fakes.h"
#include "computer/uia.h"
#include "os/process_watch.h"

namespace qelt {
namespace {

using recorder::RecorderEvent;
using test::RecorderScene;
using Labels = std::vector<std::string>;

constexpr int CTRL = 17, SHIFT = 16, ALT = 18, WIN = 91, TAB = 9, ENTER = 13, ESC = 27, KEY_S = 83, KEY_E = 69;

std::string edit_role() { return std::string(uia::role_word(50004)); }

std::string d(const std::shared_ptr<test::RecorderElement>& e) { return uia::describe_element(e); }

class Recorder : public ::testing::Test {
 protected:
  RecorderScene scene;
  std::shared_ptr<test::RecorderElement> save = scene.access->element("button", "Save");
  std::shared_ptr<test::RecorderElement> name = scene.access->element(edit_role(), "Name");
  const std::string notes = "switched to the window \"Notes\" (mousepad)";

  void SetUp() override { scene.front(0, 7, 4242, "Notes", "mousepad"); }
};

TEST_F(Recorder, QuickLeftClicksOnOneElementMakeADoubleClick) {
  struct Case {
    int gap_ms;
    bool right;
    Labels after_switch;
  };
  const Case cases[] = {
      {300, false, {"double-clicked " + d(save)}},
      {500, false, {"clicked " + d(save), "clicked " + d(save)}},
      {300, true, {"right-clicked " + d(save), "right-clicked " + d(save)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.gap_ms);
    RecorderScene s;
    s.front(0, 7, 4242, "Notes", "mousepad");
    s.click(100, save, c.right);
    s.click(100 + c.gap_ms, save, c.right);
    Labels want = {notes};
    want.insert(want.end(), c.after_switch.begin(), c.after_switch.end());
    const auto events = s.run();
    EXPECT_EQ(RecorderScene::labels(events), want);
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events[1].detail, "Notes (mousepad)");
    EXPECT_NEAR(events[1].at, 0.1, 0.001);
  }
}

TEST_F(Recorder, ATypingStepBetweenTwoQuickClicksSurvives) {
  name->facts.value = "";
  scene.focus(0, name);
  scene.value(50, name, "abc");
  scene.click(100, save);
  scene.focus(180, save);  // the click moved the focus: the typing is flushed
  scene.click(300, save);
  EXPECT_EQ(RecorderScene::labels(scene.run()),
            (Labels{notes, "double-clicked " + d(save), "typed into " + d(name) + ": \"abc\""}));
}

TEST_F(Recorder, AQuickSecondClickAfterADroppedFirstRelabelsNothing) {
  {
    std::lock_guard guard(recorder::EVENTS.lock);
    recorder::EVENTS.events.assign(recorder::MAX_EVENTS - 1, RecorderEvent{"", "pressed F5", 0});
  }
  // The switch fills the list; the first click is dropped.
  scene.click(100, save);
  scene.click(300, save);
  const auto events = scene.run();
  ASSERT_EQ(events.size(), recorder::MAX_EVENTS);
  EXPECT_EQ(events.back().label, notes);
  EXPECT_EQ(events[events.size() - 2].label, "pressed F5");
}

TEST_F(Recorder, TypingIsReadFromTheFieldWhenTheFocusLeaves) {
  struct Case {
    std::optional<std::string> before;
    std::string after;
    Labels want;
  };
  const Case cases[] = {
      {"", "hello", {"typed into " + d(name) + ": \"hello\""}},
      {std::nullopt, "hello", {"typed into " + d(name) + ": \"hello\""}},
      {"foo", "bar", {"changed " + d(name) + " from \"foo\" to \"bar\""}},
      {"same", "same", {}},
      {"", "   ", {"typed into " + d(name) + ": \"" + uia::clean_text("   ", 300) + "\""}},
      {std::nullopt, "   ", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.after);
    RecorderScene s;
    s.front(0, 7, 4242, "Notes", "mousepad");
    auto field = s.access->element(edit_role(), "Name");
    field->facts.value = c.before;
    s.focus(0, field);
    s.value(150, field, c.after);
    s.focus(400, s.access->element("button", "OK"));
    Labels want = {notes};
    want.insert(want.end(), c.want.begin(), c.want.end());
    const auto events = s.run();
    EXPECT_EQ(RecorderScene::labels(events), want);
    if (events.size() > 1) {
      EXPECT_EQ(events[1].detail, "Notes (mousepad)");
    }
  }
}

TEST_F(Recorder, TypingComesBeforeTheEnterThatSendsIt) {
  auto search = scene.access->element(std::string(uia::role_word(50003)), "Search");
  search->facts.value = "";
  scene.focus(0, search);
  scene.value(100, search, "cats");
  scene.keys(300, {ENTER});
  scene.value(400, search, "cats and dogs");
  scene.focus(600, save);
  EXPECT_EQ(RecorderScene::labels(scene.run()),
            (Labels{notes, "typed into " + d(search) + ": \"cats\"", "pressed Enter",
                    "changed " + d(search) + " from \"cats\" to \"cats and dogs\""}));
}

TEST_F(Recorder, KeysAloneOrInChords) {
  struct Case {
    std::vector<int> keys;
    std::int32_t front_pid;
    Labels want;
  };
  const std::int32_t own = os::current_process_id();
  const Case cases[] = {
      {{CTRL, KEY_S}, 4242, {"pressed Ctrl+S"}},
      {{KEY_S}, 4242, {}},
      {{SHIFT, TAB}, 4242, {}},
      {{CTRL, SHIFT, TAB}, 4242, {"pressed Ctrl+Shift+Tab"}},
      {{ALT, TAB}, 4242, {"pressed Alt+Tab"}},
      {{WIN, SHIFT, KEY_E}, 4242, {"pressed Shift+Win+E"}},
      {{ENTER}, 4242, {"pressed Enter"}},
      {{ESC}, 4242, {"pressed Esc"}},
      {{TAB}, 4242, {}},
      {{CTRL, KEY_S}, own, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want.empty() ? "nothing" : c.want[0]);
    RecorderScene s;
    s.front(0, 7, c.front_pid, "Notes", "mousepad");
    s.keys(100, c.keys);
    Labels want;
    if (c.front_pid != own) want.push_back(notes);
    want.insert(want.end(), c.want.begin(), c.want.end());
    EXPECT_EQ(RecorderScene::labels(s.run()), want);
  }
}

TEST_F(Recorder, APasswordFieldIsNamedButNeverRead) {
  auto secret = scene.access->element(edit_role(), "Password");
  secret->facts.password = true;
  secret->facts.value = "s3cret!";
  scene.focus(0, secret);
  scene.value(100, secret, "s3cret!hunter2");
  scene.keys(200, {CTRL, KEY_S});
  scene.focus(400, save);
  // Focused and left without typing: still named.
  scene.focus(500, secret);
  scene.focus(700, save);
  const auto events = scene.run();
  const std::string pw = "typed a password into " + d(secret) + " (not recorded)";
  EXPECT_EQ(RecorderScene::labels(events), (Labels{notes, pw, "pressed Ctrl+S", pw, pw}));
  for (const auto& e : events) {
    EXPECT_EQ(e.label.find("s3cret"), std::string::npos) << e.label;
    EXPECT_EQ(e.label.find("hunter"), std::string::npos) << e.label;
    EXPECT_EQ(e.detail.find("s3cret"), std::string::npos) << e.detail;
  }
}

TEST_F(Recorder, TheProgramsOwnWindowRecordsNothing) {
  RecorderScene s;
  const std::int32_t own = os::current_process_id();
  auto mine = s.access->element("button", "Send", own);
  s.front(0, 9, own, "QELT", "qelt");
  s.click(100, mine);
  s.click(400, mine, true);
  s.focus(100, s.access->element(edit_role(), "Ask", own));
  s.keys(200, {ENTER});
  EXPECT_TRUE(s.run().empty());
  EXPECT_FALSE(recorder::AWAY.load());
}

TEST_F(Recorder, OneSwitchPerChangeOfWindowNoneAfterAReturnThroughTheOwnWindow) {
  const std::int32_t own = os::current_process_id();
  scene.front(200, 9, own, "QELT", "qelt");
  scene.front(400, 7, 4242);
  scene.front(600, 8, 5151, "Report.ods", "soffice");
  scene.front(800, 11, 5151);  // an untitled window: remembered, not recorded
  scene.front(900, 8, 5151);
  scene.click(1000, save);
  const auto events = scene.run();
  ASSERT_EQ(RecorderScene::labels(events),
            (Labels{notes, "switched to the window \"Report.ods\" (soffice)", "switched to the window \"Report.ods\" (soffice)",
                    "clicked " + d(save)}));
  EXPECT_EQ(events.back().detail, "Report.ods (soffice)");
  EXPECT_TRUE(recorder::AWAY.load());
}

TEST_F(Recorder, TheThreadEndsAfterTwentyMinutesKeepingItsSteps) {
  scene.click(100, save);
  scene.at(1'300'000, [] {});
  const auto events = scene.run();
  EXPECT_EQ(RecorderScene::labels(events), (Labels{notes, "clicked " + d(save)}));
  EXPECT_FALSE(recorder::RECORDING.load());
  EXPECT_GE(scene.elapsed_ms(), 1'200'000);
  EXPECT_LT(scene.elapsed_ms(), 1'200'100);
}

TEST_F(Recorder, TheFocusIsFollowedForTheRecordingOnly) {
  scene.focus(100, name);
  scene.at(300, [] {});
  (void)scene.run();
  EXPECT_FALSE(scene.access->asked_unfollowed);
  EXPECT_EQ(scene.access->followers, 0);
}

TEST(RecorderList, TheFourHundredAndFirstStepIsDropped) {
  RecorderScene scene;
  for (int i = 0; i < 400; ++i) ASSERT_EQ(recorder::record_event(scene.clock, "", "pressed F5"), std::size_t(i));
  EXPECT_EQ(recorder::record_event(scene.clock, "", "pressed F2"), std::nullopt);
  std::lock_guard guard(recorder::EVENTS.lock);
  EXPECT_EQ(recorder::EVENTS.events.size(), 400u);
  EXPECT_EQ(recorder::EVENTS.events.back().label, "pressed F5");
}

// The start: refusals change nothing; where the desktop can't be watched the person is told and
// nothing is hidden or taken; a started recording hides the window and says what to do.
class RecorderStart : public ::testing::Test {
 protected:
  void SetUp() override {
    winctl::install_tray_post([this](winctl::TrayMessage m, std::uint32_t) {
      if (m != winctl::TrayMessage::Balloon) posts.push_back(m);
      return true;
    });
    scene.access->works = true;
  }
  void TearDown() override {
    winctl::install_tray_post({});
    winctl::with_pending_notice([](std::optional<winctl::Notice>) {});
  }
  std::optional<winctl::Notice> notice() {
    std::optional<winctl::Notice> out;
    winctl::with_pending_notice([&](std::optional<winctl::Notice> n) { out = std::move(n); });
    return out;
  }
  bool start() {
    return recorder::start_recording(shared, [this] { ++taken; });
  }
  RecorderScene scene;
  agent::SharedState shared;
  std::vector<winctl::TrayMessage> posts;
  int taken = 0;
};

TEST_F(RecorderStart, RefusalsChangeNothing) {
  shared.running = "elsewhere";
  EXPECT_FALSE(start());
  EXPECT_FALSE(recorder::RECORDING.load());
  shared.running.reset();
  recorder::RECORDING = true;
  EXPECT_FALSE(start());
  EXPECT_TRUE(recorder::RECORDING.load());
  EXPECT_EQ(taken, 0);
  EXPECT_TRUE(posts.empty());
  EXPECT_FALSE(notice());
}

TEST_F(RecorderStart, NoAccessibilityMeansNoStartAndANotice) {
  scene.access->works = false;
  EXPECT_FALSE(start());
  EXPECT_FALSE(recorder::RECORDING.load());
  EXPECT_EQ(taken, 0);
  EXPECT_TRUE(posts.empty());
  const auto n = notice();
  ASSERT_TRUE(n);
  EXPECT_EQ(n->title, "QELT can't watch here");
  EXPECT_NE(n->body.find("no accessibility bus"), std::string::npos) << n->body;
}

TEST_F(RecorderStart, AStartEmptiesTheListHidesTheWindowAndSaysWhatToDo) {
  std::function<void()> body;
  recorder::install_recorder_ports({.poll = scene.poll,
                                    .now = [this] { return scene.clock; },
                                    .sleep = [this](std::chrono::milliseconds d) { scene.advance(d); },
                                    .start_thread = [&](std::function<void()> b) { body = std::move(b); }});
  recorder::record_event(scene.clock, "", "left over");
  recorder::AWAY = true;
  EXPECT_TRUE(start());
  EXPECT_TRUE(recorder::RECORDING.load());
  EXPECT_FALSE(recorder::AWAY.load());
  EXPECT_EQ(taken, 1);
  EXPECT_TRUE(body);
  EXPECT_EQ(posts, std::vector<winctl::TrayMessage>{winctl::TrayMessage::Hide});
  {
    std::lock_guard guard(recorder::EVENTS.lock);
    EXPECT_TRUE(recorder::EVENTS.events.empty());
  }
  const auto n = notice();
  ASSERT_TRUE(n);
  EXPECT_EQ(n->title, "QELT is watching");
  EXPECT_EQ(n->body,
            "Do the task once, the way you always do. Open QELT again when you're done, and it'll learn it. "
            "Passwords are never recorded.");
  // A second press while it runs changes nothing.
  EXPECT_FALSE(start());
  EXPECT_EQ(taken, 1);

  // The accessibility client is lost before the thread starts: the window comes back and says why.
  scene.access->works = false;
  body();
  EXPECT_FALSE(recorder::RECORDING.load());
  EXPECT_EQ(posts.back(), winctl::TrayMessage::ShowFull);
  const auto again = notice();
  ASSERT_TRUE(again);
  EXPECT_EQ(again->title, "QELT can't watch here");
}

// The cleaning passes, each as a table of label/time lists.
std::vector<RecorderEvent> steps(std::initializer_list<std::pair<const char*, float>> list) {
  std::vector<RecorderEvent> out;
  for (const auto& [label, at] : list) out.push_back({"", label, at});
  return out;
}

TEST(RecorderCleaning, PassesInOrder) {
  struct Case {
    const char* what;
    std::vector<RecorderEvent> in;
    Labels want;
  };
  const Case cases[] = {
      {"repeat half a second later goes", steps({{"pressed F5", 1.0f}, {"pressed F5", 1.5f}, {"pressed Esc", 3}}),
       {"pressed F5", "pressed Esc"}},
      {"repeat a second later stays", steps({{"pressed F5", 1.0f}, {"pressed F5", 2.0f}}), {"pressed F5", "pressed F5"}},
      {"a run of switches keeps its last",
       steps({{"pressed F2", 0}, {"switched to A", 1}, {"switched to B", 2}, {"switched to C", 3}, {"pressed F5", 4}}),
       {"pressed F2", "switched to C", "pressed F5"}},
      {"switch, click, switch in the middle stay",
       steps({{"pressed F2", 0}, {"switched to A", 1}, {"clicked x", 2}, {"switched to B", 3}, {"pressed F5", 4}}),
       {"pressed F2", "switched to A", "clicked x", "switched to B", "pressed F5"}},
      {"a click on the field typed into goes",
       steps({{"pressed F2", 0}, {"clicked edit \"Name\"", 1}, {"typed into edit \"Name\": \"hi: there\"", 2}}),
       {"pressed F2", "typed into edit \"Name\": \"hi: there\""}},
      {"clicks on the field first in the list go too",
       steps({{"clicked edit \"Name\"", 0}, {"clicked edit \"Name\"", 1.5f}, {"typed into edit \"Name\": \"a\"", 2}}),
       {"typed into edit \"Name\": \"a\""}},
      {"a click on another field stays",
       steps({{"clicked edit \"Other\"", 1}, {"typed into edit \"Name\": \"hi\"", 2}}),
       {"clicked edit \"Other\"", "typed into edit \"Name\": \"hi\""}},
      {"the tail of coming back goes",
       steps({{"pressed F2", 0},
              {"switched to A", 1},
              {"clicked button \"QELT\"", 2},
              {"clicked button \"Notification Chevron\"", 3},
              {"double-clicked icon \"QELT\"", 4},
              {"clicked button \"Show Hidden Icons\"", 5},
              {"switched to the window \"QELT\" (qelt)", 6}}),
       {"pressed F2"}},
      {"a click without QELT ends the tail",
       steps({{"switched to A", 1}, {"clicked x", 2}, {"switched to B", 3}}), {"switched to A", "clicked x"}},
      {"nothing left", steps({{"switched to A", 1}, {"clicked QELT", 2}}), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(RecorderScene::labels(recorder::clean_events(c.in)), c.want);
  }
}

}  // namespace
}  // namespace qelt
