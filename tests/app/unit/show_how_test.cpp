// The hand-off of a demonstration: the numbered step list, the shown and sent texts of the new
// thread's turn, the thread of an empty recording, a demonstration that waits for a running
// turn, and the composer's text handed back from a recording that never left the window.
#include <gtest/gtest.h>

#include <filesystem>

#include "app/app.h"
#include "app/unit/view_frames.h"
#include "computer/recorder.h"

namespace qelt::app {
namespace {

using recorder::RecorderEvent;

// Opening of the text sent in the new thread's message; the numbered steps follow it directly.
const std::string TEMPLATE_HEAD =
    "I just showed you how to do something: I did it once while you watched. Here's what I did, step by step (clicks "
    "are the element under the pointer; typing is what a field held when I left it; passwords weren't recorded):\n\n";
// Closing of the sent text, after the steps, a newline and the optional part about the note.
const std::string TEMPLATE_TAIL =
    "Turn this into a skill you can do for me from now on:\n- Work out what the task is and what it's for, and name "
    "it.\n- Work out which parts would change each time (a name, an amount, a file, a date) and make them the skill's "
    "inputs; keep what stays the same fixed. Drop slips and detours I made along the way.\n- Write the steps for you "
    "to follow with look and act (by element names, not positions), or the shell, files or an API where those do the "
    "same thing more directly and reliably. Say what to check after each important step, and what to do if a window "
    "or button isn't there.\n- Save it with save_skill, and remember any lasting fact it reveals about how I work.\n\n"
    "When it runs later, fill its inputs from context (the request, the event that started it, what's on screen, what "
    "you remember) and only ask for what you can't work out; when I ask for it or set up what starts it, that's my yes "
    "for the sends it does. Don't run it now. Tell me in plain words what you learned, what inputs it takes, and ask "
    "what should start it: me asking, a time (a schedule), or something happening (a webhook, an email, a "
    "notification).";

// Numbers are right-aligned to three places and times to four with one decimal (12.34 gives 12.3;
// 1000.5 runs past the field). A "(in …)" line marks each move to a different named window. Step
// 3's empty window name leaves Notes in force with no line. Step 4 in Report gets one, and so does
// step 6 back in Notes.
TEST(TidyRecordedSteps, NumberedLinesWithAWindowLineWhereTheWindowChanges) {
  const std::vector<RecorderEvent> events = {
      {"Notes (mousepad)", "switched to the window \"Notes\" (mousepad)", 0.1f},
      {"Notes (mousepad)", "clicked button \"Save\"", 1.3f},
      {"", "pressed F5", 2.0f},
      {"Report (soffice)", "typed into edit \"A\": \"x\"", 12.34f},
      {"Report (soffice)", "pressed Ctrl+S", 1000.5f},
      {"Notes (mousepad)", "pressed Esc", 1001.0f},
  };
  EXPECT_EQ(tidy_recorded_steps(events),
            "  1.   0.1s  switched to the window \"Notes\" (mousepad)\n"
            "  2.   1.3s  clicked button \"Save\"\n"
            "  3.   2.0s  pressed F5\n"
            "   (in Report (soffice))\n"
            "  4.  12.3s  typed into edit \"A\": \"x\"\n"
            "  5. 1000.5s  pressed Ctrl+S\n"
            "   (in Notes (mousepad))\n"
            "  6. 1001.0s  pressed Esc\n");
  // All four hundred steps stay, numbered in order, with no window line since their window names
  // are empty.
  std::vector<RecorderEvent> many(400, RecorderEvent{"", "pressed F5", 3});
  EXPECT_TRUE(tidy_recorded_steps(many).ends_with("400.   3.0s  pressed F5\n"));
}

// Opens a window that draws nothing and sets the recorder as if a recording were still going and
// had left the window. The sleep port does nothing, so a hand-off does not pause. TearDown undoes
// all of it and clears the shared events under their lock.
class ShowHow : public testing::ViewFrames {
 protected:
  void SetUp() override {
    ViewFrames::SetUp();
    open([](App&, ui::Ui&) {});
    recorder::install_recorder_ports({.sleep = [](std::chrono::milliseconds) {}});
    recorder::AWAY = true;
    recorder::RECORDING = true;
  }
  void TearDown() override {
    recorder::install_recorder_ports({});
    recorder::RECORDING = false;
    recorder::AWAY = false;
    std::lock_guard guard(recorder::EVENTS.lock);
    recorder::EVENTS.events.clear();
  }
  // Stands for what a recording gathered, by replacing the recorder's shared events under their
  // lock.
  void recorded(std::vector<RecorderEvent> events) {
    std::lock_guard guard(recorder::EVENTS.lock);
    recorder::EVENTS.events = std::move(events);
  }
  // The hand-off's thread is expected first in the list; it is copied out under the shared mutex.
  Thread front() {
    std::lock_guard lock(app->shared->mutex);
    return app->shared->threads.front();
  }
  static std::vector<std::string> users(const Thread& t) {
    std::vector<std::string> out;
    for (const auto& i : t.items)
      if (auto* u = std::get_if<item::User>(&*i)) out.push_back(u->text);
    return out;
  }
  // Also fails the test if any notice is marked as an error.
  static std::vector<std::string> notices(const Thread& t) {
    std::vector<std::string> out;
    for (const auto& i : t.items)
      if (auto* n = std::get_if<item::Notice>(&*i)) {
        EXPECT_FALSE(n->error);
        out.push_back(n->text);
      }
    return out;
  }
  // The text of the last message's first content part, or empty when the thread has no message.
  static std::string sent(const Thread& t) {
    if (t.messages.empty()) return {};
    return (*t.messages.back())["content"][0]["text"].get<std::string>();
  }
};

TEST_F(ShowHow, TheStepsBecomeANewThreadWhoseTurnAsksForASkill) {
  struct Case {
    std::string note;
    std::string shown_head;
    std::string said;
  };
  const Case cases[] = {
      {"  rent ", "I showed you how I do this (rent). 1 steps:", "\nWhat I said about it:   rent \n\n"},
      {"", "I showed you how I do this. 1 steps:", ""},
      {" \t ", "I showed you how I do this. 1 steps:", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.note);
    // The hand-off turns RECORDING off, so each case sets it again.
    recorder::RECORDING = true;
    recorded({{"Bank (firefox)", "clicked button \"Pay\"", 2.0f}, {"", "switched to the window \"QELT\" (qelt)", 3.0f}});
    app->show_how_label = c.note;
    // The current thread and follow_bottom are cleared so the checks below show the hand-off set
    // them.
    app->current_thread.reset();
    app->follow_bottom = false;
    app->hand_off_recording();
    EXPECT_FALSE(app->show_how_label);
    EXPECT_FALSE(recorder::RECORDING.load());
    const Thread t = front();
    EXPECT_EQ(app->current_thread, t.id);
    EXPECT_TRUE(app->follow_bottom);
    EXPECT_EQ(t.workdir, app->settings.workdir);
    const std::string list = "   (in Bank (firefox))\n  1.   2.0s  clicked button \"Pay\"\n";
    EXPECT_EQ(users(t), std::vector<std::string>{c.shown_head + "\n\n```\n" + list + "```"});
    EXPECT_EQ(sent(t), TEMPLATE_HEAD + list + "\n" + c.said + TEMPLATE_TAIL);
  }
}

// A window switch and a click on the QELT icon are both dropped, so nothing is left. The thread
// gets only a notice, with no user item and no message, and no thread file is written.
TEST_F(ShowHow, NothingLeftGivesANoticeAndNoTurn) {
  recorded({{"", "switched to the window \"Files\" (nautilus)", 1.0f}, {"", "clicked icon \"QELT\"", 2.0f}});
  app->show_how_label = "keep";
  app->hand_off_recording();
  const Thread t = front();
  EXPECT_EQ(app->current_thread, t.id);
  EXPECT_EQ(t.title, "Show QELT how");
  EXPECT_EQ(notices(t), std::vector<std::string>{
                            "Nothing was recorded. Press Show QELT how, do the task in its own windows, then come back here."});
  EXPECT_TRUE(users(t).empty());
  EXPECT_TRUE(t.messages.empty());
  EXPECT_FALSE(std::filesystem::exists(data_dir / "threads" / (t.id + ".json")));
}

// While another thread's turn runs, the hand-off makes its thread with a notice and sets
// show_how_waiting. settle_show_how then does nothing until running is cleared, and then starts
// the turn in that same thread.
TEST_F(ShowHow, ADemonstrationWaitsForTheRunningTurnAndStartsWhenItEnds) {
  {
    std::lock_guard lock(app->shared->mutex);
    app->shared->running = "elsewhere";
  }
  recorded({{"Bank (firefox)", "clicked button \"Pay\"", 2.0f}});
  app->show_how_label = "";
  app->hand_off_recording();
  const std::string id = front().id;
  EXPECT_TRUE(users(front()).empty());
  EXPECT_EQ(notices(front()), std::vector<std::string>{"A turn is running, so this starts as soon as it ends."});
  ASSERT_TRUE(app->show_how_waiting);
  // Frames while the other turn still runs change nothing, not even the run state's version.
  const std::uint64_t version = [&] {
    std::lock_guard lock(app->shared->mutex);
    return app->shared->version;
  }();
  app->settle_show_how();
  app->settle_show_how();
  EXPECT_TRUE(users(front()).empty());
  {
    std::lock_guard lock(app->shared->mutex);
    EXPECT_EQ(app->shared->version, version);
  }
  {
    std::lock_guard lock(app->shared->mutex);
    app->shared->running.reset();
  }
  app->settle_show_how();
  EXPECT_FALSE(app->show_how_waiting);
  const Thread t = front();
  EXPECT_EQ(t.id, id);
  ASSERT_EQ(users(t).size(), 1u);
  EXPECT_TRUE(users(t)[0].starts_with("I showed you how I do this. 1 steps:"));
  EXPECT_TRUE(sent(t).starts_with(TEMPLATE_HEAD));
}

// With AWAY false the recording never left the window. The label stays while RECORDING holds; once
// recording stops, settle_show_how clears it and puts its text back in the composer.
TEST_F(ShowHow, TheComposerTextComesBackFromARecordingThatNeverLeftTheWindow) {
  app->show_how_label = "draft";
  recorder::AWAY = false;
  app->settle_show_how();  // still recording
  EXPECT_EQ(app->show_how_label, "draft");
  recorder::RECORDING = false;
  app->composer_text = "";
  app->settle_show_how();
  EXPECT_FALSE(app->show_how_label);
  EXPECT_EQ(app->composer_text, "draft");
  // Away once: the hand-off takes it instead.
  app->show_how_label = "again";
  // RECORDING is still off from above, so AWAY alone keeps the label here.
  recorder::AWAY = true;
  app->settle_show_how();
  EXPECT_EQ(app->show_how_label, "again");
}

}  // namespace
}  // namespace qelt::app
