// The whole window frame by frame: the widths at which the title bar, the side column and the
// inspector change, the caption buttons, the title and the live pill, the shortcuts and the Esc
// chain, deleting threads, the pacing of a running turn, the hidden start, the compact view and
// the rail overlay.
#include <gtest/gtest.h>

#include <filesystem>

#include "agent/app_cells.h"
#include "agent/tray_link.h"
#include "app/frame.h"
#include "app/workspace.h"
#include "state/thread.h"
#include "app/unit/node_tree.h"
#include "app/unit/view_frames.h"

namespace qelt::app {
namespace {

using namespace qelt::ui;
namespace fs = std::filesystem;
using Post = std::pair<winctl::TrayMessage, std::uint32_t>;

// Drives App::frame in a 1320 by 860 window. Each frame's shell requests, repaint delay and root
// list are copied for the checks. The helpers add saved threads, set the running turn under the
// shared mutex, and send keys through the window state.
class Workspace : public testing::ViewFrames {
 protected:
  // TearDown clears the same three values again, so a test that sets them cannot leak into the
  // next one.
  void SetUp() override {
    // Process-wide values another test may have left set (a summoned compact form, a tray).
    winctl::install_tray_post({});
    winctl::COMPACT = false;
    START_HIDDEN = false;
    ViewFrames::SetUp();
    open([this](App& a, Ui& ui) {
      a.frame(ui);
      // ViewFrames keeps only nodes and accessible elements, so these extra per-frame outputs are
      // copied here.
      requests = ui.requests;
      repaint_after = ui.repaint_after;
      roots = ui.roots;
    }, {1320, 860});
  }
  void TearDown() override {
    winctl::install_tray_post({});
    winctl::COMPACT = false;
    START_HIDDEN = false;
  }
  // Resizes and then draws, so the new width applies to the layout of the very next frame.
  void size(std::uint32_t w, std::uint32_t h = 860) {
    window->window.size = {w, h};
    window->frame();
  }
  void publish_tray() {
    // The fake tray records each message with its second argument and reports success.
    winctl::install_tray_post([this](winctl::TrayMessage m, std::uint32_t w) {
      posts.emplace_back(m, w);
      return true;
    });
  }
  void add_thread(const std::string& id, const std::string& title = "A title") {
    Thread t;
    t.id = id;
    t.title = title;
    t.workdir = data_dir;
    t.items = {item::User{"hello"}};
    // The thread is saved first, so deleting it later has a file to remove.
    t.save();
    // New threads go in front: adding a, b and c lists them as c, b, a.
    app->shared->add_thread_in_front(std::move(t), 0);
  }
  std::vector<std::string> thread_ids() {
    std::lock_guard lock(app->shared->mutex);
    std::vector<std::string> ids;
    for (const Thread& t : app->shared->threads) ids.push_back(t.id);
    return ids;
  }
  void set_running(std::optional<std::string> id, std::string activity = "Thinking") {
    std::lock_guard lock(app->shared->mutex);
    app->shared->running = std::move(id);
    app->shared->activity = std::move(activity);
  }
  void press(KeyKind kind, std::uint32_t payload, Modifiers mods) {
    window->state.push_event(event::Key{{kind, payload}, mods, 0});
    window->frame();
  }
  // As the commented presses below show, the modifier fields are Ctrl, Shift, Alt in that order;
  // {1, 0, 0} is Ctrl alone.
  void ctrl(char letter) { press(KeyKind::Char, static_cast<std::uint32_t>(letter), {1, 0, 0}); }
  void esc() { press(KeyKind::Escape, 0, {}); }
  // The node whose id is child_id(some node, key).
  const Node* child_keyed(std::string_view key) const {
    // Pairs every node with every other node, a quadratic search over the frame's tree.
    for (const Node& n : nodes)
      for (const Node& m : nodes)
        if (m.id == child_id(n.id, key)) return &m;
    return nullptr;
  }
  // The texts of the title bar's drag area.
  std::vector<std::string> title_bar_texts() const {
    const Node* drag = child_keyed("top-drag");
    return drag ? test_tree::texts(nodes, *drag) : std::vector<std::string>{"(no drag area)"};
  }
  bool has_element(std::string_view name) const { return element(name) != nullptr; }
  // kind is the ShellRequest alternative's index; the caption test uses 0 for Minimize, 1 for
  // Maximize and 2 for Close.
  bool has_requested(std::size_t kind) const {
    for (const ShellRequest& r : requests)
      if (r.index() == kind) return true;
    return false;
  }

  std::vector<ShellRequest> requests;
  std::optional<float> repaint_after;
  std::vector<NodeIndex> roots;
  std::vector<Post> posts;
};

// The rows straddle each threshold. Below 600 the mini-bar and board buttons are gone. From 860
// the side column replaces the rail toggle and clears the overlay. From 1134 the inspector shows.
// The drag area's left padding is 6 without the side column and 28 with it.
TEST_F(Workspace, WidthsDecideTheButtonsTheSideColumnAndTheInspector) {
  app->settings.inspector = true;
  struct Case {
    std::uint32_t width;
    bool mini_and_board, rail_toggle, side_column, inspector;
    float drag_left;
  };
  const Case cases[] = {
      {599, false, true, false, false, 6},  {600, true, true, false, false, 6},
      {859, true, true, false, false, 6},   {860, true, false, true, false, 28},
      {1133, true, false, true, false, 28}, {1134, true, false, true, true, 28},
  };
  for (const Case& c : cases) {
    // The overlay is set before every resize, so the check below shows whether that width cleared
    // it.
    app->rail_overlay = true;
    size(c.width);
    EXPECT_EQ(has_element("Mini bar"), c.mini_and_board) << c.width;
    EXPECT_EQ(has_element("Board: what QELT studied"), c.mini_and_board) << c.width;
    EXPECT_EQ(has_element("Threads"), c.rail_toggle) << c.width;
    // Below 860 the "New thread" element comes only from the overlay.
    EXPECT_EQ(has_element("New thread"), c.side_column || app->rail_overlay) << c.width;
    EXPECT_EQ(app->rail_overlay, !c.side_column) << c.width << ": cleared from 860 on";
    EXPECT_EQ(has_element("Now"), c.inspector) << c.width;
    EXPECT_EQ(has_element("What QELT is up to"), c.inspector) << c.width;
    EXPECT_EQ(has_element("What QELT is up to: widen the window to see it"), !c.inspector) << c.width;
    const Node* drag = child_keyed("top-drag");
    ASSERT_TRUE(drag) << c.width;
    EXPECT_EQ(drag->style.padding[0], c.drag_left) << c.width;
    EXPECT_EQ(drag->style.hit, HitKind::Caption);
  }
  EXPECT_EQ(inspector_tooltip(true), "What QELT is up to  Ctrl I");
}

// Each caption button is 46 wide. Only Maximize uses the Maximize hit kind, and one click queues
// exactly one request of its kind.
TEST_F(Workspace, CaptionButtonsQueueTheirRequestsAndMaximizeFollowsTheWindow) {
  window->frame();
  const std::pair<const char*, std::size_t> cases[] = {{"Minimize", 0}, {"Maximize", 1}, {"Close", 2}};
  for (auto [name, kind] : cases) {
    const A11yNode* e = element(name);
    ASSERT_TRUE(e) << name;
    const Node* n = node(e->id);
    ASSERT_TRUE(n);
    EXPECT_EQ(n->style.hit, kind == 1 ? HitKind::Maximize : HitKind::Normal) << name;
    EXPECT_EQ(n->style.width, SizeMode::fixed(46));
    click(e->id);
    EXPECT_EQ(requests.size(), 1u) << name;
    EXPECT_TRUE(has_requested(kind)) << name;
    // An extra frame replaces the copied requests before the next button is clicked.
    window->frame();
  }
  // A zoomed window swaps Maximize for Restore.
  window->window.zoomed = true;
  window->frame();
  EXPECT_TRUE(has_element("Restore"));
  EXPECT_FALSE(has_element("Maximize"));
}

// An empty title shows as Untitled and no current thread shows no title; workspace_title also
// returns an empty string for an id that is not in the list.
TEST_F(Workspace, TitleIsTheThreadsOrUntitledOrNothing) {
  add_thread("1", "");
  add_thread("2", "Tidy the notes");
  app->current_thread = "1";
  window->frame();
  EXPECT_EQ(title_bar_texts(), (std::vector<std::string>{"Untitled"}));
  app->current_thread = "2";
  window->frame();
  EXPECT_EQ(title_bar_texts(), (std::vector<std::string>{"Tidy the notes"}));
  app->current_thread.reset();
  window->frame();
  EXPECT_TRUE(title_bar_texts().empty());
  std::vector<Thread> none;
  EXPECT_EQ(workspace_title(std::nullopt, none), "");
  EXPECT_EQ(workspace_title(std::string("gone"), none), "") << "an id no longer listed";
}

TEST_F(Workspace, LivePillCountsWhatRunsAndTurnsTheInspectorOnNeverOff) {
  EXPECT_EQ(live_counts(1, 3, 0), "1 running · 3 scheduled");
  EXPECT_EQ(live_counts(0, 0, 2), "2 connected");
  EXPECT_EQ(live_counts(0, 0, 0), "");
  // Three schedules put "3 scheduled" into the pill.
  app->autonomy.change([](autonomy::Store& s) { s.schedules.resize(3); });
  window->frame();
  ASSERT_TRUE(shows("3 scheduled"));
  // Clicking the pill sets the inspector on and never toggles it back; the setting is written to
  // settings.json.
  for (int i = 0; i < 2; ++i) {  // on, and stays on
    click("3 scheduled");
    EXPECT_TRUE(app->settings.inspector);
  }
  EXPECT_TRUE(fs::exists(data_dir / "settings.json"));
  // A running turn shows its activity instead of the pill.
  set_running("x", "Running a command");
  window->frame();
  EXPECT_TRUE(shows("Running a command"));
  EXPECT_FALSE(shows("3 scheduled"));
}

// The first Mini bar click comes before any tray is published and posts nothing. The next two post
// Mini with 0 while no thread is current and with 1 once one is.
TEST_F(Workspace, ButtonTooltipsAndTheMiniBarPost) {
  EXPECT_EQ(mini_tooltip(""), "Mini bar  ");
  EXPECT_EQ(mini_tooltip("Alt Space"), "Mini bar  Alt Space");
  EXPECT_EQ(changes_tooltip(0), "Changes  Ctrl D");
  EXPECT_EQ(changes_tooltip(4), "Changes (4)  Ctrl D");
  EXPECT_EQ(board_tooltip(true), "Back to the thread  Ctrl B");

  window->frame();
  click("Mini bar");  // the tray thread is not up: nothing is posted
  publish_tray();
  click("Mini bar");
  add_thread("t");
  app->current_thread = "t";
  window->frame();
  click("Mini bar");
  EXPECT_EQ(posts, (std::vector<Post>{{winctl::TrayMessage::Mini, 0}, {winctl::TrayMessage::Mini, 1}}));

  // The board and changes buttons turn each other off.
  click("Changes");
  EXPECT_TRUE(app->changes_page);
  click("Board: what QELT studied");
  EXPECT_TRUE(app->board_page);
  EXPECT_FALSE(app->changes_page);
  click("Back to the thread");
  EXPECT_FALSE(app->board_page);
}

TEST_F(Workspace, ShortcutsTakeExactlyTheirKeys) {
  window->frame();
  ctrl('B');
  EXPECT_TRUE(app->board_page);
  ctrl('D');
  EXPECT_TRUE(app->changes_page);
  EXPECT_FALSE(app->board_page);
  ctrl('B');
  EXPECT_TRUE(app->board_page);
  EXPECT_FALSE(app->changes_page);
  ctrl('B');
  EXPECT_FALSE(app->board_page);
  EXPECT_FALSE(app->changes_page);

  ctrl('I');
  EXPECT_TRUE(app->settings.inspector);
  EXPECT_TRUE(fs::exists(data_dir / "settings.json"));
  ctrl('I');
  EXPECT_FALSE(app->settings.inspector);

  add_thread("t");
  app->current_thread = "t";
  app->composer_text = "half typed";
  app->follow_bottom = false;
  press(KeyKind::Char, 'N', {1, 1, 0});  // Ctrl+Shift+N
  EXPECT_EQ(app->current_thread, "t");
  press(KeyKind::Char, 'B', {1, 0, 1});  // Ctrl+Alt+B
  EXPECT_FALSE(app->board_page);
  ctrl('N');
  EXPECT_FALSE(app->current_thread);
  EXPECT_TRUE(app->composer_text.empty());
  EXPECT_TRUE(app->follow_bottom);
  EXPECT_EQ(window->state.focus, std::optional<Id>(key_id("composer")));

  // Ctrl+Enter in the full window never reaches the composer.
  app->composer_text = "do not send";
  window->state.focus = key_id("composer");
  // Ctrl+Enter neither clears the composer nor creates a thread.
  press(KeyKind::Enter, 0, {1, 0, 0});
  EXPECT_EQ(app->composer_text, "do not send");
  EXPECT_EQ(thread_ids(), (std::vector<std::string>{"t"}));
}

// While a turn runs, Esc only sets the stop flag. After that each press closes one thing, in this
// order: folder edit, board, changes.
TEST_F(Workspace, EscapeRunsOneStepOfItsChainAtATime) {
  window->frame();
  app->folder_edit = "/tmp";
  app->board_page = true;
  app->changes_page = true;  // both set: Esc closes the board first
  set_running("x");
  esc();
  EXPECT_TRUE(app->shared->stop->load()) << "the turn is asked to stop";
  EXPECT_TRUE(app->folder_edit && app->board_page && app->changes_page);
  set_running(std::nullopt);
  esc();
  EXPECT_FALSE(app->folder_edit);
  EXPECT_TRUE(app->board_page);
  esc();
  EXPECT_FALSE(app->board_page);
  EXPECT_TRUE(app->changes_page);
  esc();
  EXPECT_FALSE(app->changes_page);

  // Shift+Esc is not Esc; the memory page is never closed by it.
  app->memory_page = true;
  app->board_page = true;
  press(KeyKind::Escape, 0, {0, 1, 0});
  EXPECT_TRUE(app->board_page);
  esc();
  esc();
  EXPECT_TRUE(app->memory_page);
}

// In the compact form Esc posts Hide and leaves the board open, and Ctrl+Enter posts ShowFull.
// Once the tray is cleared neither posts, so the count stays at 2.
TEST_F(Workspace, EscapeInTheCompactWindowHidesItAndLeavesTheBoardOpen) {
  publish_tray();
  winctl::COMPACT = true;
  app->board_page = true;
  window->frame();
  EXPECT_EQ(window->state.focus, std::optional<Id>(key_id("composer"))) << "the new form gets the focus";
  esc();
  EXPECT_TRUE(app->board_page);
  EXPECT_EQ(posts, (std::vector<Post>{{winctl::TrayMessage::Hide, 0}}));
  // Ctrl+Enter goes back to the workspace; unpublished, nothing is posted.
  press(KeyKind::Enter, 0, {1, 0, 0});
  EXPECT_EQ(posts.back(), (Post{winctl::TrayMessage::ShowFull, 0}));
  winctl::install_tray_post({});
  esc();
  press(KeyKind::Enter, 0, {1, 0, 0});
  EXPECT_EQ(posts.size(), 2u);
}

TEST_F(Workspace, AnOpenMenuKeepsEscape) {
  add_thread("t");
  app->current_thread = "t";
  app->board_page = true;
  // A thread menu opened at a fixed point over the board page.
  app->thread_menu = {1, 120, 160};
  window->frame();
  esc();
  EXPECT_FALSE(app->thread_menu.open) << "the menu closed";
  EXPECT_TRUE(app->board_page) << "and nothing else";
}

// delete_thread refuses the running thread: the list, the file and the current thread all stay.
// After the turn stops, deleting the current thread through the menu removes it from the list and
// the disk, makes c current and clears the target. Deleting the last thread leaves none current
// and an empty threads folder.
TEST_F(Workspace, DeletingNeverTheRunningThreadAndTheCurrentGivesWay) {
  add_thread("a");
  add_thread("b");
  add_thread("c");  // list: c, b, a
  const fs::path threads = data_dir / "threads";
  app->current_thread = "b";
  set_running("b");
  delete_thread(*app, "b");
  EXPECT_EQ(thread_ids(), (std::vector<std::string>{"c", "b", "a"}));
  EXPECT_TRUE(fs::exists(threads / "b.json"));
  EXPECT_EQ(app->current_thread, "b");
  set_running(std::nullopt);

  // Through the menu: the current thread goes, the first left becomes current.
  window->frame();
  app->thread_menu = {1, 120, 160};
  app->thread_menu_target = "b";
  window->frame();
  // click asserts a rectangle for the item, so frames are drawn first to give the menu's items
  // their rectangles.
  window->frames(30);
  click("Delete thread");
  EXPECT_EQ(thread_ids(), (std::vector<std::string>{"c", "a"}));
  EXPECT_FALSE(fs::exists(threads / "b.json"));
  EXPECT_EQ(app->current_thread, "c");
  EXPECT_FALSE(app->thread_menu_target);

  delete_thread(*app, "a");  // not current: the current stays
  EXPECT_EQ(app->current_thread, "c");
  delete_thread(*app, "c");
  EXPECT_TRUE(thread_ids().empty());
  EXPECT_FALSE(app->current_thread) << "the last thread leaves none current";
  EXPECT_TRUE(fs::is_empty(threads));
}

TEST_F(Workspace, FramesComeAtLeastFourTimesASecondWhileATurnRuns) {
  set_running("x");
  window->frame();
  ASSERT_TRUE(repaint_after);
  // A repaint delay of at most 0.25 s gives at least four frames a second.
  EXPECT_LE(*repaint_after, 0.25f);
}

// With no tray, the hidden start posts nothing and stays pending. Once a tray is published, it
// posts Hide once and clears the flag.
TEST_F(Workspace, AHiddenStartWaitsForTheTrayThenHidesOnce) {
  START_HIDDEN = true;
  window->frames(3);
  EXPECT_TRUE(posts.empty());
  EXPECT_TRUE(START_HIDDEN.load()) << "the hide stays pending";
  publish_tray();
  window->frames(3);
  EXPECT_EQ(posts, (std::vector<Post>{{winctl::TrayMessage::Hide, 0}}));
  EXPECT_FALSE(START_HIDDEN.load());
}

// At height 84 only the bar is drawn, with a caption drag area and the expand button. From 85 the
// conversation and its texts appear ("Done", "hides"), and while a turn runs they show its
// activity and "stops".
TEST_F(Workspace, CompactViewBarOnlyUpTo84AndTheConversationBelow) {
  app->compact_view = true;
  size(760, 84);
  EXPECT_FALSE(shows("Done"));
  ASSERT_TRUE(has_element("Open the workspace"));
  const Node* bar = child_keyed("mini-drag");
  ASSERT_TRUE(bar);
  EXPECT_EQ(bar->style.hit, HitKind::Caption);
  size(760, 85);
  EXPECT_TRUE(shows("Done"));
  EXPECT_TRUE(shows("hides"));
  set_running("x", "Reading a file");
  window->frame();
  EXPECT_TRUE(shows("Reading a file"));
  EXPECT_TRUE(shows("stops"));
  set_running(std::nullopt);

  // The expand button posts only to a published tray; Ctrl+Enter only in the compact form.
  click("Open the workspace");
  publish_tray();
  click("Open the workspace");
  press(KeyKind::Enter, 0, {1, 0, 0});
  EXPECT_EQ(posts, (std::vector<Post>{{winctl::TrayMessage::ShowFull, 0}}));
}

// Forty exchanges and a sixty-paragraph answer overflow the 440-high mini conversation. After 120
// frames it rests at its end; the wheel moves the target away for a single frame, the next frame
// puts it back, and the offset returns.
TEST_F(Workspace, MiniConversationStaysAtItsEnd) {
  Thread t;
  t.id = "long";
  t.workdir = data_dir;
  for (int i = 0; i < 40; ++i) {
    t.items.emplace_back(item::User{"question " + std::to_string(i)});
    t.items.emplace_back(item::Text{"answer " + std::to_string(i)});
  }
  std::string long_answer;  // taller than the mini conversation
  for (int line = 0; line < 60; ++line) long_answer += "Line " + std::to_string(line) + " of the answer.\n\n";
  t.items.emplace_back(item::Text{long_answer});
  app->shared->add_thread_in_front(std::move(t), 0);
  app->current_thread = "long";
  app->compact_view = true;
  size(760, 440);
  window->frames(120);
  const Node* conv = child_keyed("mini-conv");
  ASSERT_TRUE(conv);
  const ScrollState& s = window->state.scrolls.at(conv->id);
  ASSERT_GT(s.content, s.viewport);
  // The end is content minus viewport, the largest offset that still fills the view.
  const float end = s.content - s.viewport;
  EXPECT_NEAR(s.offset, end, 1);
  const auto r = window->rect(conv->id);
  ASSERT_TRUE(r);
  window->move(r->x + 50, r->y + 50);
  window->wheel(-300);
  window->frame();
  EXPECT_LT(window->state.scrolls.at(conv->id).target, end) << "the wheel moves it for a frame";
  window->frame();
  EXPECT_FLOAT_EQ(window->state.scrolls.at(conv->id).target, end) << "the wheel is undone";
  window->frames(120);
  EXPECT_NEAR(window->state.scrolls.at(conv->id).offset, end, 1);
}

// At 859 the Threads button opens the overlay in a second root. That root holds an absolutely
// placed catcher that takes hits and a 280-wide blocking panel with a shadow, and a click beside
// the panel closes it.
TEST_F(Workspace, RailOverlayInANarrowWindow) {
  size(859);
  click("Threads");
  ASSERT_TRUE(app->rail_overlay);
  window->frame();
  ASSERT_GE(roots.size(), 2u);
  const Node* catcher = child_keyed("float-catch");
  ASSERT_TRUE(catcher);
  EXPECT_EQ(catcher->style.position.kind, PositionKind::Absolute);
  EXPECT_EQ(catcher->style.hit, HitKind::Normal);
  bool shadowed = false;
  // shadowed keeps the result for the last shadow found on a 280-wide blocker.
  for (const Node& n : nodes)
    if (n.style.hit == HitKind::Blocker && n.style.width == SizeMode::fixed(280))
      for (const PaintCmd& p : n.paint)
        if (auto* s = std::get_if<cmd::Shadow>(&p)) shadowed = s->blur == 40 && s->spread == -8 && s->color[3] == 0.6f;
  EXPECT_TRUE(shadowed) << "a 280-DIP panel with its shadow";
  EXPECT_TRUE(has_element("New thread")) << "the rail in the panel";
  // A click beside the panel closes it.
  window->click(700, 400);
  window->frame();
  EXPECT_FALSE(app->rail_overlay);
}

}  // namespace
}  // namespace qelt::app
