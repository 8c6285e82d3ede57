// The composer drawn frame by frame: sending and stopping, the thread a send goes to, the mode
// word, the working folder, the cost, the dock and the compact form.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

#include "agent/tray_link.h"
#include "app/composer.h"
#include "state/settings.h"
#include "app/unit/view_frames.h"

namespace qelt::app {
namespace {

using namespace qelt::ui;
namespace fs = std::filesystem;

// The field's placeholder in each state: no current thread, a current thread, and a turn running.
const std::string ASK = "Ask QELT to do something on this computer…";
const std::string REPLY = "Reply, or ask for something else";
const std::string WORKING = "QELT is working. Esc stops it.";

class Composer : public testing::ViewFrames {
 protected:
  void SetUp() override {
    ViewFrames::SetUp();
    // compact is read on every frame, so a test can switch the dock's form between frames.
    open([this](App& a, Ui& ui) { a.composer_dock(ui, compact); });
    window->frame();
  }
  void add_thread(const std::string& id, Usage usage = {}) {
    Thread t;
    t.id = id;
    t.workdir = data_dir;
    t.usage = usage;
    // Puts the thread at the front of the list, where a new thread is expected too.
    app->shared->add_thread_in_front(std::move(t), 0);
  }
  std::vector<std::string> thread_ids() {
    std::lock_guard lock(app->shared->mutex);
    std::vector<std::string> ids;
    for (const Thread& t : app->shared->threads) ids.push_back(t.id);
    return ids;
  }
  void set_running(bool on) {
    std::lock_guard lock(app->shared->mutex);
    // Any value marks a turn as running; the test sets one and only clears it.
    app->shared->running = on ? std::optional<std::string>("elsewhere") : std::nullopt;
  }
  // The placeholder: the accessible name of the field.
  std::string placeholder() const {
    const A11yNode* e = element(A11yRole::Edit);
    return e ? e->name : "";
  }
  const A11yNode* send_button() const {
    const A11yNode* e = element("Send");
    return e ? e : element("Stop");
  }
  float lit() const {
    const A11yNode* b = send_button();
    // The target of the button's "lit" spring is 0 when unlit and 1 when lit. There is no button
    // when this returns -1.
    return b ? window->state.springs.at(child_id(b->id, "lit")).target : -1;
  }
  // Types into the focused composer as a person would, then presses Enter.
  void enter(std::string_view typed, Modifiers mods = {}) {
    // Focusing the composer's id sends the Text events, one per byte, into its text.
    window->state.focus = key_id("composer");
    for (char c : typed) window->state.push_event(event::Text{static_cast<std::uint32_t>(c)});
    window->key(KeyKind::Enter, mods);
    window->frame();
  }

  bool compact = false;
};

TEST_F(Composer, BlankTextNeverSendsAndLeavesTheButtonUnlit) {
  // Text made only of blanks keeps the button unlit. Neither Enter nor the button sends it, and it
  // stays as typed.
  app->composer_text = " \t  ";
  window->frame();
  EXPECT_EQ(lit(), 0);
  enter("");
  click("Send");
  window->frame();
  EXPECT_TRUE(thread_ids().empty());
  EXPECT_EQ(app->composer_text, " \t  ");
  EXPECT_EQ(lit(), 0);
  app->composer_text = " x";
  window->frame();
  EXPECT_EQ(lit(), 1);
}

// Without a credential the start adds the message and the sign-in notice: the text is gone, the
// new thread is first and current. Enter sends with Shift held as well, and so does the button.
TEST_F(Composer, SendingMakesANewThreadFirstAndCurrent) {
  // Round 0 sends with Enter, round 1 with Shift+Enter and round 2 with the button. Each send must
  // add one thread at the front, with the text trimmed into its first User item and the settings'
  // working folder.
  for (int way = 0; way < 3; ++way) {
    SCOPED_TRACE(way);
    app->current_thread.reset();
    window->frame();
    EXPECT_EQ(placeholder(), ASK);
    const std::vector<std::string> before = thread_ids();
    if (way == 2) {
      app->composer_text = "  Tidy the notes ";
      window->frame();
      click("Send");
    } else {
      enter("  Tidy the notes ", way == 1 ? Modifiers{0, 1, 0} : Modifiers{});
    }
    const std::vector<std::string> after = thread_ids();
    ASSERT_EQ(after.size(), before.size() + 1);
    EXPECT_EQ(app->current_thread, after.front());
    EXPECT_TRUE(app->composer_text.empty());
    EXPECT_TRUE(app->follow_bottom);
    std::lock_guard lock(app->shared->mutex);
    const Thread& t = app->shared->threads.front();
    EXPECT_EQ(t.workdir, app->settings.workdir);
    ASSERT_FALSE(t.items.empty());
    ASSERT_TRUE(std::holds_alternative<item::User>(*t.items.front()));
    EXPECT_EQ(std::get<item::User>(*t.items.front()).text, "Tidy the notes");
  }
  // The last send left a thread current, so the placeholder switches to the reply text.
  window->frame();
  EXPECT_EQ(placeholder(), REPLY);
}

TEST_F(Composer, ACurrentThreadGoneFromTheListGetsANewOne) {
  add_thread("kept");
  // An id that is not in the list counts as no thread: the send makes a new one in front and
  // "kept" moves to second.
  app->current_thread = "deleted elsewhere";
  enter("hello");
  const std::vector<std::string> ids = thread_ids();
  ASSERT_EQ(ids.size(), 2u);
  EXPECT_EQ(ids[1], "kept");
  EXPECT_EQ(app->current_thread, ids[0]);

  // A current thread in the list takes the message itself.
  app->current_thread = "kept";
  enter("again");
  EXPECT_EQ(thread_ids().size(), 2u);
  std::lock_guard lock(app->shared->mutex);
  EXPECT_FALSE(app->shared->find_thread("kept")->items.empty());
}

TEST_F(Composer, WhileATurnRunsTheTextStaysAndTheButtonStops) {
  // While a turn runs, Enter sends nothing and keeps the text. The button becomes Stop, with a
  // single 9-wide mark, and after 60 frames of hover it shows its shortcut.
  set_running(true);
  enter("wait for me");
  EXPECT_EQ(app->composer_text, "wait for me");
  EXPECT_TRUE(thread_ids().empty());
  EXPECT_EQ(placeholder(), WORKING);
  const A11yNode* stop = element("Stop");
  ASSERT_TRUE(stop);
  EXPECT_EQ(element("Send"), nullptr);
  const Node* button = node(stop->id);
  ASSERT_TRUE(button);
  ASSERT_EQ(button->children.size(), 1u);
  EXPECT_EQ(nodes[button->children[0]].style.width, SizeMode::fixed(9)) << "the stop mark";
  hover(stop->id, 60);
  EXPECT_TRUE(shows("Stop  Esc"));
  click(stop->id);
  // Stopping sets the shared stop flag and leaves the typed text alone.
  EXPECT_TRUE(app->shared->stop->load());
  EXPECT_EQ(app->composer_text, "wait for me");
}

TEST(ComposerSend, TheTextGoesOnlyWhenTheThreadTookTheMessage) {
  // The text is cleared when the turn started or when the thread only needs a sign-in. It stays
  // when the thread is busy or missing.
  const std::pair<agent::StartOutcome, bool> cases[] = {
      {agent::StartOutcome::Started, false},
      {agent::StartOutcome::NeedsSignIn, false},
      {agent::StartOutcome::Busy, true},
      {agent::StartOutcome::NoThread, true},
  };
  for (auto [outcome, kept] : cases) EXPECT_EQ(keeps_text(outcome), kept) << static_cast<int>(outcome);
}

TEST_F(Composer, TheModeWordCyclesAndSavesEachStep) {
  app->settings.mode = Mode::Full;
  window->frame();
  // Starting from Full, the clicks go to Sandbox, then Chat, then back to Full.
  const Mode expected[] = {Mode::Sandbox, Mode::Chat, Mode::Full};
  const char* labels[] = {"Mode: Sandbox", "Mode: Chat", "Mode: Full control"};
  for (int i = 0; i < 3; ++i) {
    const A11yNode* word = nullptr;
    for (const A11yNode& e : a11y)
      if (e.name.starts_with("Mode: ")) word = &e;
    ASSERT_TRUE(word);
    // The file is deleted before each click, so every step has to write it again.
    fs::remove(data_dir / "settings.json");
    click(word->id);
    EXPECT_EQ(app->settings.mode, expected[i]);
    ASSERT_TRUE(fs::exists(data_dir / "settings.json")) << "saved at step " << i;
    EXPECT_EQ(Settings::load().mode, expected[i]);
    window->frame();
    EXPECT_TRUE(element(labels[i])) << labels[i];
  }
}

class FolderField : public Composer {
 protected:
  // settings.workdir is set only in memory, so settings.json exists only once something saves it.
  void SetUp() override {
    Composer::SetUp();
    work = test::make_temp_dir("work");
    fs::create_directories(work / "proj" / "sub");
    test::write_text(work / "notes.txt", "x");
    app->settings.workdir = data_dir;
    window->frame();
  }
  // Opens the field from the chip.
  void open_field() {
    window->frame();
    const A11yNode* chip = nullptr;
    for (const A11yNode& e : a11y)
      if (e.name.starts_with("Working folder ")) chip = &e;
    ASSERT_TRUE(chip);
    click(chip->id);
    ASSERT_TRUE(app->folder_edit);
    EXPECT_EQ(*app->folder_edit, app->settings.workdir.string());
    window->frame();
  }
  // Replaces the field's text and presses Enter in it.
  void submit(const std::string& text) {
    *app->folder_edit = text;
    window->frame();
    key(KeyKind::Enter);
  }
  fs::path work;
};

TEST_F(FolderField, AFolderIsSavedAbsoluteAndAnythingElseKeepsTheFieldOpen) {
  // A missing folder and a file: the field stays open with the text as typed.
  for (const std::string& bad : {(work / "missing").string(), (work / "notes.txt").string()}) {
    open_field();
    submit(bad);
    ASSERT_TRUE(app->folder_edit) << bad;
    EXPECT_EQ(*app->folder_edit, bad);
    EXPECT_EQ(app->settings.workdir, data_dir);
    app->folder_edit.reset();
    window->frame();
  }
  EXPECT_FALSE(fs::exists(data_dir / "settings.json"));

  // Blanks around an existing folder are dropped.
  open_field();
  app->focus_composer = false;
  // Leading blanks, trailing blanks and the trailing slash are dropped. The folder is saved as
  // work/proj, the field closes and the composer asks for focus.
  submit("  " + (work / "proj").string() + "/ \t");
  EXPECT_FALSE(app->folder_edit);
  EXPECT_EQ(app->settings.workdir, work / "proj");
  EXPECT_EQ(Settings::load().workdir, work / "proj");
  EXPECT_TRUE(app->focus_composer);

  // A relative name is saved resolved against the current folder.
  ASSERT_EQ(::chdir(work.c_str()), 0);
  open_field();
  submit("proj/./sub");
  EXPECT_FALSE(app->folder_edit);
  EXPECT_EQ(app->settings.workdir, work / "proj" / "sub");
  EXPECT_TRUE(Settings::load().workdir.is_absolute());
  EXPECT_EQ(Settings::load().workdir, work / "proj" / "sub");
}

TEST_F(FolderField, EscapeClosesTheFieldWithoutSaving) {
  open_field();
  *app->folder_edit = (work / "proj").string();
  window->frame();
  const A11yNode* field = element("/home/…");
  ASSERT_TRUE(field) << "the field is named by its placeholder";
  EXPECT_EQ(window->state.focus, std::optional<Id>(field->id)) << "the open field keeps the keys";
  key(KeyKind::Escape);
  EXPECT_FALSE(app->folder_edit);
  EXPECT_EQ(app->settings.workdir, data_dir);
  EXPECT_FALSE(fs::exists(data_dir / "settings.json"));
}

TEST(ComposerFolder, LabelIsTheLastComponent) {
  const std::pair<const char*, const char*> cases[] = {
      {"/home/me/proj/", "proj"}, {"/home/me/proj", "proj"}, {"/", "/"}, {"proj", "proj"}, {"/home/me/proj/.", "proj"},
  };
  for (auto [path, label] : cases) EXPECT_EQ(folder_label(path), label) << path;
}

TEST(ComposerCost, TwoDecimalsFromACentThreeBelow) {
  auto usage = [](std::uint64_t input, std::uint64_t output, double turns, double extra) {
    Usage u;
    u.input = input;
    u.output = output;
    u.turns_usd = turns;
    u.extra_usd = extra;
    return u;
  };
  // Below one cent three decimals are shown, from one cent two, so 0.5 reads "$0.50".
  const std::pair<Usage, std::optional<std::string>> cases[] = {
      {usage(0, 1, 0.004, 0), "$0.004"},
      {usage(0, 1, 0.01, 0), "$0.01"},
      {usage(1000, 100, 0, 0), "$0.006"},            // the estimate: (4 × 1000 + 20 × 100) / 10^6
      {usage(1'000'000, 100, 0.5, 0), "$0.50"},      // the turns' spend replaces the estimate
      {usage(0, 10, 0.25, 1.0), "$1.25"},            // spend outside turns is added
      {usage(5000, 0, 3.0, 1.0), std::nullopt},      // no output yet: no cost
  };
  for (const auto& [u, text] : cases) EXPECT_EQ(cost_text(u), text);
}

// Only the current thread's cost is shown. A thread with no output shows no text starting with
// "$".
TEST_F(Composer, TheToolbarShowsTheCurrentThreadsCostOnlyOnceItHasOutput) {
  Usage u;
  u.output = 1;
  u.turns_usd = 0.004;
  add_thread("t", u);
  add_thread("quiet");
  app->current_thread = "t";
  window->frame();
  EXPECT_TRUE(shows("$0.004"));
  app->current_thread = "quiet";
  window->frame();
  for (const std::string& t : texts()) EXPECT_FALSE(t.starts_with("$")) << t;
}

TEST_F(Composer, DockSidePaddingFollowsTheWidth) {
  // The dock is the root's first child. Its side padding follows the same 600 and 860 steps as the
  // centre, over a fixed bottom of 26, and its inner width is capped at 760.
  const std::pair<std::uint32_t, float> cases[] = {{599, 16}, {600, 24}, {859, 24}, {860, 40}};
  for (auto [width, side] : cases) {
    window->window.size = {width, 600};
    window->frame();
    const Node& dock = nodes[nodes[0].children.at(0)];
    EXPECT_EQ(dock.style.padding, (std::array<float, 4>{side, 0, side, 26})) << width;
    EXPECT_EQ(nodes[dock.children.at(0)].style.max_width, 760) << width;
  }
}

TEST_F(Composer, CompactFormHasNoToolbarAndGrowsTheWindowOnceTheTrayIsUp) {
  // Both the dock's flag and the window flag are set, because the tray post also depends on the
  // window being compact.
  compact = true;
  winctl::COMPACT = true;
  window->frame();
  const Node& dock = nodes[nodes[0].children.at(0)];
  EXPECT_EQ(dock.style.padding, (std::array<float, 4>{0, 0, 0, 0}));
  for (const A11yNode& e : a11y) EXPECT_FALSE(e.name.starts_with("Mode: ") || e.name.starts_with("Working folder")) << e.name;
  ASSERT_TRUE(element("Send"));

  enter("first");  // the tray thread is not up: nothing to post to
  std::vector<std::pair<winctl::TrayMessage, std::uint32_t>> posts;
  winctl::install_tray_post([&](winctl::TrayMessage m, std::uint32_t w) {
    posts.emplace_back(m, w);
    return true;
  });
  // Only this send has both a compact window and an installed post, so exactly one message goes
  // out: Mini with an argument of 1.
  enter("second");
  winctl::COMPACT = false;
  enter("third");  // the full window posts nothing
  // Installing an empty function removes the hook again, so later tests post nothing.
  winctl::install_tray_post({});
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].first, winctl::TrayMessage::Mini);
  EXPECT_EQ(posts[0].second, 1u);
}

}  // namespace
}  // namespace qelt::app
