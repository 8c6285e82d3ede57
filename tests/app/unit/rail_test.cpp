// The thread rail: day groups and ages on a fixed clock, the account row's texts and initial,
// and the rail drawn frame by frame with its buttons and rows.
#include <gtest/gtest.h>

#include <algorithm>

#include "app/rail.h"
#include "state/clock.h"
#include "app/unit/view_frames.h"

namespace qelt::app {
namespace {

using namespace qelt::ui;

// Times here are in milliseconds, so an hour is 3'600 seconds times 1'000.
constexpr std::int64_t HOUR = 3'600'000;
// Added to a UTC time to get local time, so NOW in UTC lies two hours before the local moment it
// names.
constexpr std::int64_t OFFSET = 2 * HOUR;  // local time two hours ahead of UTC
// 2026-12-14 00:00:30 local time.
constexpr std::uint64_t NOW = 1'797'206'400'000 + 30'000 - OFFSET;

// The cases show the group comes from the difference in local calendar days: 0 is Today, 1
// Yesterday, 2 to 6 This week, 7 or more Earlier. A future day is Earlier, while a later hour of
// today is still Today. NOW sits 30 s after local midnight, so 30'000 back is exactly midnight and
// 31'000 back is the day before.
TEST(RailGroups, LocalDaysDecideTheGroup) {
  const std::int64_t day = clock::DAY_MS;
  const std::pair<std::int64_t, std::string_view> cases[] = {
      {0, "Today"},
      {30'000, "Today"},                      // midnight local today
      {31'000, "Yesterday"},                  // 23:59:59 yesterday, a second before midnight
      {90'000, "Yesterday"},                  // 23:59 yesterday, a minute and a half ago
      {30'000 + day, "Yesterday"},
      {31'000 + day, "This week"},
      {30'000 + 5 * day, "This week"},        // six local days back: still this week
      {31'000 + 5 * day, "This week"},
      {31'000 + 6 * day, "Earlier"},          // seven local days back
      {-day, "Earlier"},                      // tomorrow
      {-60'000, "Today"},                     // later today
  };
  // The time goes through signed arithmetic so the negative cases give a moment after NOW instead
  // of wrapping. In the last check, with no offset NOW reads as 22:00:30, so 31 s earlier is still
  // the same day.
  for (auto [ago, group] : cases)
    EXPECT_EQ(day_group(static_cast<std::uint64_t>(static_cast<std::int64_t>(NOW) - ago), NOW, OFFSET), group) << ago;
  // Without the offset the same moments fall on other days.
  EXPECT_EQ(day_group(NOW - 31'000, NOW, 0), "Today");
}

// Each age is cut down to whole units, never rounded: 59'999 ms is still "now", 3'599'999 ms is
// "59m", and from a full day on the count is in days.
TEST(RailGroups, AgesInWholeUnits) {
  const std::pair<std::uint64_t, std::string_view> cases[] = {
      {0, "now"},         {59'999, "now"},      {60'000, "1m"},        {3'599'999, "59m"},
      {3'600'000, "1h"},  {86'399'999, "23h"},  {86'400'000, "1d"},    {10 * 86'400'000ull, "10d"},
  };
  for (auto [ago, text] : cases) EXPECT_EQ(relative_age(NOW - ago, NOW), text) << ago;
  EXPECT_EQ(relative_age(NOW + 5'000'000, NOW), "now") << "a future time";
}

// The cases show that an account, when present, decides the first line (its name, else its e-mail)
// whatever the credentials. With no account only the credentials matter and the status is ignored.
TEST(RailAccount, TheRowsTwoLines) {
  const account::Account named{"https://x", "Ada Lovelace", "ada@example.test", "t"};
  const account::Account unnamed{"https://x", "", "ada@example.test", "t"};
  const account::AccountStatus unknown{};
  const account::AccountStatus plan{true, 0};
  const account::AccountStatus free{false, 3};
  struct Case {
    std::optional<account::Account> account;
    account::AccountStatus status;
    bool credentials;
    AccountLines lines;
  };
  // A paid plan and a free count each replace the second line; an unknown status falls back to the
  // e-mail, so an unnamed account shows its e-mail twice.
  const Case cases[] = {
      {std::nullopt, unknown, true, {"Developer", "Your own API key"}},
      {std::nullopt, free, false, {"Not signed in", "Sign in to start"}},
      {named, unknown, false, {"Ada Lovelace", "ada@example.test"}},
      {unnamed, unknown, true, {"ada@example.test", "ada@example.test"}},
      {named, plan, false, {"Ada Lovelace", "QELT plan"}},
      {named, free, false, {"Ada Lovelace", "3 free messages left"}},
  };
  for (const Case& c : cases) {
    const AccountLines got = account_lines(c.account, c.status, c.credentials);
    EXPECT_EQ(got, c.lines) << got.name << " / " << got.detail;
  }
}

// The initial is the first character upper-cased by full case mapping, so it can grow to two
// letters ("ß" gives "SS") or change form ("µ" gives a capital Greek letter). A digit or a
// character with no capital stays as it is, and an empty name gives "Q".
TEST(RailAccount, AvatarInitial) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"ada", "A"}, {"émile", "É"}, {"ßen", "SS"}, {"µ", "Μ"}, {"1x", "1"}, {"", "Q"}, {"Zoe", "Z"}, {"ª", "ª"},
  };
  for (auto [name, initial] : cases) EXPECT_EQ(avatar_initial(name), initial) << name;
}

// Plain functions handed to set_clock_for_tests, so every frame sees the same time and offset.
std::uint64_t fixed_now() { return NOW; }
std::int64_t fixed_offset() { return OFFSET; }

// Draws only the side column in a 900 by 700 window. The clock is fixed before open so the first
// frame already groups and ages by NOW.
class Rail : public testing::ViewFrames {
 protected:
  void SetUp() override {
    ViewFrames::SetUp();
    clock::set_clock_for_tests(fixed_now, fixed_offset);
    open([](App& a, Ui& ui) { a.side_column(ui); }, {900, 700});
  }
  void TearDown() override { clock::set_clock_for_tests(nullptr, nullptr); }
  // Puts threads in the list in this order.
  void put(std::vector<std::tuple<std::string, std::string, std::uint64_t>> threads) {
    // The thread list is shared state, so it is replaced under the shared mutex.
    std::lock_guard lock(app->shared->mutex);
    app->shared->threads.clear();
    for (auto& [id, title, updated] : threads) {
      Thread t;
      t.id = id;
      t.title = title;
      t.updated = updated;
      app->shared->threads.push_back(std::move(t));
    }
    ++app->shared->version;
  }
  // The group headers and titles of the list in order.
  std::vector<std::string> list_texts() const {
    // The rail's texts run: key caps, then the list, then the account initial and its two lines.
    // The slice keeps what lies between. Fewer than five texts from "Ctrl" on means that layout is
    // absent, and an empty result is returned instead of a reversed range.
    const std::vector<std::string> all = texts();
    const auto caps = std::find(all.begin(), all.end(), "Ctrl");
    if (caps == all.end() || all.end() - caps < 5) return {};
    // After the key caps "Ctrl" "N"; before the account row's initial and two lines.
    return std::vector<std::string>(caps + 2, all.end() - 3);
  }
  // The id the tests use to find, hover and click a thread's row.
  Id row(const std::string& id) const { return key_pair_id("thread", id); }
};

// The list keeps its given order rather than sorting by time, so a header is written whenever the
// group changes from the row before and "c" gets a second "Today". Row "b", ten days old, falls
// under Earlier, and its empty title reads "Untitled".
TEST_F(Rail, ThreadsInListOrderUnderTheirDayHeaders) {
  put({{"a", "First today", NOW - 1000}, {"b", "", NOW - 10 * clock::DAY_MS}, {"c", "Later today", NOW - 20'000}});
  window->frame();
  EXPECT_EQ(list_texts(), (std::vector<std::string>{"Today", "First today", "Earlier", "Untitled", "Today", "Later today"}));
}

// Both rows are five minutes old, which renders as "5m". The idle row gets its age as a second
// child only under the pointer. The running row's second child stays its dot, six wide, hovered or
// not.
TEST_F(Rail, TheRunningThreadShowsItsDotInsteadOfItsAge) {
  put({{"run", "Running", NOW - 5 * 60'000}, {"idle", "Idle", NOW - 5 * 60'000}});
  {
    std::lock_guard lock(app->shared->mutex);
    app->shared->running = "run";
  }
  window->frame();
  auto row_children = [&](const std::string& id) {
    const Node* r = node(row(id));
    return r ? r->children.size() : 0;
  };
  EXPECT_EQ(row_children("run"), 2u) << "title and dot";
  EXPECT_EQ(row_children("idle"), 1u) << "no age until hovered";
  EXPECT_FALSE(shows("5m"));
  hover(row("idle"));
  EXPECT_TRUE(shows("5m"));
  hover(row("run"));
  EXPECT_EQ(row_children("run"), 2u);
  EXPECT_FALSE(shows("5m")) << "the running row never shows its age";
  EXPECT_EQ(nodes[node(row("run"))->children[1]].style.width, SizeMode::fixed(6));
}

// follow_bottom and focus_composer start off so the click is what turns them on.
TEST_F(Rail, NewThreadEmptiesTheTextAndSelectsNothing) {
  put({{"a", "One", NOW}});
  app->current_thread = "a";
  app->composer_text = "half a thought";
  app->follow_bottom = app->focus_composer = false;
  window->frame();
  click("New thread");
  EXPECT_FALSE(app->current_thread);
  EXPECT_TRUE(app->composer_text.empty());
  EXPECT_TRUE(app->follow_bottom);
  EXPECT_TRUE(app->focus_composer);
  // A second frame is needed before the accessibility tree shows the cleared selection.
  window->frame();
  const A11yNode* one = element("One");
  ASSERT_TRUE(one);
  EXPECT_EQ(one->selected, 0);
  EXPECT_EQ(app->shared->threads.size(), 1u) << "no thread made";
}

// A left click selects the row and closes the board and changes pages. A right click leaves the
// selection alone and opens the thread menu at the pointer, aimed at the clicked row.
TEST_F(Rail, ARowClickSelectsItsThreadAndARightClickOpensItsMenu) {
  put({{"a", "One", NOW}, {"b", "Two", NOW}});
  app->current_thread = "a";
  app->board_page = app->changes_page = true;
  app->focus_composer = false;
  window->frame();
  EXPECT_EQ(element("One")->selected, 1);
  click(row("b"));
  EXPECT_EQ(app->current_thread, "b");
  EXPECT_FALSE(app->board_page);
  EXPECT_FALSE(app->changes_page);
  EXPECT_TRUE(app->focus_composer);
  window->frame();
  EXPECT_EQ(element("Two")->selected, 1);
  EXPECT_EQ(element("One")->selected, 0);

  // The offset 20, 10 lands inside the row and is later compared with the menu's stored position.
  const auto r = *window->rect(row("a"));
  window->click(r.x + 20, r.y + 10, kButtonRight);
  window->frame();
  EXPECT_EQ(app->thread_menu.open, 1u);
  EXPECT_EQ(app->thread_menu.x, r.x + 20);
  EXPECT_EQ(app->thread_menu.y, r.y + 10);
  EXPECT_EQ(app->thread_menu_target, "a");
  EXPECT_EQ(app->current_thread, "b") << "a right click selects nothing";
}

// With no account and no credentials, the account row shows its signed-out lines.
TEST_F(Rail, AnEmptyListSaysSoAndKeepsNewThreadAndTheAccount) {
  app->has_credentials = false;
  window->frame();
  EXPECT_TRUE(shows("Your threads will gather here."));
  EXPECT_TRUE(element("New thread"));
  EXPECT_TRUE(element("Account"));
  EXPECT_TRUE(shows("Not signed in"));
  EXPECT_TRUE(shows("Sign in to start"));
  EXPECT_TRUE(shows("N"));  // the initial
  click("Account");
  EXPECT_EQ(app->account_menu.open, 1u);
}

}  // namespace
}  // namespace qelt::app
