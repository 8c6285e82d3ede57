// The texts of the conversation view, worked out apart from drawing: the wake notice's label and
// preview, the words of tool rows and run summaries, the detail cut, the status strip, the crew
// panel's lines and the money form. Pure functions of their arguments (recent_crew reads the crew
// table under its lock).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "agent/crew.h"
#include "state/thread.h"

namespace qelt::app {

// The label source and preview of a wake text ("[Woken by ...]\n\nprompt").
struct WakeText {
  std::string source;   // shown as "Woke for {}"
  std::string preview;  // the first three lines of the prompt, joined by blanks
};

// Whether a user text is a wake text: it begins with "[Woken by ".
bool is_wake_text(std::string_view text);

// The pieces of a wake text: the source is what follows every leading "[Woken by " up to the
// first ". The person" (all of it when there is none); the preview is the first three lines of
// what follows the first "]\n\n" (empty when there is none).
WakeText split_wake_text(std::string_view text);

// The past-tense verb of a tool row, by the tool's exact name; "Used" for any other name.
std::string_view tool_verb(std::string_view name);

// The phrase of one tool call in a run summary: a verb and a noun in singular and plural (both
// empty for the calls that have no noun). "did a step" for any name not in the table.
struct RunPhrase {
  std::string_view verb;
  std::string_view singular;
  std::string_view plural;
  bool operator==(const RunPhrase&) const = default;
};
RunPhrase run_phrase(std::string_view name);

// The argument text of a tool row: its description, or while the input still streams in without
// one, "…" up to 200 bytes of input and "{} characters…" past them.
std::string argument_text(const item::Tool& tool);

// The text a closed tool row opens to: the detail (the input when the detail is empty), cut to
// its first 60 lines with a last line "… {} more lines" counting the rest.
inline constexpr std::size_t DETAIL_MAX_LINES = 60;
std::string detail_text(const item::Tool& tool);

// The summary of a run from its tool calls' names, in order: up to three counted phrases, largest
// groups first ("read 3 files, edited 2 files, ran a command"); "thought it through" without any.
std::string run_sentence(std::span<const std::string_view> names);

// The line of a run summary: "Working: {}" while live, else "Worked: {}".
std::string run_line(bool live, std::string_view sentence);

// The squares of the status strip: the last min(count, 40) calls, from `first`, and the number of
// calls left out before them ("+{}" when above 0).
inline constexpr std::size_t STRIP_MAX = 40;
struct Strip {
  std::size_t first = 0;
  std::size_t more = 0;
};
Strip strip_of(std::size_t calls);

// The money form of the crew panel and the cost lines: "$" and three decimals below 0.01, else two.
std::string money_text(double usd);

// How long ago a crew worker is still listed after it finished.
inline constexpr std::uint64_t CREW_RECENT_MS = 120000;

// The crew entries a panel lists at `now` (Unix ms): running ones and those finished less than
// two minutes before; a finished time after now counts as just now. Table order.
std::vector<crew::CrewEntry> recent_entries(std::span<const crew::CrewEntry> rows, std::uint64_t now);
// The same over the process's crew table, copied under its lock.
std::vector<crew::CrewEntry> recent_crew(std::uint64_t now);

// A crew row's line "{activity} · {calls} steps · {m}:{ss} · {money}": the activity in lower
// case while the worker runs, else "done"; the time from its start to now (running) or to when
// it finished, never below zero.
std::string crew_line(const crew::CrewEntry& entry, std::uint64_t now);

}  // namespace qelt::app
