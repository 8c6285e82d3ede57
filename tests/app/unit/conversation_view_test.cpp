// The conversation view, tool rows and run summaries as node trees over item lists, frame by frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <functional>
#include <mutex>

#include <fmt/format.h>

#include "agent/crew.h"
#include "app/app.h"
#include "app/conversation.h"
#include "state/clock.h"
#include "support/sandbox.h"
#include "toolkit/text/pango_text.h"
#include "toolkit/ui/window_state.h"
#include "toolkit/unit/widget_harness.h"

namespace qelt::app {
namespace {

using namespace qelt::ui;
using gfx::Color;

// Thread id for every fixture; item_id keys below combine a role, this id and an item index.
constexpr const char* T1 = "t1";

// Returns the solid colour of a fill or an outline command. std::get throws if the paint is not
// gfx::Solid. Any other command fails the test and returns a default colour.
Color solid(const PaintCmd& c) {
  if (auto* f = std::get_if<cmd::FillRect>(&c)) {
    const auto s = std::get<gfx::Solid>(f->paint);
    return {s.r, s.g, s.b, s.a};
  }
  if (auto* f = std::get_if<cmd::StrokeRect>(&c)) {
    const auto s = std::get<gfx::Solid>(f->paint);
    return {s.r, s.g, s.b, s.a};
  }
  ADD_FAILURE() << "not a filled or outlined rectangle";
  return {};
}

// Compares against 8-bit channel values scaled to 0–1, with alpha given directly, each within
// 1e-4.
void expect_color(const Color& c, int r, int g, int b, float a) {
  EXPECT_NEAR(c[0], r / 255.0f, 1e-4);
  EXPECT_NEAR(c[1], g / 255.0f, 1e-4);
  EXPECT_NEAR(c[2], b / 255.0f, 1e-4);
  EXPECT_NEAR(c[3], a, 1e-4);
}

// The frame's nodes, kept after the frame: the conversation's column and what the frame asked.
struct Tree {
  // A copy of ui.nodes taken at the end of each frame, so indices stay valid after the frame's Ui
  // is gone.
  std::vector<Node> nodes;
  NodeIndex column = 0;
  std::optional<float> repaint_after;
  bool wants_frame = false;
  double time = 0;

  const Node& at(NodeIndex i) const { return nodes.at(i); }
  std::vector<NodeIndex> items() const { return nodes.at(column).children; }
  const Node& item(std::size_t k) const { return nodes.at(items().at(k)); }
  const Node& child(const Node& n, std::size_t k) const { return nodes.at(n.children.at(k)); }
  // Linear scan; returns the first node with the id, or null when this frame did not build it.
  const Node* find(Id id) const {
    for (const Node& n : nodes)
      if (n.id == id) return &n;
    return nullptr;
  }
  // Depth-first, parent before children, so texts come out in the tree's order.
  void collect(const Node& n, std::vector<std::string>& out) const {
    if (n.text) out.push_back(n.text->text);
    for (NodeIndex c : n.children) collect(nodes.at(c), out);
  }
  std::vector<std::string> texts(const Node& n) const {
    std::vector<std::string> out;
    collect(n, out);
    return out;
  }
  std::vector<std::string> texts() const { return texts(nodes.at(column)); }
  // Exact match against every text under the column, not a substring search.
  bool has_text(std::string_view t) const {
    for (const std::string& s : texts())
      if (s == t) return true;
    return false;
  }
};

// An App in review mode over a run state of its own, thread T1 current.
std::unique_ptr<App> app_on_t1() {
  test::set_env("QELT_REVIEW_VIEW", "");
  auto app = App::create(MainWindow{});
  // A fresh shared state per App means each test writes its threads into state no other test has
  // touched.
  app->shared = std::make_shared<agent::SharedState>();
  app->current_thread = T1;
  return app;
}

class Conversation : public test::DataDirTest {
 protected:
  // Each frame builds the view inside a fill-width column with gap 14, then copies the nodes and
  // the frame's repaint requests into `tree`. Assertions therefore always read the latest frame.
  // The 800 by 3000 window leaves room for the whole conversation.
  void SetUp() override {
    DataDirTest::SetUp();
    app = app_on_t1();
    window = std::make_unique<testing::WidgetWindow>(
        [this](Ui& ui) {
          NodeStyle column;
          column.width = SizeMode::fill(1);
          column.gap = 14;
          // `compact` is read on every frame, so a test sets it before its first settle.
          const NodeIndex c = ui.node(column, [&](Ui& u) { app->conversation_view(u, compact); });
          tree.nodes = ui.nodes;
          tree.column = c;
          tree.repaint_after = ui.repaint_after;
          tree.wants_frame = ui.wants_frame != 0;
          tree.time = ui.time;
        },
        std::array<std::uint32_t, 2>{800, 3000});
  }
  // CREW_TABLE is process-wide, so it is cleared under its own mutex to keep crew rows from
  // reaching the next test.
  void TearDown() override {
    std::lock_guard lock(crew::CREW_TABLE.mutex);
    crew::CREW_TABLE.rows.clear();
  }
  // Replaces every thread with a single T1 holding the items and bumps the version, which is how
  // the view learns that the items changed.
  void put(std::vector<Item> items) {
    std::lock_guard lock(app->shared->mutex);
    app->shared->threads.clear();
    Thread t;
    t.id = T1;
    for (Item& i : items) t.items.emplace_back(std::move(i));
    app->shared->threads.push_back(std::move(t));
    ++app->shared->version;
  }
  // The running value names "other", not T1, yet the tests below still expect the live dot and
  // "Working:" for T1.
  void set_running(bool on) {
    std::lock_guard lock(app->shared->mutex);
    app->shared->running = on ? std::optional<std::string>("other") : std::nullopt;
  }
  // One frame, then enough for every arrival to settle.
  void settle() { window->frames(90); }
  // Clicks the centre of the rectangle the id had in the last frame, then runs one frame so the
  // click is handled. The test fails when the id was not drawn.
  void click(Id id) {
    auto r = window->rect(id);
    ASSERT_TRUE(r) << "no rectangle for the id";
    const auto c = testing::centre(*r);
    window->click(c[0], c[1]);
    window->frame();
  }
  // Item 5 is the last reply in the first test's items, so this looks for Copy on that reply.
  bool copy_shown() const { return tree.find(item_id("copy", T1, 5)) != nullptr; }

  std::unique_ptr<App> app;
  std::unique_ptr<testing::WidgetWindow> window;
  Tree tree;
  bool compact = false;
};

// Defaults to a finished row whose argument text is "x".
item::Tool tool(std::string name, ToolStatus status = ToolStatus::Done, std::string what = "x", std::string summary = "") {
  item::Tool t;
  t.name = std::move(name);
  t.status = status;
  t.what = std::move(what);
  t.summary = std::move(summary);
  return t;
}

// The items are 0 user, 1 thinking, 2–3 read_file, 4 blank text, 5 "Done.". The thinking and both
// tools fold into one run keyed at item 1. The whitespace-only text draws nothing, so the column
// holds four items.
TEST_F(Conversation, FullViewFoldsTheRunAndShowsCopyOnlyOnceNoTurnRuns) {
  put({item::User{"Read the notes"}, item::Thinking{"hm"}, tool("read_file"), tool("read_file"), item::Text{"  "},
       item::Text{"Done."}});
  // The layout is checked both while a turn runs and after it ends; only the fourth item changes
  // between the live dot and Copy.
  for (bool running : {true, false}) {
    set_running(running);
    settle();
    const auto items = tree.items();
    ASSERT_EQ(items.size(), 4u) << "card, run, reply, then the live dot or Copy";
    const Node& card = tree.item(0);
    EXPECT_EQ(card.style.padding[1], 0) << "the thread's first item";
    EXPECT_EQ(card.style.padding[3], 2);
    EXPECT_EQ(tree.texts(card), std::vector<std::string>{"Read the notes"});
    EXPECT_EQ(tree.item(1).children.size(), 1u) << "a closed run is its header alone";
    // Compares the header's node index with the index of the node for run item 1, found by pointer
    // difference. −1 stands for a missing header, so a mismatch fails.
    EXPECT_EQ(tree.item(1).children[0], [&] {
      const Node* h = tree.find(item_id("run", T1, 1));
      return h ? static_cast<NodeIndex>(h - tree.nodes.data()) : NodeIndex(-1);
    }()) << "one run from item 1";
    EXPECT_EQ(tree.texts(tree.item(1)), std::vector<std::string>{"Worked: read 2 files"})
        << "a reply after it: not the live end even while the turn runs";
    EXPECT_EQ(tree.texts(tree.item(2)), std::vector<std::string>{"Done."});
    EXPECT_EQ(copy_shown(), !running);
    if (running) EXPECT_EQ(tree.item(3).style.offset[1], -10) << "the live dot";
    else EXPECT_EQ(tree.texts(tree.item(3)), std::vector<std::string>{"Copy"});
  }
  // A second message is 14 below what precedes it; the run at the end goes live.
  put({item::User{"a"}, item::Text{"b"}, item::User{"c"}, item::Thinking{"hm"}, tool("run_shell", ToolStatus::Running)});
  set_running(true);
  settle();
  // Item c is the second user message and gets 14 in padding[1], while the first item's padding[1]
  // is 0. Item 3 is the run that starts at the thinking, live because it ends the thread while a
  // turn runs.
  EXPECT_EQ(tree.item(2).style.padding[1], 14);
  EXPECT_EQ(tree.texts(tree.child(tree.item(3), 0)), std::vector<std::string>{"Working: ran a command"});
}

// The compact view starts at the last user message. It shows "second", then the thought row for
// item 3, then a column with the tool row for item 4, and no run header.
TEST_F(Conversation, CompactViewShowsTheLatestExchangeOneByOne) {
  compact = true;
  put({item::User{"first"}, item::Text{"one"}, item::User{"second"}, item::Thinking{"pondering"}, tool("run_shell")});
  settle();
  ASSERT_EQ(tree.items().size(), 3u);
  EXPECT_EQ(tree.texts(tree.item(0)), std::vector<std::string>{"second"});
  EXPECT_EQ(tree.item(0).style.padding[1], 14);
  EXPECT_EQ(tree.item(1).id, item_id("think", T1, 3));
  EXPECT_EQ(tree.texts(tree.item(1)), std::vector<std::string>{"Thought"});
  EXPECT_EQ(tree.item(2).children.size(), 1u) << "one tool row in its column";
  EXPECT_EQ(tree.child(tree.item(2), 0).id, item_id("tool", T1, 4));
  EXPECT_FALSE(tree.has_text("Worked: ran a command"));

  // Clicking "Thought" opens it from the next frame, and again closes it.
  click(item_id("think", T1, 3));
  // Expansion takes effect one frame late, because the click's frame is built before the click is
  // handled.
  EXPECT_FALSE(tree.has_text("pondering")) << "the frame of the click still draws it closed";
  window->frame();
  EXPECT_TRUE(tree.has_text("pondering"));
  click(item_id("think", T1, 3));
  window->frame();
  EXPECT_FALSE(tree.has_text("pondering"));

  // A thinking block just begun at the end: "Thought" only while the turn runs.
  put({item::User{"q"}, item::Thinking{""}});
  for (bool running : {true, false}) {
    set_running(running);
    settle();
    EXPECT_EQ(tree.has_text("Thought"), running);
  }
}

TEST_F(Conversation, CopyAfterANoticeButNotAfterAToolAndNoticeColours) {
  // Item indices: 3 is reply "b", 4 the notice, 5 "Done.". Copy goes only on the last reply, even
  // with a notice between them.
  put({item::User{"u"}, item::Text{"a"}, item::Tool{}, item::Text{"b"}, item::Notice{"careful", false}, item::Text{"Done."}});
  settle();
  EXPECT_TRUE(copy_shown()) << "the last reply";
  EXPECT_FALSE(tree.find(item_id("copy", T1, 3))) << "not the last reply";
  // A blank text between replies does not count as a reply; a trailing notice keeps Copy on
  // "Done.", but a trailing tool call removes it.
  put({item::User{"u"}, item::Text{"a"}, item::Tool{}, item::Text{"b"}, item::Text{""}, item::Text{"Done."},
       item::Notice{"note", false}});
  settle();
  EXPECT_TRUE(copy_shown()) << "a notice after the reply keeps it";
  put({item::User{"u"}, item::Text{"a"}, item::Tool{}, item::Text{"b"}, item::Text{""}, item::Text{"Done."}, tool("read_file")});
  settle();
  EXPECT_FALSE(copy_shown()) << "a tool call after the reply removes it";

  // An error notice (flag true) gets a red dot and red text. A plain notice gets a grey dot at 0.6
  // alpha and lighter grey text. Both rows use gap 11 and a mark 19 high.
  put({item::Notice{"It broke.", true}, item::Notice{"Stopped.", false}});
  settle();
  for (int k = 0; k < 2; ++k) {
    const Node& row = tree.item(k);
    EXPECT_EQ(row.style.gap, 11);
    const Node& mark = tree.child(row, 0);
    EXPECT_EQ(mark.style.height, SizeMode::fixed(19));
    const Color dot = solid(tree.child(mark, 0).paint.at(0));
    const Color text = tree.child(row, 1).text->style.color;
    if (k == 0) {
      expect_color(dot, 232, 122, 114, 1);
      expect_color(text, 232, 122, 114, 1);
    } else {
      expect_color(dot, 117, 114, 108, 0.6f);
      expect_color(text, 163, 160, 154, 1);
    }
  }
}

// The clipboard receives the stored markdown source, not the rendered text, and only on the click.
// clipboard_writes stays at 1 over later frames.
TEST_F(Conversation, CopyPutsTheStoredMarkdownOnTheClipboardOnTheClickOnly) {
  const std::string source = "**Done**: see `a.txt`\n\n```\ncode é€✓\n```";
  put({item::User{"u"}, item::Text{source}});
  settle();
  EXPECT_EQ(window->window.clipboard_writes, 0);
  click(item_id("copy", T1, 1));
  EXPECT_EQ(window->window.clipboard, source);
  window->frames(3);
  EXPECT_EQ(window->window.clipboard_writes, 1);
}

TEST_F(Conversation, WakeNoticeHasItsLabelAndPreviewAndNoArrival) {
  // After a single frame the notice already has opacity 1 and offset 0, so it does not fade in.
  // The label becomes "Woke for " plus the source, and the preview joins the first three body
  // lines.
  put({item::User{"[Woken by a wakeup at 09:30. The person may be away.]\n\nCheck the build\nthen\nreport\nmore"}});
  window->frame();
  const Node& notice = tree.item(0);
  EXPECT_EQ(notice.style.opacity, 1);
  EXPECT_EQ(notice.style.offset[1], 0);
  EXPECT_EQ(notice.style.gap, 6);
  EXPECT_EQ(tree.texts(notice), (std::vector<std::string>{"Woke for a wakeup at 09:30", "Check the build then report"}));
  EXPECT_EQ(tree.child(notice, 1).style.padding[0], 15);
}

// With no current thread, or one that is absent, nothing is drawn and no captures are returned.
// try_to_lock succeeding shows the frame released the shared mutex.
TEST_F(Conversation, NothingDrawnWithoutTheThreadAndTheLockIsFree) {
  put({item::User{"u"}});
  for (std::optional<std::string> current : {std::optional<std::string>(), std::optional<std::string>("t2")}) {
    app->current_thread = current;
    window->frame();
    EXPECT_TRUE(tree.items().empty());
    EXPECT_TRUE(app->current_captures().empty());
    std::unique_lock lock(app->shared->mutex, std::try_to_lock);
    EXPECT_TRUE(lock.owns_lock());
  }
}

// current_captures returns the captures of the current thread, read from the shared state.
TEST_F(Conversation, CurrentCapturesAreTheCurrentThreadsCopy) {
  put({});
  {
    std::lock_guard lock(app->shared->mutex);
    app->shared->threads[0].captures.push_back(Capture{"https://a.test/", "A"});
  }
  const auto captures = app->current_captures();
  ASSERT_EQ(captures.size(), 1u);
  EXPECT_EQ(captures[0].title, "A");
}

// On its first frame a new reply is one step into its fade: opacity under 0.1 and offset just
// under 4. repaint_after 0 asks for the next frame at once. After settling, it rests at opacity 1
// and offset 0, and repaint_after is unset.
TEST_F(Conversation, ANewReplyFadesInFromFourLowAndAsksForTheNextFrameAtOnce) {
  put({item::User{"u"}});
  settle();
  put({item::User{"u"}, item::Text{"Hello"}});
  window->frame();
  const Node& first = tree.item(1);
  EXPECT_LT(first.style.opacity, 0.1f) << "one step up from 0";
  EXPECT_GT(first.style.offset[1], 3.6f) << "one step up from 4 low";
  ASSERT_TRUE(tree.repaint_after);
  EXPECT_EQ(*tree.repaint_after, 0);
  window->frame();
  EXPECT_GT(tree.item(1).style.opacity, 0);
  EXPECT_LT(tree.item(1).style.offset[1], 4);
  settle();
  EXPECT_FLOAT_EQ(tree.item(1).style.opacity, 1);
  EXPECT_FLOAT_EQ(tree.item(1).style.offset[1], 0);
  EXPECT_FALSE(tree.repaint_after) << "nothing moves, nothing asks";
}

// ---- tool rows ----

TEST_F(Conversation, ToolRowDotsAndSummaryColours) {
  compact = true;
  struct Case {
    ToolStatus status;
    std::array<int, 3> dot;
    float alpha;
    std::array<int, 3> summary;
  };
  // Failed gives a red dot at full alpha and a red summary. Done gives a green dot at 0.78 alpha
  // and a grey summary.
  const Case cases[] = {
      {ToolStatus::Failed, {238, 118, 134}, 1, {238, 118, 134}},
      {ToolStatus::Done, {118, 207, 160}, 0.78f, {117, 114, 108}},
  };
  for (const Case& c : cases) {
    put({item::User{"u"}, tool("run_shell", c.status, "make", "exit 1 and a summary longer than forty-eight characters")});
    settle();
    const Node* row = tree.find(item_id("tool", T1, 1));
    ASSERT_TRUE(row);
    EXPECT_EQ(row->style.height, SizeMode::fixed(28));
    const Node& dot = tree.child(*row, 0);
    expect_color(solid(dot.paint.at(0)), c.dot[0], c.dot[1], c.dot[2], c.alpha);
    // The row's texts are the verb, the argument and the summary, cut to its first 48 characters;
    // child 3 is the summary.
    EXPECT_EQ(tree.texts(*row), (std::vector<std::string>{"Ran", "make", "exit 1 and a summary longer than forty-eight cha"}));
    expect_color(tree.child(*row, 3).text->style.color, c.summary[0], c.summary[1], c.summary[2], 1);
  }
}

TEST_F(Conversation, ToolRowOpensAndClosesAFrameAfterEachClick) {
  compact = true;
  item::Tool t = tool("read_file");
  // 61 detail lines, so the opened row shows 60 and a count of one more.
  for (int i = 1; i <= 61; ++i) t.detail += "l" + std::to_string(i) + "\n";
  put({item::User{"u"}, t});
  settle();
  const Id id = item_id("tool", T1, 1);
  // The node count stands for open or closed: an open row adds its detail nodes.
  const std::size_t closed = tree.nodes.size();
  click(id);
  EXPECT_EQ(tree.nodes.size(), closed) << "the click's frame still draws it closed";
  // The key (T1, item index) is in expanded_rows as soon as the click is handled, even though
  // drawing follows a frame later.
  EXPECT_TRUE(app->expanded_rows.contains({T1, 1}));
  window->frame();
  EXPECT_GT(tree.nodes.size(), closed);
  bool cut = false;
  for (const std::string& s : tree.texts()) cut = cut || s.find("… 1 more lines") != std::string::npos;
  EXPECT_TRUE(cut) << "61 lines show 60 and the count of the rest";
  click(id);
  window->frame();
  EXPECT_EQ(tree.nodes.size(), closed);

  // A detail of white space and no input opens to nothing.
  item::Tool blank = tool("read_file");
  blank.detail = " \n\t\n";
  put({item::User{"u"}, blank});
  // Writing expanded_rows directly opens the row without a click.
  app->expanded_rows.insert({T1, 1});
  window->frame();
  EXPECT_EQ(tree.nodes.size(), closed);
}

TEST_F(Conversation, DelegateRowsMarkdownWhenDoneAndTheLiveCrewWhileRunning) {
  compact = true;
  item::Tool done = tool("delegate");
  // A finished delegate row renders its detail as markdown: the heading shows as "Report" and the
  // bold markers are dropped.
  done.detail = "# Report\n\nAll **done**.";
  put({item::User{"u"}, done});
  app->expanded_rows.insert({T1, 1});
  settle();
  EXPECT_TRUE(tree.has_text("Report"));
  EXPECT_TRUE(tree.has_text("All done."));

  // The real clock is read because the crew panel measures against the current time, so the
  // entries are placed relative to it.
  const std::uint64_t now = clock::read_now_ms();
  {
    std::lock_guard lock(crew::CREW_TABLE.mutex);
    auto row = [](std::string title, crew::CrewState s, std::uint64_t started, std::uint64_t finished, double spend) {
      crew::CrewEntry e;
      e.title = std::move(title);
      e.activity = "Reading";
      e.state = s;
      e.started = started;
      e.finished = finished;
      e.spend = spend;
      e.calls = 3;
      return e;
    };
    // "Recent one" finished 118000 ms ago and stays; "Old one" finished 120000 ms ago and drops.
    // The recent one ran 80000 ms, which shows as 1:20.
    crew::CREW_TABLE.rows = {row("Running one", crew::CrewState::Running, now - 1000, 0, 0.004),
                             row("Recent one", crew::CrewState::Done, now - 198000, now - 118000, 0.25),
                             row("Old one", crew::CrewState::Done, now - 300000, now - 120000, 0.25)};
  }
  app->expanded_rows.clear();
  put({item::User{"u"}, tool("delegate", ToolStatus::Running)});
  window->frame();
  EXPECT_TRUE(tree.has_text("Running one"));
  EXPECT_TRUE(tree.has_text("Recent one")) << "finished less than two minutes ago";
  EXPECT_FALSE(tree.has_text("Old one"));
  bool cheap = false, dear = false;
  for (const std::string& s : tree.texts()) {
    cheap = cheap || s.ends_with("· $0.004");
    dear = dear || s == "done · 3 steps · 1:20 · $0.25";
  }
  EXPECT_TRUE(cheap);
  EXPECT_TRUE(dear);
  // While a crew runs, the frame asks to repaint within 0.1 so the running times keep moving.
  ASSERT_TRUE(tree.repaint_after);
  EXPECT_LE(*tree.repaint_after, 0.1f);
}

// ---- run summaries ----

TEST_F(Conversation, RunHeaderStripFailuresAndThinkingOnly) {
  std::vector<Item> items{item::User{"u"}};
  // There are 45 read_file steps after the user item, and the last two fail; the run is keyed at
  // item 1.
  for (int i = 0; i < 45; ++i) items.push_back(tool("read_file", i >= 43 ? ToolStatus::Failed : ToolStatus::Done));
  put(items);
  settle();
  const Node* header = tree.find(item_id("run", T1, 1));
  ASSERT_TRUE(header);
  EXPECT_EQ(header->style.height, SizeMode::fixed(30));
  const Node& strip = tree.child(*header, 0);
  // The strip keeps the last 40 steps, so square 0 is step 5, drawn amber at 0.55, and square 39
  // is failed step 44, drawn red. "+5" counts the steps not shown.
  ASSERT_EQ(strip.children.size(), 41u) << "40 squares and the count";
  EXPECT_EQ(tree.child(strip, 40).text->text, "+5");
  expect_color(solid(tree.child(strip, 0).paint.at(0)), 232, 184, 109, 0.55f);
  expect_color(solid(tree.child(strip, 39).paint.at(0)), 238, 118, 134, 1);
  EXPECT_EQ(tree.child(*header, 1).text->text, "Worked: read 45 files");
  EXPECT_EQ(tree.child(*header, 2).text->text, "2 failed");
  expect_color(tree.child(*header, 2).text->style.color, 232, 122, 114, 1);

  // A thinking-only run has one square. When the run is over it is grey at 0.6. While it runs it
  // is amber, with alpha pulsing between 0.35 and 1 from sin(4·time) of that frame.
  put({item::User{"u"}, item::Thinking{"hm"}});
  for (bool running : {false, true}) {
    set_running(running);
    settle();
    const Node* h = tree.find(item_id("run", T1, 1));
    ASSERT_TRUE(h);
    EXPECT_EQ(tree.child(*h, 1).text->text, running ? "Working: thought it through" : "Worked: thought it through");
    const Node& strip1 = tree.child(*h, 0);
    ASSERT_EQ(strip1.children.size(), 1u);
    const Color sq = solid(tree.child(strip1, 0).paint.at(0));
    if (running) expect_color(sq, 232, 184, 109, static_cast<float>((std::sin(4 * tree.time) * 0.5 + 0.5) * 0.65 + 0.35));
    else expect_color(sq, 117, 114, 108, 0.6f);
  }
}

TEST_F(Conversation, LiveRunShowsItsLastFourStepsCannotCloseAndFoldsWhenTheTurnEnds) {
  std::vector<Item> items;
  // Ten run_shell steps with no user item, so the run is keyed at item 0; only the last step is
  // still running.
  for (int i = 0; i < 10; ++i) items.push_back(tool("run_shell", i == 9 ? ToolStatus::Running : ToolStatus::Done));
  put(items);
  set_running(true);
  settle();
  const Id run = item_id("run", T1, 0);
  auto rows_shown = [&] {
    std::vector<int> shown;
    for (int j = 0; j < 10; ++j)
      if (tree.find(item_id("tool", T1, j))) shown.push_back(j);
    return shown;
  };
  // A live run shows only its last four steps, items 6 to 9.
  EXPECT_EQ(rows_shown(), (std::vector<int>{6, 7, 8, 9}));
  click(run);
  window->frame();
  EXPECT_EQ(rows_shown(), (std::vector<int>{6, 7, 8, 9})) << "a live run cannot be closed";
  // Clicking a live run adds no key to expanded_rows.
  EXPECT_TRUE(app->expanded_rows.empty());
  set_running(false);
  window->frame();
  EXPECT_TRUE(rows_shown().empty()) << "the turn over, the run folds away";
  click(run);
  window->frame();
  EXPECT_EQ(rows_shown().size(), 10u) << "a finished run opens onto every step";
  // Run keys are the item index plus RUN_KEY_OFFSET, which keeps them apart from tool-row keys at
  // the same index.
  EXPECT_TRUE(app->expanded_rows.contains({T1, RUN_KEY_OFFSET}));
}

TEST_F(Conversation, SummariesOpenShowsEveryRunOpen) {
  put({item::User{"a"}, tool("read_file"), item::Text{"b"}, item::User{"c"}, item::Thinking{"why\nnot"}, tool("edit_file")});
  // summaries_open opens every run and its thinking row without writing expanded_rows; the
  // thinking preview is its first line.
  app->summaries_open = true;
  settle();
  for (int j : {1, 5}) EXPECT_TRUE(tree.find(item_id("tool", T1, j))) << j;
  EXPECT_TRUE(tree.find(item_id("think", T1, 4)));
  EXPECT_TRUE(tree.has_text("why")) << "the thinking row's preview is its first line";
  EXPECT_TRUE(app->expanded_rows.empty());
}

// The preview is cut to 90 characters of the thinking's source first line, then rendered: fifteen
// "**b** " of twenty show, not twenty (which rendering first and cutting after would give).
TEST_F(Conversation, ThinkingPreviewCutsTheSourceLineBeforeItsSpans) {
  std::string line;
  for (int k = 0; k < 20; ++k) line += "**b** ";
  put({item::User{"a"}, item::Thinking{line + "\nsecond"}, tool("read_file")});
  app->summaries_open = true;
  settle();
  const Node* row = tree.find(item_id("think", T1, 1));
  ASSERT_TRUE(row);
  // Child 2 of the thinking row is the preview text.
  const Node& preview = tree.child(*row, 2);
  ASSERT_TRUE(preview.text);
  // Each "**b** " is 6 characters, so the 90-character cut keeps 15 of them before rendering drops
  // the markers.
  EXPECT_EQ(std::count(preview.text->text.begin(), preview.text->text.end(), 'b'), 15) << preview.text->text;
  EXPECT_EQ(preview.text->text.find("**"), std::string::npos);
}


// The full view in a scroll area, given its window: items far from the visible part keep only
// their size. Every frame must draw exactly what the view built in full draws, with the same
// scroll extent and accessibility nodes, at every offset and on the first frame after any change.
class WindowedConversation : public test::DataDirTest {
 protected:
  // Id of the scroll area; the windowed view is given the same id.
  static constexpr Id AREA = 0x5c011a;

  // What each window produced: formatted draw calls, accessibility entries, node count and the
  // scroll area's content extent.
  struct Seen {
    std::vector<std::string> calls;
    std::vector<std::string> a11y;
    std::size_t nodes = 0;
    float content = 0;
  };

  void SetUp() override {
    DataDirTest::SetUp();
    app = app_on_t1();
    // Both windows share one App and its items; window 0 passes a ConversationWindow and window 1
    // passes null, so any difference comes from windowing alone.
    for (int k = 0; k < 2; ++k) {
      const bool windowed = k == 0;
      windows[k] = std::make_unique<testing::WidgetWindow>(
          [this, windowed, k](Ui& ui) {
            NodeStyle area;
            area.id = AREA;
            area.clip = 0.0f;
            area.width = SizeMode::fill(1);
            area.height = SizeMode::fill(1);
            area.scroll = true;
            ui.node(area, [&](Ui& a) {
              NodeStyle pad;
              pad.width = SizeMode::fill(1);
              pad.padding = {40, 32, 40, 32};
              pad.cross_align = ui::CrossAlign::Center;
              a.node(pad, [&](Ui& p) {
                NodeStyle column;
                column.width = SizeMode::fill(1);
                column.max_width = 760;
                column.gap = 14;
                // 32 and 14 equal the pad's top padding and the column gap set above. The float
                // viewport value is passed by its bit pattern.
                const ConversationWindow w{AREA, 32, 14, std::bit_cast<std::uint32_t>(ui.viewport[0])};
                p.node(column, [&](Ui& c) { app->conversation_view(c, false, windowed ? &w : nullptr); });
              });
            });
            // Accessibility entries and the node count are taken inside the frame; draw calls are
            // taken after it, in frame().
            seen[k].a11y.clear();
            for (const A11yNode& n : ui.a11y) seen[k].a11y.push_back(fmt::format("{} {}", n.name, n.id));
            seen[k].nodes = ui.nodes.size();
          },
          std::array<std::uint32_t, 2>{900, 700});
      // The real fonts: sizes as the window measures them, at every scale.
      windows[k]->window.make_text = [] { return std::unique_ptr<ui::text::TextSystem>(std::move(*ui::text::load_fonts())); };
    }
  }
  void TearDown() override { set_running(false); }

  void set_running(bool on) {
    std::lock_guard lock(app->shared->mutex);
    app->shared->running = on ? std::optional<std::string>(T1) : std::nullopt;
  }
  // Changes the thread in place: only the items `change` replaces are new values.
  void edit(const std::function<void(Items&)>& change) {
    std::lock_guard lock(app->shared->mutex);
    // The first edit creates thread T1.
    if (app->shared->threads.empty()) app->shared->threads.push_back(Thread{.id = T1});
    change(app->shared->threads[0].items);
    ++app->shared->version;
  }
  // One frame of both at the scroll offset (when given), then what each drew.
  void frame(std::optional<float> offset = std::nullopt) {
    for (int k = 0; k < 2; ++k) {
      if (offset) {
        // Setting both offset and target leaves no scroll animation, so both windows draw at
        // exactly this offset.
        ScrollState& s = windows[k]->state.scrolls[AREA];
        s.offset = s.target = *offset;
      }
      windows[k]->frame();
      seen[k].calls.clear();
      for (const gfx::Call& c : windows[k]->calls())
        seen[k].calls.push_back(fmt::format("{} {} {} {} {} {} {} {} {} {}", static_cast<int>(c.kind), c.rect.x, c.rect.y,
                                            c.rect.w, c.rect.h, c.opacity, c.color[3], c.key, c.radius, c.text));
      // The content extent is compared too, so the windowed view must report the same scroll
      // height.
      seen[k].content = windows[k]->state.scrolls[AREA].content;
    }
  }
  void expect_same(std::string_view when) {
    EXPECT_EQ(seen[0].calls, seen[1].calls) << when;
    EXPECT_EQ(seen[0].a11y, seen[1].a11y) << when;
    EXPECT_EQ(seen[0].content, seen[1].content) << when;
  }

  std::unique_ptr<App> app;
  std::array<std::unique_ptr<testing::WidgetWindow>, 2> windows;  // windowed, then built in full
  std::array<Seen, 2> seen;
};

std::string long_reply(int i) {
  return fmt::format("Step {} is done:\n\n- the build passes on the release branch after the stale include went away\n"
                     "- two tests wait on the event now\n\n```cpp\nint main() {{ return {}; }}\n```\n\nCheck the log.",
                     i, i);
}

TEST_F(WindowedConversation, DrawsWhatTheWholeViewDrawsAtEveryOffsetAndAfterEveryChange) {
  // 40 rounds of a user message, thinking, two tools and a reply. Failures fall at i%5==2,
  // edit_file at i%7==3, and a notice at i%9==4, which is an error notice when i is even (4 and
  // 22).
  edit([](Items& items) {
    for (int i = 0; i < 40; ++i) {
      items.emplace_back(item::User{fmt::format("Please look at part {} of the release and tell me what is left to do.", i)});
      items.emplace_back(item::Thinking{"Read the notes first."});
      items.emplace_back(tool("read_file", ToolStatus::Done, "docs/RELEASE.md", "84 lines"));
      items.emplace_back(tool(i % 7 == 3 ? "edit_file" : "run_shell", i % 5 == 2 ? ToolStatus::Failed : ToolStatus::Done));
      items.emplace_back(item::Text{long_reply(i)});
      if (i % 9 == 4) items.emplace_back(item::Notice{"The connection dropped; retried.", i % 2 == 0});
    }
  });
  // 90 frames each, so every arrival has settled before the comparisons.
  windows[0]->frames(90);
  windows[1]->frames(90);
  frame(0.0f);
  const float content = seen[1].content;
  ASSERT_GT(content, 5000.0f) << "a thread many windows tall";
  // The offsets cover the top, one window down, a third, a fractional middle, near the end, and
  // far past the end. Each is checked on its first frame and the one after.
  for (float offset : {0.0f, 700.0f, content / 3, content / 2 + 0.5f, content - 1500, 1e9f}) {
    frame(offset);
    expect_same(fmt::format("first frame at {}", offset));
    frame(offset);
    expect_same(fmt::format("second frame at {}", offset));
  }
  // Far items keep only their size, so the windowed view builds under a third as many nodes.
  EXPECT_LT(seen[0].nodes * 3, seen[1].nodes) << "far items keep only their size";
  // Both lists hold a single accessibility entry, the copy button, kept by the windowed view even
  // while it is far away.
  EXPECT_EQ(seen[0].a11y.size(), 1u) << "the copy button, also while far away";

  // Changes above, at and below the visible part, each compared on its first frame. Every change
  // flips something, so that it is a change again at each offset.
  const float middle = content / 2;
  // erase returns the count removed; when nothing was removed the key was absent, so it is
  // inserted.
  const auto flip = [&](std::uint64_t key) {
    if (!app->expanded_rows.erase({T1, key})) app->expanded_rows.insert({T1, key});
  };
  const std::vector<std::pair<std::string, std::function<void()>>> changes = {
      {"an early reply grows or shrinks", [&] {
         edit([](Items& items) {
           // Item 4 is the first reply (user 0, thinking 1, tools 2 and 3).
           const bool grown = std::get<item::Text>(*items[4]).text != long_reply(0);
           items[4] = item::Text{grown ? long_reply(0) : long_reply(0) + "\n\nOne more line."};
         });
       }},
      {"a run above opens or closes", [&] { flip(1 + RUN_KEY_OFFSET); }},
      {"a tool row in it opens or closes", [&] {
         // The run is opened first so tool row 2 is drawn, then that row is toggled.
         app->expanded_rows.insert({T1, 1 + RUN_KEY_OFFSET});
         flip(2);
       }},
      {"a thought in it opens or closes", [&] { flip(1); }},
      {"every run opens or closes", [&] { app->summaries_open = !app->summaries_open; }},
      {"they close", [&] { app->summaries_open = false; app->expanded_rows.clear(); }},
      {"an item is appended", [&] { edit([](Items& items) { items.emplace_back(item::User{"And now?"}); }); }},
      {"a turn runs", [&] {
         set_running(true);
         edit([](Items& items) { items.emplace_back(item::Thinking{"Looking"}); });
       }},
      {"the turn ends", [&] {
         set_running(false);
         edit([](Items& items) { items.emplace_back(item::Text{"Nothing is left."}); });
       }},
      {"the window narrows or widens", [&] {
         // The size alternates between 640×700 and 1200×500.
         for (auto& w : windows) w->window.size = w->window.size[0] == 640 ? std::array<std::uint32_t, 2>{1200, 500}
                                                                            : std::array<std::uint32_t, 2>{640, 700};
       }},
      {"the scale doubles or halves, the size in DIPs kept", [&] {
         for (auto& w : windows) {
           const bool doubled = w->window.dpi_value == 192;
           w->window.dpi_value = doubled ? 96 : 192;
           // The pixel size is halved or doubled with the DPI, so the size in DIPs stays the same.
           for (std::uint32_t& side : w->window.size) side = doubled ? side / 2 : side * 2;
         }
       }},
      {"the first item changes", [&] {
         edit([](Items& items) {
           const bool short_now = std::get<item::User>(*items[0]).text == "Short.";
           items[0] = item::User{short_now ? std::string(300, 'w') : "Short."};
         });
       }},
  };
  // For each change and offset, two frames reach a steady state, then the change is applied and
  // the first frame and the next are compared.
  for (const auto& [what, change] : changes) {
    for (float offset : {0.0f, middle, 1e9f}) {
      frame(offset);
      frame(offset);
      change();
      frame(offset);
      expect_same(fmt::format("{}, at {}", what, offset));
      frame(offset);
      expect_same(fmt::format("{}, at {}, a frame later", what, offset));
    }
  }
}

// A click on a control of an item counts even when the same frame scrolls that item far away:
// the run's header and the copy button, each clicked in the frame the area jumps.
TEST_F(WindowedConversation, AClickCountsInTheFrameItsItemScrollsFarAway) {
  // Each round is a user message, a tool and a reply, so item 1 is the first run and item 119
  // (3·39 + 2) is the last reply.
  edit([](Items& items) {
    for (int i = 0; i < 40; ++i) {
      items.emplace_back(item::User{fmt::format("Please look at part {} of the release.", i)});
      items.emplace_back(tool("read_file", ToolStatus::Done, "docs/RELEASE.md", "84 lines"));
      items.emplace_back(item::Text{long_reply(i)});
    }
  });
  testing::WidgetWindow& w = *windows[0];
  // Sets the start offset, runs three frames so the control has a rectangle, then clicks 4 right
  // of its left edge at mid-height. The offset is moved before the frame that handles the click.
  const auto jump_while_clicking = [&](float from, float to, Id target) {
    w.state.scrolls[AREA].offset = w.state.scrolls[AREA].target = from;
    w.frames(3);
    const std::optional<gfx::Rect> rect = w.rect(target);
    ASSERT_TRUE(rect) << "the control is on screen before the jump";
    w.click(rect->x + 4, rect->y + rect->h / 2);
    w.state.scrolls[AREA].offset = w.state.scrolls[AREA].target = to;
    w.frame();
  };
  w.frames(90);
  jump_while_clicking(0, 1e9f, item_id("run", T1, 1));
  // The run at item 1 opened even though that frame scrolled it far off.
  EXPECT_TRUE(app->expanded_rows.contains({T1, 1 + RUN_KEY_OFFSET})) << "the run opened";
  jump_while_clicking(1e9f, 0, item_id("copy", T1, 119));
  // The copy of the last reply wrote its source, long_reply(39).
  EXPECT_EQ(w.window.clipboard, long_reply(39));
}

}  // namespace
}  // namespace qelt::app
