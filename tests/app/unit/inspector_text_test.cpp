// The inspector's texts: wakeups, webhooks, wakes, crew, processes, the context gauge.
#include <gtest/gtest.h>

#include "app/inspector_text.h"
#include "os/platform_text.h"
#include "state/clock.h"

namespace qelt::app {
namespace {

// Builds a Schedule from a label, a prompt, a due time and an optional repeat interval, and leaves
// the other fields at their defaults. With no interval the schedule is a one-off.
autonomy::Schedule schedule(std::string label, std::string prompt, std::uint64_t at,
                            std::optional<std::uint64_t> every = std::nullopt) {
  autonomy::Schedule s;
  s.label = std::move(label);
  s.prompt = std::move(prompt);
  s.at = at;
  // The interval is in minutes. The table below expects 1440 to read as one day and 60 as one
  // hour.
  s.every_min = every;
  return s;
}

TEST(InspectorText, WakeupLines) {
  const std::uint64_t at = 1796000000000;
  // The expected texts embed whatever format_short_stamp makes of this due time, so they follow
  // that formatter's output rather than a hard-coded date.
  const std::string t = clock::format_short_stamp(static_cast<std::int64_t>(at));
  // Whole days and whole hours are named as such: 1440 gives "1 day" and 120 gives "2 hours". A
  // value of 90 is not a whole hour, so it stays in minutes. An interval of 1 keeps the plural
  // "minutes". No interval gives "At" followed by the stamp.
  const std::pair<std::optional<std::uint64_t>, std::string> details[] = {
      {1440, "Every 1 day, next " + t},   {2880, "Every 2 days, next " + t},     {60, "Every 1 hour, next " + t},
      {120, "Every 2 hours, next " + t},  {90, "Every 90 minutes, next " + t}, {1, "Every 1 minutes, next " + t},
      {std::nullopt, "At " + t},
  };
  for (const auto& [every, want] : details) EXPECT_EQ(schedule_detail(schedule("x", "", at, every)), want);

  // A non-empty label wins over the prompt. Trailing dots collapse into one. Only the prompt's
  // first line is kept, with CRLF counted as a line end. Text is cut to 70 characters before the
  // dot. An empty prompt still yields ".".
  const std::pair<autonomy::Schedule, std::string> heads[] = {
      {schedule("Check the build...", "ignored", at), "Check the build."},
      {schedule("", "Look at PR 12\r\nand comment", at), "Look at PR 12."},
      {schedule("", "Plain", at), "Plain."},
      {schedule("", std::string(80, 'a'), at), std::string(70, 'a') + "."},
      {schedule("", std::string(69, 'a') + "..", at), std::string(69, 'a') + "."},
      {schedule("", "", at), "."},
  };
  for (const auto& [s, want] : heads) EXPECT_EQ(schedule_headline(s), want);

  std::vector<autonomy::Schedule> five;
  // The five schedules are due at 50, 10, 40, 20 and 30 and are pushed out of order, so the result
  // shows that due_schedules sorts them.
  for (std::uint64_t a : {50, 10, 40, 20, 30}) five.push_back(schedule(std::to_string(a), "", a));
  // The expected result is the earliest four in ascending order. The schedule due at 50 is left
  // out.
  const auto due = due_schedules(five);
  ASSERT_EQ(due.size(), 4u);
  // Indices 0 to 3 map to due times 10, 20, 30 and 40.
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(due[i].at, 10 * (i + 1));
}

TEST(InspectorText, WebhookAndWakeLines) {
  autonomy::Hook h;
  h.name = "Deploys";
  // A comma-separated source shows only its first entry. An empty source falls back to the hook's
  // name.
  h.source = "github,stripe";
  EXPECT_EQ(hook_headline(h), "Hears from github.");
  h.source = "";
  EXPECT_EQ(hook_headline(h), "Hears from Deploys.");
  // Deliveries win over pings. Any delivery shows the event count, singular at 1. Pings alone read
  // as connected. With neither, the hook is waiting.
  const std::tuple<std::uint32_t, std::uint32_t, std::string> details[] = {
      {1, 0, "1 event so far"}, {3, 5, "3 events so far"}, {0, 2, "Connected, nothing yet"},
      {0, 0, "Waiting for the first event"}};
  for (const auto& [deliveries, pings, want] : details) {
    h.deliveries = deliveries;
    h.pings = pings;
    EXPECT_EQ(hook_detail(h), want);
  }

  // The headline keeps only the quoted wakeup name from the event's source text, curly quotes
  // included.
  autonomy::Event woke{1, "a notification from your wakeup \u201cDaily review\u201d", "", true};
  EXPECT_EQ(wake_headline(woke), "Woke for \u201cDaily review\u201d.");
  // Only events whose last field is true count as wakes. The newest two are expected, newest
  // first, so "old" and the false events are left out.
  std::vector<autonomy::Event> log = {{1, "old", "", true}, {2, "mid", "", true}, {3, "skip", "", false},
                                      {4, "new", "", true}, {5, "idle", "", false}};
  const auto wakes = recent_wakes(log);
  ASSERT_EQ(wakes.size(), 2u);
  EXPECT_EQ(wakes[0].source, "new");
  EXPECT_EQ(wakes[1].source, "mid");
}

TEST(InspectorText, CrewProcessAndThreadLines) {
  crew::CrewEntry e;
  e.title = "Find the bug";
  e.activity = "Running a command";
  // Start and now are in the same unit. A gap of 65000 shows as 1:05, so the unit is read as
  // milliseconds and shown as minutes:seconds.
  e.started = 1000000;
  e.calls = 3;
  e.spend = 0.004;
  EXPECT_EQ(crew_headline(e), "A crew member is on \u201cFind the bug\u201d.");
  // The activity's first letter is lower-cased in the detail. The elapsed time 1065000 - 1000000 =
  // 65000, which is 65 seconds, prints as 1:05.
  EXPECT_EQ(crew_detail(e, 1000000 + 65000), "running a command, 3 steps, 1:05, $0.004");
  // A now earlier than the start clamps the elapsed time to 0:00 instead of wrapping the unsigned
  // difference.
  EXPECT_EQ(crew_detail(e, 10), "running a command, 3 steps, 0:00, $0.004") << "a clock behind the start";

  // In these rows the http URL loses its scheme while the https URL keeps it. Without a URL the
  // sentence ends at "running.".
  const std::pair<std::optional<std::string>, std::string> procs_rows[] = {
      {"http://localhost:5173/", "web is running at localhost:5173/."},
      {"https://localhost:8443", "web is running at https://localhost:8443."},
      {std::nullopt, "web is running."},
  };
  for (const auto& [url, want] : procs_rows) EXPECT_EQ(process_headline({"web", url, 1, true}), want);

  // Empty text gives no detail line at all. A 70-character text is cut to 60 inside curly quotes.
  EXPECT_EQ(running_detail(""), std::nullopt);
  EXPECT_EQ(running_detail(std::string(70, 'x')), "In \u201c" + std::string(60, 'x') + "\u201d");
  // Costs under a dollar keep three decimals ($0.004, $0.000), while 1.25 prints with two. Zero
  // steps switch to a separate sentence.
  EXPECT_EQ(thread_statement(1, 0.004), "1 step so far, $0.004.");
  EXPECT_EQ(thread_statement(4, 1.25), "4 steps so far, $1.25.");
  EXPECT_EQ(thread_statement(0, 0), "Nothing done yet. $0.000 so far.");
  // Page counts take singular and plural forms.
  EXPECT_EQ(board_link_label(1), "Studied 1 page: open the board");
  EXPECT_EQ(board_link_label(3), "Studied 3 pages: open the board");
}

TEST(InspectorText, ContextGauge) {
  // Each row is context, limit, filled cells of twenty, and the number text. Filled cells are
  // context/limit × 20 rounded up: 70000 gives 17.5, so 18, and 4500 gives 1.125, so 2. Any
  // context over the limit caps at 20. A zero limit is read as 1, so "5 of 1" with all 20 cells
  // filled. Values of 1000 or more use k, and a whole value drops its decimal (70k, 4.5k).
  const std::tuple<std::uint64_t, std::uint64_t, int, std::string> cases[] = {
      {70000, 80000, 18, "70k of 80k"}, {40000, 80000, 10, "40k of 80k"}, {4500, 80000, 2, "4.5k of 80k"},
      {0, 80000, 0, "0 of 80k"},        {1, 80000, 1, "1 of 80k"},        {200000, 80000, 20, "200k of 80k"},
      {5, 0, 20, "5 of 1"},
  };
  for (const auto& [context, limit, filled, numbers] : cases) {
    EXPECT_EQ(gauge_filled(context, limit), filled) << context;
    EXPECT_EQ(gauge_note(context, limit), numbers + " it can hold before it condenses the thread into notes.");
  }
}

TEST(InspectorText, MemoryAndSwitchLabels) {
  std::vector<Fact> facts;
  // The ten facts were added at 0 through 9, in ascending order.
  for (std::uint64_t i = 0; i < 10; ++i) facts.push_back({"m" + std::to_string(i), "f", i});
  // Seven facts are expected, newest first: added 9 down to 3.
  const auto newest = newest_facts(facts);
  ASSERT_EQ(newest.size(), 7u);
  EXPECT_EQ(newest.front().added, 9u);
  EXPECT_EQ(newest.back().added, 3u);
  // Only the fourth field changes between these three calls. 0 reads as not used yet, and 1 and 2
  // show the singular and plural forms.
  EXPECT_EQ(skill_detail({"s", "", "", 0, 0}), "Learned, not used yet");
  EXPECT_EQ(skill_detail({"s", "", "", 1, 0}), "Used 1 time");
  EXPECT_EQ(skill_detail({"s", "", "", 2, 0}), "Used 2 times");
  // The label comes from the platform texts table: Windows is named, Linux reads as generic
  // desktop notifications.
  EXPECT_EQ(watch_notes_label(os::WINDOWS_TEXTS), "Acts on Windows notifications that need doing");
  EXPECT_EQ(watch_notes_label(os::LINUX_TEXTS), "Acts on desktop notifications that need doing");
}

}  // namespace
}  // namespace qelt::app
