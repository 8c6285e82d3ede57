// The turn start: the one entry through which every turn begins, and the texts it makes.
#include <algorithm>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "model/credential.h"
#include "agent/turn_loop.h"
#include "agent/turn_start.h"
#include "model/turn_id.h"
#include "model/claude.h"
#include "base/text.h"
#include "os/fault.h"
#include "os/paths.h"
#include "state/clock.h"
#include "state/datadir.h"
#include "tools/code/project.h"

namespace qelt::agent {
namespace {

// A byte budget for the fact lines in the memory text. It is counted on each fact's text alone,
// not on the bullet, id or newline around it.
constexpr std::size_t FACT_BYTES = 6000;
// At most this many skills are listed. Any beyond that are left out, with no note saying so.
constexpr std::size_t MOST_SKILLS = 60;

json::Value text_block(std::string text) {
  json::Value b = json::Value::object();
  b["type"] = "text";
  b["text"] = std::move(text);
  return b;
}

// The person's message of this turn: the error results of unanswered calls, the model text,
// and the project context on the thread's first message.
json::Value make_user_message(const Thread& thread, std::string model_text) {
  // Any tool_result blocks come first in the content. They answer each unanswered tool call of the
  // last assistant message before the new text, as the Messages API requires of the message that
  // follows tool_use.
  json::Value content = answer_unanswered_calls(thread.messages);
  content.push_back(text_block(std::move(model_text)));
  // Checked before start_turn appends this message, so empty messages means this is the thread's
  // first one, and the project context is sent only then.
  if (thread.messages.empty()) {
    std::string context = code::project_context(thread.workdir);
    if (!context.empty()) content.push_back(text_block(std::move(context)));
  }
  json::Value message = json::Value::object();
  message["role"] = "user";
  message["content"] = std::move(content);
  return message;
}

void start_agent_thread(TurnStart start) {
  try {
    // The thread is detached, and run_turn_thread clears the running slot itself when the turn
    // ends. If the thread can't be created, std::thread throws std::system_error, which is
    // reported through QELT_FAULT.
    std::thread(run_turn_thread, std::move(start)).detach();
  } catch (const std::system_error& e) {
    QELT_FAULT(fmt::format("couldn't start the agent thread: {}", e.what()));
  }
}

}  // namespace

// Under the lock, each path either refuses the turn or records the message and claims the running
// slot, so two calls can't both start a turn. The credential is chosen before the lock is taken,
// and the pending save is written after the lock is released.
StartOutcome start_turn(const SharedStateRef& shared, WindowHandle window, std::string_view thread_id,
                        std::string display_text, std::string model_text, const Settings& settings) {
  std::optional<std::string> credential = claude::choose_credential();
  store::PendingSave pending;
  // Only a started turn posts the wake: the other outcomes answer the caller, the window itself.
  StartOutcome outcome = shared->update(0, [&](SharedState& s) {
    // Busy is checked first, so a refused start leaves the thread and the stop flag untouched.
    if (s.running) return StartOutcome::Busy;
    // Cleared before the thread lookup, so a stop requested while no turn ran doesn't end the new
    // turn at once.
    s.stop->store(false);
    Thread* thread = s.find_thread(thread_id);
    if (!thread) return StartOutcome::NoThread;

    if (thread->title.empty()) thread->title = make_title(first_line(display_text));
    if (thread->memo.empty()) thread->memo = make_memory_text(memory::load_memory());
    // The display row shows display_text while the model receives model_text; the two may differ.
    thread->items.push_back(item::User{std::move(display_text)});
    thread->messages.push_back(make_user_message(*thread, std::move(model_text)));
    thread->updated = clock::read_now_ms();

    // Without a credential, the person's message is still recorded, followed by a notice asking
    // them to sign in. The save is begun here so the thread is written even though no turn runs.
    if (!credential) {
      thread->items.push_back(item::Notice{sign_in_notice(), true});
      pending = store::begin_save(*thread);
      return StartOutcome::NeedsSignIn;
    }
    // The turn id is the thread id joined to the current milliseconds by a dash: thread t1 at 5000
    // ms gives t1-5000.
    set_turn_id(fmt::format("{}-{}", thread->id, clock::read_now_ms()));
    s.running = thread->id;
    s.activity = "Thinking";
    return StartOutcome::Started;
  });
  std::move(pending).write();
  if (outcome != StartOutcome::Started) return outcome;
  wake(window);
  start_agent_thread(TurnStart{shared, window, std::string(thread_id), std::move(*credential), settings});
  return StartOutcome::Started;
}

// Returns the text up to the first line feed and drops one carriage return just before it, so
// "Hi\r\nthere" gives "Hi". Text with no line feed comes back whole, even if it ends in a carriage
// return.
std::string_view first_line(std::string_view text) {
  std::size_t lf = text.find('\n');
  if (lf == std::string_view::npos) return text;
  std::string_view line = text.substr(0, lf);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

// A trimmed text of 60 characters or fewer is the title as it stands. A longer one is cut to 60
// characters, then back to the last space if that space is at byte 31 or later; an earlier space
// is ignored and the cut stays mid-word. Trailing spaces and ,.:; are then stripped and an
// ellipsis is appended. Example: if the last space within the first 60 is at byte 48, the title is
// those 48 bytes plus "…".
std::string make_title(std::string_view text) {
  std::string_view trimmed = text::trim(text);
  if (text::count_chars(trimmed) <= 60) return std::string(trimmed);
  std::string_view prefix = text::take_chars(trimmed, 60);
  std::size_t blank = prefix.rfind(' ');
  if (blank != std::string_view::npos && blank >= 31) prefix = prefix.substr(0, blank);
  while (!prefix.empty() && std::string_view(" ,.:;").find(prefix.back()) != std::string_view::npos)
    prefix.remove_suffix(1);
  return fmt::format("{}\u2026", prefix);
}

// Facts are listed newest first by added, and the stable sort keeps stored order among equal
// values. A fact that would push the total past FACT_BYTES is skipped, but later, smaller ones can
// still fit. With 4000, 2500 and 1500 bytes, the first and third are shown and one fact is counted
// as skipped.
std::string make_memory_text(const Memory& memory) {
  if (memory.facts.empty() && memory.skills.empty()) return "What you remember: nothing yet. This is the start.";
  std::string text;
  if (!memory.facts.empty()) {
    std::vector<const Fact*> facts;
    for (const Fact& f : memory.facts) facts.push_back(&f);
    std::stable_sort(facts.begin(), facts.end(), [](const Fact* a, const Fact* b) { return a->added > b->added; });
    text += "What you remember about the person and this computer (newest first):\n";
    std::size_t used = 0, skipped = 0;
    for (const Fact* f : facts) {
      if (used + f->text.size() > FACT_BYTES) {
        ++skipped;
        continue;
      }
      used += f->text.size();
      text += fmt::format("- {} [{}]\n", f->text, f->id);
    }
    if (skipped > 0) text += fmt::format("- \u2026and {} older notes that don't fit here; recall finds them.\n", skipped);
  }
  if (!memory.skills.empty()) {
    std::vector<const Skill*> skills;
    for (const Skill& s : memory.skills) skills.push_back(&s);
    // Skills are ranked by uses, most first; ties go to the higher updated value.
    std::stable_sort(skills.begin(), skills.end(), [](const Skill* a, const Skill* b) {
      if (a->uses != b->uses) return a->uses > b->uses;
      return a->updated > b->updated;
    });
    text += "\nSkills you've written (use_skill to get the steps before doing a matching task):\n";
    for (std::size_t i = 0; i < skills.size() && i < MOST_SKILLS; ++i)
      text += fmt::format("- {}: {}\n", skills[i]->name, skills[i]->when);
  }
  return text;
}

// A non-empty env_file from the platform texts is used as given. Otherwise the path shown is the
// .env file in the data folder.
std::string sign_in_notice(const os::PlatformTexts& texts) {
  std::string path = texts.env_file.empty() ? os::display_path(datadir::find_data_folder() / ".env")
                                            : std::string(texts.env_file);
  return fmt::format(
      "Sign in with your QELT account to start (the button in the middle of the window). Developers can use their "
      "own Anthropic key instead: ANTHROPIC_API_KEY in {}.",
      path);
}

// Only a last message with role assistant and an array content can hold unanswered calls; any
// other case returns an empty array. Each tool_use found gets an error tool_result carrying
// INTERRUPTED_CALL_TEXT, in the order the calls appear.
json::Value answer_unanswered_calls(const Messages& messages) {
  json::Value results = json::Value::array();
  if (messages.empty()) return results;
  const json::Value& last = *messages.back();
  if (!last.is_object() || last.value("role", json::Value()) != "assistant") return results;
  auto content = last.find("content");
  if (content == last.end() || !content->is_array()) return results;
  std::size_t pos = 0;
  while (auto call = claude::take_next_tool_use(*content, pos)) {
    json::Value r = json::Value::object();
    r["type"] = "tool_result";
    r["tool_use_id"] = call->id;
    r["content"] = json::Value::array({text_block(std::string(INTERRUPTED_CALL_TEXT))});
    r["is_error"] = true;
    results.push_back(std::move(r));
  }
  return results;
}

}  // namespace qelt::agent
