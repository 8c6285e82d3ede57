// The inspector's texts and counts, as pure functions of what they show, so each rule can be
// checked without drawing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/crew.h"
#include "autonomy/autonomy.h"
#include "os/platform_text.h"
#include "state/memory.h"
#include "tools/procs/procs.h"

namespace qelt::app {

// How many wakeups, webhooks, recent wakes, facts and skills the inspector lists at most.
inline constexpr std::size_t SHOWN_SCHEDULES = 4;
inline constexpr std::size_t SHOWN_HOOKS = 4;
inline constexpr std::size_t SHOWN_WAKES = 2;
inline constexpr std::size_t SHOWN_FACTS = 7;
inline constexpr std::size_t SHOWN_SKILLS = 3;
// The squares of the context gauge.
inline constexpr int GAUGE_SQUARES = 20;

// A wakeup's line: its label, else the first line of its prompt (no trailing carriage return)
// cut to 70 characters; trailing dots become one.
std::string schedule_headline(const autonomy::Schedule& s);
// "At T", "Every d day(s), next T", "Every h hour(s), next T" or "Every n minutes, next T",
// with T the next firing as a short stamp.
std::string schedule_detail(const autonomy::Schedule& s);
// The wakeups due first, at most SHOWN_SCHEDULES, soonest first.
std::vector<autonomy::Schedule> due_schedules(std::vector<autonomy::Schedule> schedules);

// "Hears from {who}." with the first service of the source, or the name when it has none.
std::string hook_headline(const autonomy::Hook& h);
// "{n} event(s) so far", "Connected, nothing yet" or "Waiting for the first event".
std::string hook_detail(const autonomy::Hook& h);

// The newest acted events, newest first, at most SHOWN_WAKES.
std::vector<autonomy::Event> recent_wakes(const std::vector<autonomy::Event>& log);
// "Woke for {what}." with the leading "a notification from " and "your wakeup " removed.
std::string wake_headline(const autonomy::Event& e);

// "A crew member is on “{title}”." and "{activity}, {calls} steps, {m}:{ss}, {money}" at `now`
// (Unix ms).
std::string crew_headline(const crew::CrewEntry& e);
std::string crew_detail(const crew::CrewEntry& e, std::uint64_t now);

// "{name} is running at {address}." (a leading "http://" left out) or "{name} is running.".
std::string process_headline(const procs::ProcessRow& row);

// "In “{title}”" with the title cut to 60 characters; none for an empty title.
std::optional<std::string> running_detail(std::string_view title);

// The filled squares of the context gauge (0 to 20), and the note under it. A limit of 0 counts
// as 1.
int gauge_filled(std::uint64_t context, std::uint64_t compact_at);
std::string gauge_note(std::uint64_t context, std::uint64_t compact_at);

// "{n} step(s) so far, {money}." or, with no steps, "Nothing done yet. {money} so far.".
std::string thread_statement(std::size_t steps, double spend);

// "Studied {n} page(s): open the board".
std::string board_link_label(std::size_t captures);

// The facts newest first, at most SHOWN_FACTS.
std::vector<Fact> newest_facts(std::vector<Fact> facts);
// "Used {n} time(s)" or "Learned, not used yet".
std::string skill_detail(const Skill& s);

// The switch label "Acts on {} that need doing" with the platform's word for notifications.
std::string watch_notes_label(const os::PlatformTexts& texts = os::platform_texts());

}  // namespace qelt::app
