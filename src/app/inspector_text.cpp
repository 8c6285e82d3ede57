/*
 * Turns inspector data into the sentences and counts the inspector draws, each function working
 * only from its arguments and the clock's stamp format. The list helpers take their vectors by
 * value, sort or filter them and cut them to their SHOWN_ limits. Count words take their plural
 * from one shared helper.
 */
#include "app/inspector_text.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "app/conversation_text.h"
#include "app/display_text.h"
#include "base/text.h"
#include "os/platform_text.h"
#include "state/clock.h"

namespace qelt::app {
namespace {

// Only exactly 1 is singular, so 0 gives "0 events".
std::string_view plural(std::uint64_t n) { return n == 1 ? "" : "s"; }

std::string_view strip_all_prefixes(std::string_view s, std::string_view prefix) {
  while (s.starts_with(prefix)) s.remove_prefix(prefix.size());
  return s;
}

}  // namespace

std::string schedule_headline(const autonomy::Schedule& s) {
  std::string_view head = s.label;
  if (head.empty()) {
    // With no newline, find gives npos and the whole prompt is taken; "Check the build..\nmore"
    // becomes "Check the build." after the dots are folded below.
    std::string_view line = std::string_view(s.prompt).substr(0, s.prompt.find('\n'));
    if (line.ends_with('\r')) line.remove_suffix(1);
    head = text::take_chars(line, 70);
  }
  while (head.ends_with('.')) head.remove_suffix(1);
  // An empty label and an empty prompt give just ".".
  return std::string(head) + ".";
}

std::string schedule_detail(const autonomy::Schedule& s) {
  const std::string t = clock::format_short_stamp(static_cast<std::int64_t>(s.at));
  if (!s.every_min) return "At " + t;
  const std::uint64_t every = *s.every_min;
  // The largest whole unit wins: 2880 gives "Every 2 days", 1440 gives "Every 1 day", 120 gives
  // "Every 2 hours" and 90 stays "Every 90 minutes".
  if (every % 1440 == 0) return fmt::format("Every {} day{}, next {}", every / 1440, plural(every / 1440), t);
  if (every % 60 == 0) return fmt::format("Every {} hour{}, next {}", every / 60, plural(every / 60), t);
  return fmt::format("Every {} minutes, next {}", every, t);
}

std::vector<autonomy::Schedule> due_schedules(std::vector<autonomy::Schedule> schedules) {
  // Stable, so schedules that share a time keep their stored order before the list is cut.
  std::stable_sort(schedules.begin(), schedules.end(), [](const auto& a, const auto& b) { return a.at < b.at; });
  if (schedules.size() > SHOWN_SCHEDULES) schedules.resize(SHOWN_SCHEDULES);
  return schedules;
}

std::string hook_headline(const autonomy::Hook& h) {
  // Only the part before the first comma is used: "mail,calendar" gives "mail"; a source with no
  // comma is used whole.
  const std::string_view who = h.source.empty() ? std::string_view(h.name)
                                                : std::string_view(h.source).substr(0, h.source.find(','));
  return fmt::format("Hears from {}.", who);
}

std::string hook_detail(const autonomy::Hook& h) {
  if (h.deliveries > 0) return fmt::format("{} event{} so far", h.deliveries, plural(h.deliveries));
  if (h.pings > 0) return "Connected, nothing yet";
  return "Waiting for the first event";
}

std::vector<autonomy::Event> recent_wakes(const std::vector<autonomy::Event>& log) {
  std::vector<autonomy::Event> out;
  // Walks from the back of the log, so later entries come first; entries that did not act are
  // skipped and do not count toward the limit.
  for (auto it = log.rbegin(); it != log.rend() && out.size() < SHOWN_WAKES; ++it)
    if (it->acted) out.push_back(*it);
  return out;
}

std::string wake_headline(const autonomy::Event& e) {
  std::string_view what = strip_all_prefixes(e.source, "a notification from ");
  what = strip_all_prefixes(what, "your wakeup ");
  return fmt::format("Woke for {}.", what);
}

std::string crew_headline(const crew::CrewEntry& e) { return fmt::format("A crew member is on \u201c{}\u201d.", e.title); }

std::string crew_detail(const crew::CrewEntry& e, std::uint64_t now) {
  // A start time later than `now` counts as 0. Minutes do not roll into hours: 125000 ms gives
  // "2:05" and 3700000 ms gives "61:40".
  const std::uint64_t elapsed = now > e.started ? now - e.started : 0;
  return fmt::format("{}, {} steps, {}:{:02}, {}", text::to_lower(e.activity), e.calls, elapsed / 60000,
                     (elapsed / 1000) % 60, money_text(e.spend));
}

std::string process_headline(const procs::ProcessRow& row) {
  if (!row.url) return fmt::format("{} is running.", row.name);
  return fmt::format("{} is running at {}.", row.name, strip_all_prefixes(*row.url, "http://"));
}

std::optional<std::string> running_detail(std::string_view title) {
  if (title.empty()) return std::nullopt;
  return fmt::format("In \u201c{}\u201d", text::take_chars(title, 60));
}

int gauge_filled(std::uint64_t context, std::uint64_t compact_at) {
  const double limit = static_cast<double>(std::max<std::uint64_t>(compact_at, 1));
  // Rounded up, so any nonzero context fills at least one square; 45000 of 100000 gives 0.45 × 20
  // = 9, and anything over the limit is clamped to 20.
  const double filled = std::ceil(static_cast<double>(context) / limit * GAUGE_SQUARES);
  return static_cast<int>(std::clamp(filled, 0.0, static_cast<double>(GAUGE_SQUARES)));
}

std::string gauge_note(std::uint64_t context, std::uint64_t compact_at) {
  return fmt::format("{} of {} it can hold before it condenses the thread into notes.", compact_count(context),
                     compact_count(std::max<std::uint64_t>(compact_at, 1)));
}

std::string thread_statement(std::size_t steps, double spend) {
  if (steps == 0) return fmt::format("Nothing done yet. {} so far.", money_text(spend));
  return fmt::format("{} step{} so far, {}.", steps, plural(steps), money_text(spend));
}

std::string board_link_label(std::size_t captures) {
  return fmt::format("Studied {} page{}: open the board", captures, plural(captures));
}

std::vector<Fact> newest_facts(std::vector<Fact> facts) {
  // Newest by `added`, with ties kept in file order before the list is cut.
  std::stable_sort(facts.begin(), facts.end(), [](const Fact& a, const Fact& b) { return a.added > b.added; });
  if (facts.size() > SHOWN_FACTS) facts.resize(SHOWN_FACTS);
  return facts;
}

std::string skill_detail(const Skill& s) {
  if (s.uses == 0) return "Learned, not used yet";
  return fmt::format("Used {} time{}", s.uses, plural(s.uses));
}

std::string watch_notes_label(const os::PlatformTexts& texts) {
  return fmt::format("Acts on {} that need doing", texts.notifications);
}

}  // namespace qelt::app
