// The inspector column over real stores, frame by frame: activity, the gauge, the last
// screenshot, the tabs and their scroll positions, memory counts and the two switches.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <mutex>

#include "agent/crew.h"
#include "app/app.h"
#include "app/inspector.h"
#include "app/inspector_text.h"
#include "computer/capture.h"
#include "os/platform_text.h"
#include "state/memory.h"
#include "app/unit/node_tree.h"
#include "support/sandbox.h"
#include "toolkit/ui/window_state.h"
#include "toolkit/unit/widget_harness.h"

namespace qelt::app {
namespace {

using namespace qelt::ui;
namespace fs = std::filesystem;
using gfx::Color;

constexpr const char* T1 = "t1";

using test_tree::solid;

// Compares a float colour with 0–255 channel values and a 0–1 alpha, within 1e-4.
bool same(const Color& c, int r, int g, int b, float a = 1) {
  return std::abs(c[0] - r / 255.0f) < 1e-4 && std::abs(c[1] - g / 255.0f) < 1e-4 && std::abs(c[2] - b / 255.0f) < 1e-4 &&
         std::abs(c[3] - a) < 1e-4;
}

// Each test starts from a fresh data directory, an App whose current thread T1 exists with empty
// usage, and a 320×2000 window that renders only the inspector column.
class Inspector : public test::DataDirTest {
 protected:
  void SetUp() override {
    DataDirTest::SetUp();
    test::set_env("QELT_REVIEW_VIEW", "");
    app = App::create(MainWindow{});
    app->shared = std::make_shared<agent::SharedState>();
    app->current_thread = T1;
    put_thread({});
    make_window({320, 2000});
  }
  // The crew table and the last screenshot are process-wide, so they are emptied here or a later
  // test would see this one's activity.
  void TearDown() override {
    {
      std::lock_guard lock(crew::CREW_TABLE.mutex);
      crew::CREW_TABLE.rows.clear();
    }
    std::lock_guard lock(computer::LAST_SHOT.lock);
    computer::LAST_SHOT.shot.reset();
  }
  // The frame callback copies the node tree and accessibility nodes out after each frame, so find,
  // texts and the a11y checks read the last frame drawn; calling this again replaces the window.
  void make_window(std::array<std::uint32_t, 2> size) {
    window = std::make_unique<testing::WidgetWindow>(
        [this](Ui& ui) {
          app->inspector_column(ui);
          nodes = ui.nodes;
          a11y = ui.a11y;
        },
        size);
  }
  // Replaces every thread with a single T1 holding the given usage, tools Tool items and captures
  // empty captures, under the shared mutex; version is bumped on each call.
  void put_thread(Usage usage, std::size_t tools = 0, std::size_t captures = 0) {
    std::lock_guard lock(app->shared->mutex);
    app->shared->threads.clear();
    Thread t;
    t.id = T1;
    t.usage = usage;
    for (std::size_t i = 0; i < tools; ++i) t.items.emplace_back(item::Tool{});
    t.captures.resize(captures);
    app->shared->threads.push_back(std::move(t));
    ++app->shared->version;
  }
  // The column, and the scroll area of a tab inside it.
  static Id column() { return auto_id(root_id(), 0); }
  // Scroll area ids derive from the column id and the tab index 0, 1 or 2.
  static Id scroll(std::uint8_t tab) { return inspector_scroll_id(column(), tab); }
  // Tab j is the keyed panel-tab child of the column's first child, the tab strip.
  static Id tab(std::uint64_t j) { return keyed_child_id(auto_id(column(), 0), "panel-tab", j); }
  const Node* find(Id id) const { return test_tree::find(nodes, id); }
  // The texts of the current tab's scroll area, in order.
  std::vector<std::string> texts() const {
    // A missing area, as before the first frame, gives an empty list rather than a failure.
    const Node* area = find(scroll(app->inspector_tab));
    return area ? test_tree::texts(nodes, *area) : std::vector<std::string>{};
  }
  bool shows(std::string_view t) const {
    const auto all = texts();
    return std::find(all.begin(), all.end(), t) != all.end();
  }
  std::vector<std::string> tab_texts() const {
    // Needs a drawn frame: the column must be found and have a first child.
    return test_tree::texts(nodes, nodes.at(find(column())->children.at(0)));
  }
  void click(Id id) { test_tree::click(*window, id); }

  std::unique_ptr<App> app;
  std::unique_ptr<testing::WidgetWindow> window;
  std::vector<Node> nodes;
  std::vector<A11yNode> a11y;
};

// The four sources are a running thread, a Running crew row, a last screenshot and captures on the
// thread; each alone must turn has_activity on and replace the empty-state text, and switching it
// off must clear it again.
TEST_F(Inspector, ActivityComesFromEachSource) {
  EXPECT_FALSE(has_activity(*app));
  window->frame();
  EXPECT_TRUE(shows("Nothing running right now. When QELT works, starts a server or sends out its crew, it shows here."));
  const std::function<void(bool)> sources[] = {
      [&](bool on) {
        std::lock_guard lock(app->shared->mutex);
        app->shared->running = on ? std::optional<std::string>(T1) : std::nullopt;
        app->shared->activity = "Running a command";
      },
      [&](bool on) {
        std::lock_guard lock(crew::CREW_TABLE.mutex);
        crew::CREW_TABLE.rows.clear();
        // The off state keeps a Done row rather than an empty table, so a finished crew member
        // must not count as activity.
        if (on) crew::CREW_TABLE.rows.push_back({"Find the bug", "Thinking", 0.5, 1, 0, 2, crew::CrewState::Running});
        else crew::CREW_TABLE.rows.push_back({"Done one", "Done", 0.5, 1, 2, 2, crew::CrewState::Done});
      },
      [&](bool on) {
        std::lock_guard lock(computer::LAST_SHOT.lock);
        if (on) computer::LAST_SHOT.shot = computer::LastShot{1, 2, 1, std::vector<std::uint8_t>(8, 200)};
        else computer::LAST_SHOT.shot.reset();
      },
      [&](bool on) { put_thread({}, 0, on ? 3 : 0); },
  };
  for (std::size_t k = 0; k < std::size(sources); ++k) {
    SCOPED_TRACE(k);
    sources[k](true);
    EXPECT_TRUE(has_activity(*app));
    window->frame();
    EXPECT_FALSE(shows("Nothing running right now. When QELT works, starts a server or sends out its crew, it shows here."));
    // Switching each source off before the next keeps the cases independent.
    sources[k](false);
    EXPECT_FALSE(has_activity(*app));
  }
  // What each shows.
  for (auto& s : sources) s(true);
  window->frame();
  EXPECT_TRUE(shows("Running a command."));
  // T1 has no title, so the running line carries no thread detail.
  EXPECT_FALSE(shows("In \u201c\u201d")) << "an untitled thread gives no detail";
  EXPECT_TRUE(shows("A crew member is on \u201cFind the bug\u201d."));
  EXPECT_TRUE(shows("What QELT saw last."));
  EXPECT_TRUE(shows("Studied 3 pages: open the board"));
}

// A shot 4 wide and 2 high fills the 276-pixel width at its own aspect, 276 × 2 ÷ 4 = 138 high; a
// width of 0 is taken as 1, so a 3-high shot becomes 276 × 3 = 828.
TEST_F(Inspector, ScreenshotIsUploadedOnceAndAZeroWidthIsOnePixelWide) {
  {
    std::lock_guard lock(computer::LAST_SHOT.lock);
    computer::LAST_SHOT.shot = computer::LastShot{7, 4, 2, std::vector<std::uint8_t>(32, 90)};
  }
  window->frame();
  const std::uint64_t key = keyed_id("shot", 7);
  ASSERT_TRUE(window->window.last_gfx->images.contains(key));
  // Erasing the key from the context's image table makes the next frame find it missing and upload
  // it again.
  window->window.last_gfx->images.erase(key);
  window->frame();
  EXPECT_TRUE(window->window.last_gfx->images.contains(key)) << "uploaded again once the context let it go";
  // Gives the styled width and height of the first node that paints the image with key k, or 0 × 0
  // when none does.
  auto image_box = [&](std::uint64_t k) {
    for (const Node& n : nodes)
      for (const PaintCmd& c : n.paint)
        if (auto* img = std::get_if<cmd::Image>(&c); img && img->key == k)
          return std::array<float, 2>{n.style.width.value, n.style.height.value};
    return std::array<float, 2>{0, 0};
  };
  EXPECT_EQ(image_box(key), (std::array<float, 2>{276, 138}));
  {
    std::lock_guard lock(computer::LAST_SHOT.lock);
    computer::LAST_SHOT.shot = computer::LastShot{8, 0, 3, {}};
  }
  window->frame();
  EXPECT_EQ(image_box(keyed_id("shot", 8)), (std::array<float, 2>{276, 828})) << "height × 276 ÷ 1";
}

TEST_F(Inspector, ThisThreadGaugeAndStatement) {
  struct Case {
    std::uint64_t context;
    int filled;
    bool bright;
  };
  app->settings.compact_at = 80000;
  for (const Case& c : {Case{70000, 18, true}, Case{40000, 10, false}, Case{0, 0, false}}) {
    SCOPED_TRACE(c.context);
    Usage u;
    u.context = c.context;
    u.turns_usd = 0.004;
    put_thread(u, 3);
    window->frame();
    EXPECT_TRUE(shows("This thread"));
    // Three Tool items count as three steps, and turns_usd is printed as dollars.
    EXPECT_TRUE(shows("3 steps so far, $0.004."));
    int filled = 0, bright = 0, amber = 0, empty = 0;
    for (const Node& n : nodes) {
      // Only 8×8 nodes with a single paint command are gauge cells; a FillRect is a filled cell,
      // anything else an empty one.
      if (n.style.width.value != 8 || n.style.height.value != 8 || n.paint.size() != 1) continue;
      const Color col = solid(n.paint[0]);
      if (std::holds_alternative<cmd::FillRect>(n.paint[0])) {
        ++filled;
        bright += same(col, 243, 241, 236);
        amber += same(col, 232, 184, 109);
      } else if (same(col, 243, 241, 236, 0.15f)) {
        ++empty;
      }
    }
    EXPECT_EQ(filled, c.filled);
    EXPECT_EQ(empty, 20 - c.filled);
    EXPECT_EQ(bright, c.bright ? c.filled : 0);
    EXPECT_EQ(amber, c.bright ? 0 : c.filled);
  }
  EXPECT_TRUE(shows("0 of 80k it can hold before it condenses the thread into notes."));
  // A zero limit is shown as 1 rather than 0.
  app->settings.compact_at = 0;
  window->frame();
  EXPECT_TRUE(shows("0 of 1 it can hold before it condenses the thread into notes."));
  // A current thread that is gone shows the header alone.
  app->current_thread = "gone";
  window->frame();
  EXPECT_EQ(texts().back(), "This thread");
}

// A 200-high window makes the Now tab's content taller than its area so the wheel can scroll it;
// each tab's offset lives under its own scroll id in the window state.
TEST_F(Inspector, TabsKeepTheirOwnScrollPosition) {
  make_window({320, 200});
  window->frame();
  window->frame();
  ASSERT_TRUE(window->rect(scroll(0)));
  const auto c = testing::centre(*window->rect(scroll(0)));
  window->move(c[0], c[1]);
  window->wheel(60);
  window->frames(60);
  const float now_offset = window->state.scrolls.at(scroll(0)).offset;
  ASSERT_GT(now_offset, 0);
  click(tab(2));
  window->frames(2);
  EXPECT_EQ(app->inspector_tab, 2);
  ASSERT_TRUE(find(scroll(2)));
  EXPECT_EQ(window->state.scrolls[scroll(2)].offset, 0);
  click(tab(0));
  window->frames(2);
  EXPECT_EQ(app->inspector_tab, 0);
  // Coming back must restore the exact offset, not reset it.
  EXPECT_EQ(window->state.scrolls.at(scroll(0)).offset, now_offset);
  // The tabs are announced with the current one selected.
  std::vector<std::pair<std::string, int>> tabs;
  for (const A11yNode& n : a11y)
    if (n.role == A11yRole::TabItem) tabs.emplace_back(n.name, n.selected);
  EXPECT_EQ(tabs, (std::vector<std::pair<std::string, int>>{{"Now", 1}, {"On its own", 0}, {"Memory", 0}}));
}

// memory.json in the data directory is written between frames and picked up by the next one; the
// tab label gains the total of facts and skills only when it is non-zero.
TEST_F(Inspector, MemoryTabCountsAndFooter) {
  window->frame();
  EXPECT_EQ(tab_texts(), (std::vector<std::string>{"Now", "On its own", "Memory"})) << "no count when empty";
  app->inspector_tab = 2;
  window->frame();
  EXPECT_TRUE(shows("Show it once"));
  EXPECT_FALSE(shows("See everything (0)"));

  Memory m;
  for (std::uint64_t i = 0; i < 7; ++i) m.facts.push_back({"m" + std::to_string(i), "fact", i});
  for (std::uint32_t i = 0; i < 5; ++i) m.skills.push_back({"skill_" + std::to_string(i), "", "", i, 0});
  test::write_text(data_dir / "memory.json", m.write());
  window->frame();
  // 7 facts plus 5 skills make 12.
  EXPECT_EQ(tab_texts(), (std::vector<std::string>{"Now", "On its own", "Memory", "12"}));
  EXPECT_TRUE(shows("See everything (12)"));
  EXPECT_TRUE(shows("Skill 0"));
  // skill_i has i uses, so skill_0 shows as unused and skill_2 as used twice; skill_3 and skill_4
  // lie beyond the three shown.
  EXPECT_TRUE(shows("Learned, not used yet"));
  EXPECT_TRUE(shows("Used 2 times"));
  EXPECT_FALSE(shows("Skill 3")) << "three skills at most";

  m.skills.clear();
  for (std::uint64_t i = 7; i < 10; ++i) m.facts.push_back({"m" + std::to_string(i), "fact", i});
  for (Fact& f : m.facts) f.text = "Fact " + std::to_string(f.added) + ".";
  test::write_text(data_dir / "memory.json", m.write());
  // Both pages are set first to check that opening the memory page clears them.
  app->board_page = app->changes_page = true;
  window->frame();
  click(child_id(scroll(2), "memory-page"));
  EXPECT_TRUE(app->memory_page);
  EXPECT_FALSE(app->board_page);
  EXPECT_FALSE(app->changes_page);
  EXPECT_TRUE(shows("See everything (10)"));
  // Facts were added at 0 to 9, so the seven newest are 3 to 9 and 0 to 2 are left out.
  for (int i = 0; i < 10; ++i)
    EXPECT_EQ(shows("Fact " + std::to_string(i) + "."), i >= 3) << "the seven newest facts, " << i;
}

// Schedules are listed by their time field, not insertion order, and only four are shown: 5 is
// inserted first yet left out. Hooks also show four of five, hook0 to hook3.
TEST_F(Inspector, OwnTabListsWhatItWillDo) {
  autonomy::Store s;
  for (std::uint64_t at : {5, 1, 4, 2, 3}) s.schedules.push_back({"", "Wake " + std::to_string(at), "", at, 60, {}});
  for (int i = 0; i < 5; ++i) {
    autonomy::Hook h;
    h.name = "hook" + std::to_string(i);
    s.hooks.push_back(h);
  }
  // A log entry for the wakeup named Morning is shown as "Woke for Morning.".
  s.log = {{10, "your wakeup Morning", "", true}};
  s.email_status = "Email isn't set up yet";
  app->autonomy = AutonomyView::held(s);
  app->inspector_tab = 1;
  window->frame();
  const auto t = texts();
  for (const char* want : {"Wake 1", "Wake 2", "Wake 3", "Wake 4"}) EXPECT_TRUE(shows(std::string(want) + ".")) << want;
  EXPECT_FALSE(shows("Wake 5."));
  EXPECT_TRUE(shows("Hears from hook3."));
  EXPECT_FALSE(shows("Hears from hook4."));
  EXPECT_TRUE(shows("Woke for Morning."));
  EXPECT_TRUE(shows(watch_notes_label()));
  EXPECT_TRUE(shows("Email isn't connected, so it can't write to you or read your replies yet."));
  EXPECT_FALSE(shows("Ask QELT to check back later or keep an eye on something, and it'll show here."));

  app->autonomy = AutonomyView::held({});
  window->frame();
  EXPECT_TRUE(shows("Ask QELT to check back later or keep an eye on something, and it'll show here."));
}

// Two clicks on the watch-notes switch each rewrite autonomy.json, and after the second the file
// must equal what was stored, so every other field, hooks and relay included, survives the read
// and write.
TEST_F(Inspector, SwitchesSaveTheirFilesAndKeepAnUnreadableOneAside) {
  app->autonomy = AutonomyView::live();
  app->inspector_tab = 1;
  autonomy::Store stored;
  stored.watch_notifications = false;
  stored.hooks.push_back({"h1", "Deploys", std::string(64, 'a'), "p", {}, 1, "", "", 0, 0, 0});
  stored.relay = autonomy::Relay{"https://relay", "c", "secret"};
  const fs::path file = data_dir / "autonomy.json";
  test::write_text(file, autonomy::write_store(stored));
  window->frame();
  const Id watch = child_id(scroll(1), "watch-notes");
  click(watch);
  EXPECT_TRUE(autonomy::read_store(test::read_text(file))->watch_notifications);
  window->frame();
  click(watch);
  const auto back = autonomy::read_store(test::read_text(file));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, stored) << "twice is where it began, tokens and secret kept";

  // The auto-hooks switch flips the setting and writes it to settings.json, whichever way it
  // started.
  const bool hooks_before = app->settings.auto_hooks;
  click(child_id(scroll(1), "auto-hooks"));
  EXPECT_EQ(app->settings.auto_hooks, !hooks_before);
  EXPECT_NE(test::read_text(data_dir / "settings.json").find(hooks_before ? "\"auto_hooks\": false" : "\"auto_hooks\": true"),
            std::string::npos);
}

// The store loads once per process: ctest runs this case in a process of its own.
TEST_F(Inspector, UnreadableAutonomyFileIsMovedAsideNotOverwritten) {
  // The text is cut off mid-array, so reading it fails.
  const std::string unreadable = "{\"hooks\": [ this is not json";
  test::write_text(data_dir / "autonomy.json", unreadable);
  app->autonomy = AutonomyView::live();
  app->inspector_tab = 1;
  window->frame();
  click(child_id(scroll(1), "watch-notes"));
  std::vector<fs::path> aside;
  // The unreadable content must end up, byte for byte, in exactly one file whose name starts with
  // autonomy.json.bad-, with a readable autonomy.json written in its place.
  for (const auto& e : fs::directory_iterator(data_dir))
    if (e.path().filename().string().starts_with("autonomy.json.bad-")) aside.push_back(e.path());
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(test::read_text(aside[0]), unreadable);
  EXPECT_FALSE(autonomy::read_store(test::read_text(data_dir / "autonomy.json"))->watch_notifications);
}

}  // namespace
}  // namespace qelt::app
