/*
 * Turns tool names, wake texts, tool rows and crew entries into the strings the conversation view
 * shows. Two name-keyed tables drive it: VERBS gives a tool row its verb, and PHRASES gives the
 * phrase that run_sentence counts and groups. The other functions only format their arguments.
 * recent_crew is the one function that reads shared state: it locks the crew table's mutex and
 * copies the rows through recent_entries.
 */
#include "app/conversation_text.h"

#include <algorithm>
#include <mutex>
#include <utility>

#include <fmt/format.h>

#include "base/text.h"

namespace qelt::app {
namespace {

// is_wake_text tests for one copy of this prefix, while split_wake_text strips every repeated copy
// of it.
constexpr std::string_view WOKEN = "[Woken by ";

struct VerbRow {
  std::string_view name;
  std::string_view verb;
};

// Scanned in order on the exact name, so the first matching row wins. Several tools share a verb:
// read_file, look and web_fetch all give "Read".
constexpr VerbRow VERBS[] = {
    {"run_shell", "Ran"},
    {"read_file", "Read"},
    {"look", "Read"},
    {"web_fetch", "Read"},
    {"write_file", "Wrote"},
    {"edit_file", "Edited"},
    {"list_dir", "Listed"},
    {"search_code", "Searched"},
    {"web_search", "Searched"},
    {"find_files", "Found"},
    {"start_process", "Started"},
    {"process_output", "Read output of"},
    {"list_processes", "Listed processes"},
    {"stop_process", "Stopped"},
    {"screenshot", "Looked at"},
    {"click", "Clicked"},
    {"move_mouse", "Pointed at"},
    {"drag", "Dragged"},
    {"scroll", "Scrolled"},
    {"type_text", "Typed"},
    {"press_keys", "Pressed"},
    {"list_windows", "Listed windows"},
    {"focus_window", "Switched to"},
    {"open", "Opened"},
    {"capture_page", "Studied"},
    {"critique_design", "Reviewed"},
    {"delegate", "Crew"},
    {"remember", "Remembered"},
    {"forget", "Forgot"},
    {"recall", "Recalled"},
    {"save_skill", "Learned"},
    {"use_skill", "Followed"},
    {"schedule_wakeup", "Scheduled"},
    {"list_wakeups", "Checked wakeups"},
    {"cancel_wakeup", "Cancelled"},
    {"create_webhook", "Made a webhook"},
    {"link_webhook", "Linked"},
    {"http_request", "Requested"},
    {"notify_person", "Notified you"},
    {"email_person", "Emailed you"},
    {"recent_notifications", "Read notifications"},
    {"code_execution", "Ran code"},
    {"bash_code_execution", "Ran code"},
};

struct PhraseRow {
  std::string_view name;
  RunPhrase phrase;
};

// A shared phrase puts different tools into one group in run_sentence, which matches on verb and
// singular. For example, list_dir, find_files and search_code once each give "searched 3 places".
constexpr RunPhrase FILES_READ{"read", "file", "files"};
constexpr RunPhrase PLACES{"searched", "folder", "places"};
constexpr RunPhrase CHECKED{"checked", "process", "processes"};
constexpr RunPhrase CONTROLS{"used", "control", "controls"};
constexpr RunPhrase SWITCHED{"switched", "window", "windows"};
constexpr RunPhrase CONNECTED{"connected", "service", "services"};

// The last three rows have an empty noun, so run_sentence prints only their verb, whatever the
// count. "act" has a phrase here but no row in VERBS, so tool_verb gives it "Used".
constexpr PhraseRow PHRASES[] = {
    {"run_shell", {"ran", "command", "commands"}},
    {"read_file", FILES_READ},
    {"write_file", {"wrote", "file", "files"}},
    {"edit_file", {"edited", "file", "files"}},
    {"list_dir", PLACES},
    {"find_files", PLACES},
    {"search_code", PLACES},
    {"start_process", {"started", "process", "processes"}},
    {"process_output", CHECKED},
    {"list_processes", CHECKED},
    {"stop_process", {"stopped", "process", "processes"}},
    {"screenshot", {"looked at", "screen", "screens"}},
    {"look", {"read", "window", "windows"}},
    {"act", CONTROLS},
    {"click", CONTROLS},
    {"drag", CONTROLS},
    {"scroll", CONTROLS},
    {"type_text", CONTROLS},
    {"press_keys", CONTROLS},
    {"move_mouse", CONTROLS},
    {"list_windows", SWITCHED},
    {"focus_window", SWITCHED},
    {"open", {"opened", "app", "things"}},
    {"capture_page", {"studied", "page", "pages"}},
    {"web_fetch", {"read", "web page", "web pages"}},
    {"critique_design", {"got", "design review", "design reviews"}},
    {"delegate", {"sent out", "crew", "crews"}},
    {"remember", {"remembered", "thing", "things"}},
    {"save_skill", {"learned", "skill", "skills"}},
    {"use_skill", {"followed", "skill", "skills"}},
    {"schedule_wakeup", {"scheduled", "wakeup", "wakeups"}},
    {"link_webhook", CONNECTED},
    {"create_webhook", CONNECTED},
    {"http_request", {"called", "service", "services"}},
    {"email_person", {"emailed you", "", ""}},
    {"notify_person", {"notified you", "", ""}},
    {"web_search", {"searched the web", "", ""}},
};

constexpr RunPhrase A_STEP{"did", "step", "steps"};

}  // namespace

bool is_wake_text(std::string_view text) { return text.starts_with(WOKEN); }

WakeText split_wake_text(std::string_view text) {
  std::string_view rest = text;
  while (rest.starts_with(WOKEN)) rest.remove_prefix(WOKEN.size());
  WakeText out;
  const std::size_t person = rest.find(". The person");
  out.source = std::string(person == std::string_view::npos ? rest : rest.substr(0, person));
  // Searched in the whole text, not in `rest`. Example: "[Woken by wakeup A. The
  // person…]\n\nl1\nl2\nl3\nl4" gives the source "wakeup A" and the preview "l1 l2 l3".
  const std::size_t close = text.find("]\n\n");
  if (close != std::string_view::npos) {
    // The offset of 3 skips the "]", "\n", "\n" just found.
    const auto lines = text::split_lines(text.substr(close + 3));
    for (std::size_t i = 0; i < lines.size() && i < 3; ++i) {
      if (i > 0) out.preview += ' ';
      out.preview += lines[i];
    }
  }
  return out;
}

std::string_view tool_verb(std::string_view name) {
  for (const VerbRow& row : VERBS)
    if (row.name == name) return row.verb;
  return "Used";
}

RunPhrase run_phrase(std::string_view name) {
  for (const PhraseRow& row : PHRASES)
    if (row.name == name) return row.phrase;
  return A_STEP;
}

std::string argument_text(const item::Tool& tool) {
  // A description always wins. A finished tool with an empty description returns an empty string.
  if (!tool.what.empty() || tool.status != ToolStatus::Running) return tool.what;
  // The size counts bytes. An input of 150 bytes gives "…", and one of 250 bytes gives "250
  // characters…".
  if (tool.input.size() <= 200) return "…";
  return fmt::format("{} characters…", tool.input.size());
}

std::string detail_text(const item::Tool& tool) {
  // Binds a reference to one of the tool's own strings, so the short case returns it without
  // building a new one.
  const std::string& text = tool.detail.empty() ? tool.input : tool.detail;
  const auto lines = text::split_lines(text);
  // Example: a detail of 75 lines gives its first 60 lines joined by "\n", then "\n… 15 more
  // lines".
  if (lines.size() <= DETAIL_MAX_LINES) return text;
  std::string out;
  for (std::size_t i = 0; i < DETAIL_MAX_LINES; ++i) {
    if (i > 0) out += '\n';
    out += lines[i];
  }
  return fmt::format("{}\n… {} more lines", out, lines.size() - DETAIL_MAX_LINES);
}

std::string run_sentence(std::span<const std::string_view> names) {
  if (names.empty()) return "thought it through";
  struct Group {
    RunPhrase phrase;
    std::size_t count = 0;
  };
  // Groups are kept in first-seen order and found by a linear search on verb and singular. The
  // plural takes no part in the match.
  std::vector<Group> groups;
  for (std::string_view name : names) {
    const RunPhrase p = run_phrase(name);
    auto it = std::find_if(groups.begin(), groups.end(),
                           [&](const Group& g) { return g.phrase.verb == p.verb && g.phrase.singular == p.singular; });
    if (it != groups.end()) ++it->count;
    else groups.push_back({p, 1});
  }
  // The stable sort keeps first-seen order among equal counts. read_file, run_shell, read_file,
  // edit_file gives "read 2 files, ran a command, edited a file".
  std::stable_sort(groups.begin(), groups.end(), [](const Group& a, const Group& b) { return a.count > b.count; });
  std::string out;
  for (std::size_t i = 0; i < groups.size() && i < 3; ++i) {
    const Group& g = groups[i];
    // An empty noun prints the verb alone. A count of 1 uses "a", and a larger count uses the
    // number and the plural.
    std::string phrase = g.phrase.singular.empty() ? std::string(g.phrase.verb)
                         : g.count == 1            ? fmt::format("{} a {}", g.phrase.verb, g.phrase.singular)
                                                   : fmt::format("{} {} {}", g.phrase.verb, g.count, g.phrase.plural);
    // Only the third phrase shown can carry ", and more", and only when a fourth group exists.
    if (i == 2 && groups.size() > 3) phrase += ", and more";
    if (i > 0) out += ", ";
    out += phrase;
  }
  for (std::size_t at; (at = out.find(", , and more")) != std::string::npos;) out.replace(at, 12, ", and more");
  return out;
}

std::string run_line(bool live, std::string_view sentence) {
  return fmt::format("{}: {}", live ? "Working" : "Worked", sentence);
}

Strip strip_of(std::size_t calls) {
  // With STRIP_MAX 40, 55 calls give {15, 15}: the squares start right after the 15 calls left
  // out. 40 calls or fewer give {0, 0}.
  if (calls <= STRIP_MAX) return {0, 0};
  return {calls - STRIP_MAX, calls - STRIP_MAX};
}

// 0.005 gives "$0.005" and 1.234 gives "$1.23". Any negative amount also takes three decimals.
std::string money_text(double usd) { return usd < 0.01 ? fmt::format("${:.3f}", usd) : fmt::format("${:.2f}", usd); }

std::vector<crew::CrewEntry> recent_entries(std::span<const crew::CrewEntry> rows, std::uint64_t now) {
  std::vector<crew::CrewEntry> out;
  for (const crew::CrewEntry& e : rows) {
    // A finish time after `now` clamps to 0 rather than wrapping the unsigned difference, so such
    // an entry is listed.
    const std::uint64_t ago = e.finished > now ? 0 : now - e.finished;
    // A running entry is kept whatever its finish time.
    if (e.state == crew::CrewState::Running || ago < CREW_RECENT_MS) out.push_back(e);
  }
  return out;
}

std::vector<crew::CrewEntry> recent_crew(std::uint64_t now) {
  // The lock is held only while the rows are copied into the returned vector, and the caller reads
  // that copy unlocked.
  std::lock_guard lock(crew::CREW_TABLE.mutex);
  return recent_entries(crew::CREW_TABLE.rows, now);
}

std::string crew_line(const crew::CrewEntry& entry, std::uint64_t now) {
  const bool running = entry.state == crew::CrewState::Running;
  // A running worker is timed up to `now`, and a finished one up to its finish time.
  const std::uint64_t end = running ? now : entry.finished;
  const std::uint64_t elapsed = end > entry.started ? end - entry.started : 0;
  // Minutes are not capped at 59. An elapsed time of 3725000 ms gives "62:05".
  return fmt::format("{} · {} steps · {}:{:02} · {}", running ? text::to_lower(entry.activity) : std::string("done"),
                     entry.calls, elapsed / 60000, (elapsed / 1000) % 60, money_text(entry.spend));
}

}  // namespace qelt::app
