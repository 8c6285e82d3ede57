// The centre pane frame by frame: page choice, bottom-following, the home card, the memory page
// on a real memory.json and the changes page on real files with their undo.
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>

#include "app/app.h"
#include "app/centre.h"
#include "app/pages.h"
#include "model/account.h"
#include "model/sign_in.h"
#include "state/clock.h"
#include "state/memory.h"
#include "support/sandbox.h"
#include "toolkit/ui/window_state.h"
#include "toolkit/unit/widget_harness.h"
#include "toolkit/widgets/scroll_area.h"
#include "tools/code/changes.h"
#include "tools/code/diff.h"

namespace qelt::app {
namespace {

using namespace qelt::ui;
using test::read_text;
using test::write_text;

// The frame's nodes, kept after it.
struct Tree {
  // Copied from the Ui at the end of each frame, so tests can inspect the last drawn frame after
  // it has finished.
  std::vector<Node> nodes;
  std::vector<A11yNode> a11y;
  std::optional<float> repaint_after;

  // Collects the string of every node that has text, in node order; the substring searches in the
  // tests run over this list.
  std::vector<std::string> texts() const {
    std::vector<std::string> out;
    for (const Node& n : nodes)
      if (n.text) out.push_back(n.text->text);
    return out;
  }
  // Matches the whole string exactly, so a text that only contains t does not count.
  bool has_text(std::string_view t) const {
    for (const Node& n : nodes)
      if (n.text && n.text->text == t) return true;
    return false;
  }
  // The pointer goes into nodes and lasts only until the next frame replaces the vector.
  const Node* text_node(std::string_view t) const {
    for (const Node& n : nodes)
      if (n.text && n.text->text == t) return &n;
    return nullptr;
  }
  // Returns null when the id was not drawn in the last captured frame; the tests use this to tell
  // which page or row is on screen.
  const Node* find(Id id) const {
    for (const Node& n : nodes)
      if (n.id == id) return &n;
    return nullptr;
  }
};

// Each test gets its own data directory, an App with a fresh SharedState, and a credential flag
// that is already set.
class Centre : public test::DataDirTest {
 protected:
  void SetUp() override {
    DataDirTest::SetUp();
    // Blanks both variables, so the page choice and the credential check depend only on the App
    // fields the tests set.
    test::set_env("ANTHROPIC_API_KEY", "");
    test::set_env("QELT_REVIEW_VIEW", "");
    // Clears account state left by an earlier test, so only an account that this test saves counts
    // as signed in.
    account::reset_cache_for_tests();
    account::set_link_state(account::LinkIdle{});
    app = App::create(MainWindow{});
    app->shared = std::make_shared<agent::SharedState>();
    // With this set, the centre shows the home page until a test clears it or picks another page.
    app->has_credentials = true;
  }
  // MemoryRules and ChangesPage install test clocks; this puts the real clock back after each
  // test.
  void TearDown() override { clock::set_clock_for_tests(nullptr, nullptr); }

  // Each frame draws the centre view inside a column that fills the window. It records that
  // column's id, because page ids such as "board" and "conv" are child ids of it. Then it copies
  // the frame into tree.
  void open_window(std::uint32_t width, std::uint32_t height = 900) {
    window = std::make_unique<testing::WidgetWindow>(
        [this](Ui& ui) {
          NodeStyle column;
          column.width = SizeMode::fill(1);
          column.height = SizeMode::fill(1);
          ui.node(column, [&](Ui& u) {
            centre_parent = u.current_node().id;
            // The argument is whether a thread is current, which the view uses to choose the
            // conversation page.
            app->centre_view(app->current_thread.has_value(), u);
          });
          tree.nodes = ui.nodes;
          tree.a11y = ui.a11y;
          tree.repaint_after = ui.repaint_after;
        },
        std::array<std::uint32_t, 2>{width, height});
  }
  // Takes the shared mutex and appends the thread. It bumps version so readers of the shared state
  // see that it changed.
  void add_thread(const std::string& id, const std::filesystem::path& workdir) {
    std::lock_guard lock(app->shared->mutex);
    Thread t;
    t.id = id;
    t.workdir = workdir;
    app->shared->threads.push_back(std::move(t));
    ++app->shared->version;
  }
  // Returns nullopt when the id had no laid-out rectangle in the last frame.
  std::optional<gfx::Rect> rect_of(Id id) { return window->rect(id); }
  // Clicks the id (it must have a rectangle) and draws the frame that handles the click.
  void click(Id id) {
    auto r = rect_of(id);
    ASSERT_TRUE(r) << "no rectangle for the id";
    const auto c = testing::centre(*r);
    window->click(c[0], c[1]);
    window->frame();
  }
  // Looks the name up among the last frame's accessibility nodes, then maps that node's id to its
  // rectangle.
  std::optional<gfx::Rect> rect_named(std::string_view name) {
    for (const A11yNode& n : tree.a11y)
      if (n.name == name) return rect_of(n.id);
    return std::nullopt;
  }
  void click_named(std::string_view name) {
    auto r = rect_named(name);
    ASSERT_TRUE(r) << name;
    const auto c = testing::centre(*r);
    window->click(c[0], c[1]);
    window->frame();
  }

  std::unique_ptr<App> app;
  std::unique_ptr<testing::WidgetWindow> window;
  Tree tree;
  // Stays 0 until the first frame runs open_window's callback.
  Id centre_parent = 0;
};

// centre_padding steps at 600 and 860: 599 gives 16, 600 and 859 give 24, and 860 gives 40.
TEST(CentreRules, PaddingBoardColumnsGreetingsAndDate) {
  for (auto [w, pad] : {std::pair{599.f, 16.f}, {600.f, 24.f}, {859.f, 24.f}, {860.f, 40.f}})
    EXPECT_EQ(centre_padding(w), pad) << w;

  EXPECT_TRUE(board_columns(nullptr).two);
  EXPECT_EQ(board_columns(nullptr).width, 426);
  // From 720 there are two columns. Going from 720 to 2000 moves the width only from 306 to 526,
  // so the width has an upper bound. Below 720 there is a single column: 400 gives 320.
  for (auto [last, two, width] : {std::tuple{400.f, false, 320.f}, {719.f, false, 639.f}, {720.f, true, 306.f},
                                  {2000.f, true, 526.f}}) {
    const BoardColumns c = board_columns(&last);
    EXPECT_EQ(c.two, two) << last;
    EXPECT_EQ(c.width, width) << last;
  }

  // Hours 5 to 11 greet the morning and 12 to 17 the afternoon. 18 and later, and hour 4, greet
  // the evening.
  for (auto [hour, text] : {std::pair{4, "Good evening"}, {5, "Good morning"}, {11, "Good morning"},
                            {12, "Good afternoon"}, {17, "Good afternoon"}, {18, "Good evening"}})
    EXPECT_EQ(home_greeting(hour, ""), text) << hour;
  // Only the first word of the name is used, after leading white space is skipped. A name made
  // only of white space gets no comma.
  EXPECT_EQ(home_greeting(9, "  Ada  Lovelace"), "Good morning, Ada");
  EXPECT_EQ(home_greeting(9, "\u3000Ada\u00A0Lovelace"), "Good morning, Ada") << "Unicode white space";
  EXPECT_EQ(home_greeting(9, "   "), "Good morning");

  // Only the weekday, month (0-based, so 11 is December) and day are set; the other fields stay
  // zero.
  std::tm t{};
  t.tm_wday = 6;
  t.tm_mon = 11;
  t.tm_mday = 12;
  EXPECT_EQ(home_date_line(t), "Saturday, December 12");
}

// A tall scroll area under the bottom-following, driven by the wheel.
TEST(CentreFollow, WheelNearTheBottomKeepsFollowingAndGrowthIsFollowed) {
  // A 2000-high content in a 300-high area, so the bottom offset is 2000 - 300 = 1700.
  bool follow = true;
  float height = 2000;
  Id conv = 0;
  testing::WidgetWindow window(
      [&](Ui& ui) {
        NodeStyle column;
        column.width = SizeMode::fill(1);
        column.height = SizeMode::fill(1);
        ui.node(column, [&](Ui& u) {
          conv = child_id(u.current_node().id, "conv");
          follow_conversation(u, conv, follow);
          wheel_delta(u, conv);
          NodeStyle area;
          area.id = conv;
          area.width = SizeMode::fill(1);
          area.height = SizeMode::fill(1);
          area.scroll = true;
          u.node(area, [&](Ui& a) { a.space(10, height); });
        });
      },
      {400, 300});
  // The pointer must be over the area for the wheel to reach it. The 120 frames let the following
  // scroll settle at the bottom.
  window.move(200, 150);
  window.frames(120);
  auto rec = [&]() -> ScrollState& { return window.state.scrolls[conv]; };
  const float bottom = height - 300;
  ASSERT_EQ(rec().target, bottom);

  // One DIP up leaves the view at 1699, within 2 of the bottom, so following stays on.
  window.wheel(-1);
  window.frame();
  EXPECT_TRUE(follow) << "1 DIP up ends within 2 of the bottom";
  window.frames(30);
  EXPECT_EQ(rec().target, bottom);

  // Three up reaches 1697, more than 2 away, so following stops and the target stays at 1697.
  window.wheel(-3);
  window.frame();
  EXPECT_FALSE(follow);
  window.frames(30);
  EXPECT_EQ(rec().target, bottom - 3) << "no longer pulled down";

  window.wheel(3);
  window.frame();
  EXPECT_TRUE(follow) << "back at the bottom";

  // While following, a growth to 2600 moves the target to 2600 - 300 = 2300 within the 60 frames.
  height = 2600;
  window.frames(60);
  EXPECT_EQ(rec().target, height - 300) << "growing content is followed";
}

TEST_F(Centre, PagePrecedenceSignInAndConversation) {
  open_window(1000);
  // Draws two frames, then names the page from a marker text or id. The checks run in the order
  // the test expects the pages to win: memory, board, changes, conversation, sign-in, home.
  auto page = [&] {
    window->frames(2);
    if (tree.has_text("What QELT knows")) return std::string("memory");
    if (tree.find(child_id(centre_parent, "board"))) return std::string("board");
    if (tree.has_text("Changes")) return std::string("changes");
    if (tree.find(child_id(centre_parent, "conv"))) return std::string("conversation");
    if (tree.has_text("Sign in to start")) return std::string("signin");
    if (tree.has_text("Local & private")) return std::string("home");
    return std::string("?");
  };
  EXPECT_EQ(page(), "home");
  // The sign-in page needs no credential and also no current thread, as the next step shows.
  app->has_credentials = false;
  EXPECT_EQ(page(), "signin") << "no account, no key, no thread";
  EXPECT_FALSE(tree.has_text("What should we work on, automate, or figure out today?"));
  app->current_thread = "t1";
  EXPECT_EQ(page(), "conversation") << "a current thread shows without a credential";
  // Each flag set here wins over everything set before it. The flags are never cleared in between,
  // so this proves the order of precedence.
  app->changes_page = true;
  EXPECT_EQ(page(), "changes");
  app->board_page = true;
  EXPECT_EQ(page(), "board");
  app->memory_page = true;
  EXPECT_EQ(page(), "memory");

  // A saved account counts as a credential; its first name greets.
  app->memory_page = app->board_page = app->changes_page = false;
  app->current_thread.reset();
  ASSERT_TRUE(account::save_account({"http://127.0.0.1:9", "  Ada  Lovelace", "ada@example.com", "tok"}));
  EXPECT_EQ(page(), "home");
  bool named = false;
  // The greeting must end with the first name of the saved account.
  for (const std::string& t : tree.texts()) named = named || t.ends_with(", Ada");
  EXPECT_TRUE(named);
}

TEST_F(Centre, HomeCardSizesAndCardClicks) {
  // Below 700 the greeting is 36 high, and from 700 it is 48. The first two cards share a row only
  // from 720. The third card is always lower than the second.
  for (auto [width, greeting, two_by_two] : {std::tuple{699u, 36.f, false}, {700u, 48.f, false}, {719u, 48.f, false},
                                             {720u, 48.f, true}}) {
    // A fresh window for each width; three frames let the layout settle before measuring.
    open_window(width);
    window->frames(3);
    const Node* line = nullptr;
    for (const Node& n : tree.nodes)
      if (n.text && n.text->text.starts_with("Good ")) line = &n;
    ASSERT_TRUE(line);
    EXPECT_EQ(line->text->style.size, greeting) << width;
    auto a = rect_named("Tidy Downloads"), b = rect_named("Diagnose this PC"), d = rect_named("Show QELT how");
    ASSERT_TRUE(a && b && d);
    EXPECT_EQ(a->y == b->y, two_by_two) << width;
    EXPECT_EQ(d->y > b->y, true);
  }

  // Clicking a card replaces any typed text with the card's prompt and asks for the composer's
  // focus. It starts no thread and no turn.
  app->composer_text = "something typed";
  app->focus_composer = false;
  click_named("Diagnose this PC");
  EXPECT_EQ(app->composer_text, "What's slowing this PC down?");
  EXPECT_TRUE(app->focus_composer);
  std::lock_guard lock(app->shared->mutex);
  EXPECT_TRUE(app->shared->threads.empty()) << "nothing sent";
  EXPECT_FALSE(app->shared->running);
}

TEST(MemoryRules, OrderLabelsSkillLinesAndCompactText) {
  // The third field orders the facts, newest first. A and C tie at 10 and keep their input order,
  // so the sort is stable.
  std::vector<Fact> facts = {{"ma", "A", 10}, {"mb", "B", 9}, {"mc", "C", 10}};
  std::vector<std::string> order;
  for (const Fact& f : facts_newest_first(facts)) order.push_back(f.text);
  EXPECT_EQ(order, (std::vector<std::string>{"A", "C", "B"}));

  // 2026-12-04 23:30 UTC is the 5th at a fixed offset of +2 hours.
  clock::set_clock_for_tests(nullptr, [] { return std::int64_t{2 * 3'600'000}; });
  const std::int64_t at = clock::days_from_civil(2026, 12, 4) * clock::DAY_MS + (23 * 60 + 30) * 60'000;
  EXPECT_EQ(fact_date_label(clock::format_local_time(at)), "Dec 5");
  clock::set_clock_for_tests(nullptr, nullptr);
  // The label is a month abbreviation with the day and no leading zero. Text that cannot be parsed
  // falls back to "Jan 1".
  EXPECT_EQ(fact_date_label("2026-01-09 10:00"), "Jan 9");
  EXPECT_EQ(fact_date_label("garbage"), "Jan 1");

  // Trailing dots are dropped and exactly one is added. 1 reads "time", any other count "times",
  // and 0 reads "Not used yet."
  EXPECT_EQ(skill_line("When exporting...", 1), "When exporting. Used 1 time.");
  EXPECT_EQ(skill_line("When exporting", 3), "When exporting. Used 3 times.");
  EXPECT_EQ(skill_line("When exporting.", 0), "When exporting. Not used yet.");

  // An 84-character text is kept whole. An 85-character text is cut to 80 characters plus an
  // ellipsis.
  const std::string t84(84, 'x'), t85(85, 'y');
  EXPECT_EQ(compact_fact_text(t84), t84);
  EXPECT_EQ(compact_fact_text(t85), std::string(80, 'y') + "…");
}

// The page reads memory.json from the data directory on disk, so put writes that file rather than
// any App field.
class MemoryPage : public Centre {
 protected:
  void put(const Memory& m) { write_text(data_dir / "memory.json", m.write()); }
  // The keys must match the ids the page gives to each fact row and to its forget cross.
  Id fact_id(const std::string& id) { return key_pair_id("fact", id, std::uint8_t{1}); }
  Id forget_id(const std::string& id) { return key_pair_id("forget", id, std::uint8_t{1}); }
  bool has_sub(std::string_view needle) {
    for (const std::string& t : tree.texts())
      if (t.find(needle) != std::string::npos) return true;
    return false;
  }
  // Thirty frames let the hover state settle before the tree is inspected.
  void hover(Id id) {
    auto r = rect_of(id);
    ASSERT_TRUE(r);
    const auto c = testing::centre(*r);
    window->move(c[0], c[1]);
    window->frames(30);
  }
};

// The third field orders the rows 30, 20, 10. Two facts share a text, and the third fact's text
// holds the first one's id, so only forgetting by id removes the right fact.
TEST_F(MemoryPage, ListsNewestFirstAndForgetsExactlyTheFact) {
  // Two facts of one text; a third whose text holds the first one's id.
  put(Memory{{{"m1a2b", "Likes tea", 30}, {"m2c3d", "Likes tea", 20}, {"m3e4f", "Mentioned m1a2b once", 10}}, {}});
  app->memory_page = true;
  open_window(1000);
  window->frames(3);
  ASSERT_TRUE(rect_of(fact_id("m1a2b")) && rect_of(fact_id("m2c3d")) && rect_of(fact_id("m3e4f")));
  EXPECT_LT(rect_of(fact_id("m1a2b"))->y, rect_of(fact_id("m2c3d"))->y);
  EXPECT_LT(rect_of(fact_id("m2c3d"))->y, rect_of(fact_id("m3e4f"))->y);
  EXPECT_FALSE(tree.find(forget_id("m1a2b"))) << "no cross while the row rests";

  hover(fact_id("m1a2b"));
  ASSERT_TRUE(tree.find(forget_id("m1a2b"))) << "the cross shows on hover";
  EXPECT_FALSE(tree.find(forget_id("m2c3d")));
  hover(forget_id("m1a2b"));
  ASSERT_TRUE(tree.find(forget_id("m1a2b"))) << "and stays while the pointer is on it";
  // The extra frame draws the list after the file has changed.
  click(forget_id("m1a2b"));
  window->frame();
  // Reads memory.json from disk again, so the check sees what the forget actually saved.
  auto ids = [] {
    std::vector<std::string> out;
    for (const Fact& f : memory::load_memory().facts) out.push_back(f.id);
    return out;
  };
  EXPECT_EQ(ids(), (std::vector<std::string>{"m2c3d", "m3e4f"}));
  EXPECT_FALSE(tree.find(fact_id("m1a2b")));
  EXPECT_TRUE(tree.find(fact_id("m2c3d")));
}

// With no facts the facts section shows "Nothing yet.". The skill row's line comes from skill_line
// with a use count of 1.
TEST_F(MemoryPage, SkillsOpenFromTheNextFrameAndAnUnreadableFileStaysUntouched) {
  put(Memory{{}, {{"export-figma-frames", "When exporting...", "Open Figma first.", 1, 5}}});
  app->memory_page = true;
  open_window(1000);
  window->frames(3);
  EXPECT_TRUE(tree.has_text("Nothing yet."));
  EXPECT_TRUE(tree.has_text("Skills you taught it"));
  EXPECT_TRUE(tree.has_text("When exporting. Used 1 time."));
  const Id skill = key_pair_id("skill", "export-figma-frames");
  click(skill);
  EXPECT_FALSE(has_sub("Figma")) << "the frame of the click still draws it closed";
  window->frame();
  EXPECT_TRUE(has_sub("Figma"));
  const Node* steps = nullptr;
  // The steps column is found only by its left padding of 76.
  for (const Node& n : tree.nodes)
    if (n.style.padding[0] == 76) steps = &n;
  EXPECT_TRUE(steps) << "the steps column, indented 76";
  click(skill);
  window->frame();
  EXPECT_FALSE(has_sub("Figma"));

  // Corrupt JSON shows as an empty memory with no skills section. The file is left byte for byte
  // as it was.
  write_text(data_dir / "memory.json", "{not json");
  window->frames(2);
  EXPECT_TRUE(tree.has_text("Nothing yet."));
  EXPECT_FALSE(tree.has_text("Skills you taught it"));
  EXPECT_EQ(read_text(data_dir / "memory.json"), "{not json");
}

// Returned by the first test clock hook. ChangesPage tests move it to drive the summary cache.
std::uint64_t g_now = 0;

class ChangesPage : public Centre {
 protected:
  // Each test gets a fresh work folder with thread t1 current in it. The clock starts at 5,000,000
  // with a zero local offset.
  void SetUp() override {
    Centre::SetUp();
    work = test::make_temp_dir("work");
    add_thread("t1", work);
    app->current_thread = "t1";
    g_now = 5'000'000;
    clock::set_clock_for_tests([] { return g_now; }, [] { return std::int64_t{0}; });
  }
  // The file is changed by the agent: recorded first, then written.
  void agent_writes(const std::filesystem::path& p, const std::string& text, const std::string& thread = "t1") {
    // Recording before writing lets the record keep the file's earlier state, or the fact that the
    // file did not exist yet.
    code::record_change(thread, p);
    write_text(p, text);
  }
  // Gives n lines such as "line0\n" up to "line{n-1}\n".
  std::string lines(int n, const std::string& word = "line") {
    std::string s;
    for (int i = 0; i < n; ++i) s += word + std::to_string(i) + "\n";
    return s;
  }
  Id undo_id(const std::filesystem::path& p) { return key_pair_id("undo", p.string()); }
  Id row_id(const std::filesystem::path& p) { return key_pair_id("chg", p.string()); }
  // Matches a prefix, because the header goes on past the part each test checks.
  bool header_says(std::string_view start) {
    for (const std::string& t : tree.texts())
      if (t.starts_with(start)) return true;
    return false;
  }
  std::filesystem::path work;
};

TEST_F(ChangesPage, CountsFromTheLineDiffAndTheCacheFollowsTheClock) {
  // new.txt has no original, so all 10 lines count as added. In old.txt one middle line changes,
  // for +1 and -1. The header totals +11 and −1.
  agent_writes(work / "new.txt", lines(10));
  write_text(work / "old.txt", lines(3));
  agent_writes(work / "old.txt", "line0\nchanged\nline2\n");
  auto rows = app->summarize_changes();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_FALSE(rows[0].change.original);
  EXPECT_EQ(std::pair(rows[0].lines_added, rows[0].lines_removed), std::pair(std::uint64_t{10}, std::uint64_t{0}));
  EXPECT_EQ(std::pair(rows[1].lines_added, rows[1].lines_removed), std::pair(std::uint64_t{1}, std::uint64_t{1}));

  app->changes_page = true;
  open_window(1200);
  window->frames(2);
  EXPECT_TRUE(header_says("2 files changed in this thread, +11 \u22121, compared with"));
  EXPECT_TRUE(tree.has_text("new"));
  EXPECT_TRUE(tree.has_text("new.txt")) << "shown relative to the thread's folder";

  // The cache: the old file gains a line the summary sees only once the cache runs out.
  write_text(work / "old.txt", "line0\nchanged\nline2\nmore\n");
  g_now += 1000;
  EXPECT_EQ(app->summarize_changes()[1].lines_added, 1u) << "1,000 ms: reused";
  g_now += 500;
  EXPECT_EQ(app->summarize_changes()[1].lines_added, 2u) << "1,500 ms: computed again";
  write_text(work / "old.txt", "line0\nchanged\nline2\n");
  g_now -= 1;
  EXPECT_EQ(app->summarize_changes()[1].lines_added, 1u) << "a clock gone back computes again";
  agent_writes(work / "other.txt", "x\n", "t2");
  app->current_thread = "t2";
  EXPECT_EQ(app->summarize_changes().size(), 1u) << "another thread computes at once";

  // "++x" is an added line like any other; a deleted file counts every line removed.
  EXPECT_EQ(code::line_counts("a\n", "a\n++x\n").added, 1u);
  EXPECT_EQ(code::line_counts("a\n--y\n", "a\n").removed, 1u);
  EXPECT_EQ(tools::count_diff_lines(code::unified_diff("a\n", "a\n++x\n", "f")).first, 0u)
      << "the header-skipping count would miss it";
  // Once the cache has run out, the deleted file counts its original 3 lines as removed and none
  // as added.
  std::filesystem::remove(work / "old.txt");
  app->current_thread = "t1";
  g_now += 5000;
  EXPECT_EQ(app->summarize_changes()[1].lines_removed, 3u);
  EXPECT_EQ(app->summarize_changes()[1].lines_added, 0u);
}

TEST_F(ChangesPage, OneFileAndPathsOutsideTheFolderShowWhole) {
  const auto elsewhere = test::make_temp_dir("elsewhere") / "far.txt";
  agent_writes(elsewhere, "x\n");
  app->changes_page = true;
  open_window(1200);
  window->frames(2);
  EXPECT_TRUE(header_says("1 file changed in this thread, +1 \u22120,"));
  EXPECT_TRUE(tree.has_text(elsewhere.string()));
  // The folder prefix is dropped only on a whole-component match, so "workx/b.txt" is not inside
  // work.
  EXPECT_EQ(shown_change_path((work / "a" / "b.txt").string(), work), "a/b.txt");
  EXPECT_EQ(shown_change_path(work.string() + "x/b.txt", work), work.string() + "x/b.txt") << "component by component";
}

TEST_F(ChangesPage, UndoRestoresOrDeletesAndTheRowGoes) {
  // made.txt has no original, so its Undo deletes it. kept.txt and lost.txt existed before their
  // records, so each has a saved copy at original.
  agent_writes(work / "made.txt", "made\n");
  write_text(work / "kept.txt", "before\n");
  agent_writes(work / "kept.txt", "after\n");
  write_text(work / "lost.txt", "was\n");
  agent_writes(work / "lost.txt", "now\n");
  // The saved copy of lost.txt disappears: its Undo cannot put it back.
  for (const Change& c : code::load_changes("t1"))
    if (c.path.ends_with("lost.txt")) std::filesystem::remove(*c.original);

  app->changes_page = true;
  open_window(1200);
  window->frames(2);
  // The file is restored during the click frame, and the row disappears on the frame after.
  click(undo_id(work / "kept.txt"));
  EXPECT_EQ(read_text(work / "kept.txt"), "before\n");
  window->frame();
  EXPECT_FALSE(tree.find(row_id(work / "kept.txt"))) << "gone on the next frame";
  click(undo_id(work / "made.txt"));
  EXPECT_FALSE(std::filesystem::exists(work / "made.txt"));
  click(undo_id(work / "lost.txt"));
  window->frame();
  EXPECT_TRUE(tree.find(row_id(work / "lost.txt"))) << "a failed undo keeps its row";
  EXPECT_EQ(read_text(work / "lost.txt"), "now\n");
}

TEST_F(ChangesPage, UndoAllInIndexOrderAndAnOpenDiffFollowsEdits) {
  for (const char* name : {"a.txt", "b.txt", "c.txt"}) agent_writes(work / name, std::string(name) + "\n");
  app->changes_page = true;
  open_window(1200);
  window->frames(2);
  // The open diff lists the file's new line as "+b.txt".
  click(row_id(work / "b.txt"));
  EXPECT_FALSE(tree.has_text("+b.txt")) << "opens from the next frame";
  window->frame();
  auto diff_has = [&](std::string_view needle) {
    for (const std::string& t : tree.texts())
      if (t.find(needle) != std::string::npos) return true;
    return false;
  };
  EXPECT_TRUE(diff_has("b.txt"));
  write_text(work / "b.txt", "b.txt\nfresh edit\n");
  window->frame();
  EXPECT_TRUE(diff_has("fresh edit")) << "the diff is read again every frame";

  Id undo_all = 0;
  // The id stays 0 when no accessibility node is named "Undo all".
  for (const A11yNode& n : tree.a11y)
    if (n.name == "Undo all") undo_all = n.id;
  ASSERT_NE(undo_all, 0u);
  click(undo_all);
  window->frame();
  // None of the three files existed before its record, so undoing all of them deletes all three.
  // The empty message then replaces the list and its button.
  for (const char* name : {"a.txt", "b.txt", "c.txt"}) EXPECT_FALSE(std::filesystem::exists(work / name)) << name;
  EXPECT_TRUE(tree.has_text("QELT hasn't changed any files in this thread."));
  EXPECT_FALSE(rect_named("Undo all"));
}

TEST_F(ChangesPage, AFileNameThatIsNotUtf8IsNeverUndoneOnAnotherPath) {
  // The 0xFF byte makes the names invalid UTF-8.
  const std::filesystem::path made = work / std::string("made\xFF.txt");
  const std::filesystem::path edited = work / std::string("edited\xFF.txt");
  agent_writes(made, "agent\n");
  write_text(edited, "mine\n");
  agent_writes(edited, "agent\n");
  auto rows = app->summarize_changes();
  ASSERT_EQ(rows.size(), 2u);
  app->changes_page = true;
  open_window(1200);
  window->frames(2);
  // Clicks each row's Undo by its recorded path. The test then expects both files as the agent
  // left them, no third file in the folder, and both records still loaded.
  for (const ChangeSummary& r : rows) click(key_pair_id("undo", r.change.path));
  window->frame();
  EXPECT_TRUE(std::filesystem::exists(made)) << "nothing removed but the recorded file";
  EXPECT_EQ(read_text(edited), "agent\n");
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(work)) names.push_back(e.path().filename().string());
  EXPECT_EQ(names.size(), 2u) << "no file written beside them";
  EXPECT_EQ(code::load_changes("t1").size(), 2u) << "the rows stay";
}

}  // namespace
}  // namespace qelt::app
