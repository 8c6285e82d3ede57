// The hand-off of a "Show QELT how" recording: once the person is back in front of the window,
// the recording stops, its cleaned steps become a numbered list in a new thread, and a turn asks
// the model to turn the demonstration into a skill.
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "agent/run_state.h"
#include "agent/turn_start.h"
#include "app/app.h"
#include "base/text.h"
#include "computer/recorder.h"
#include "state/thread.h"

namespace qelt::app {

namespace {

constexpr std::string_view SKILL_TEMPLATE =
    "I just showed you how to do something: I did it once while you watched. Here's what I did, step by step "
    "(clicks are the element under the pointer; typing is what a field held when I left it; passwords weren't "
    "recorded):\n\n{}\n{}Turn this into a skill you can do for me from now on:\n- Work out what the task is and what "
    "it's for, and name it.\n- Work out which parts would change each time (a name, an amount, a file, a date) and "
    "make them the skill's inputs; keep what stays the same fixed. Drop slips and detours I made along the way.\n- "
    "Write the steps for you to follow with look and act (by element names, not positions), or the shell, files or "
    "an API where those do the same thing more directly and reliably. Say what to check after each important step, "
    "and what to do if a window or button isn't there.\n- Save it with save_skill, and remember any lasting fact it "
    "reveals about how I work.\n\nWhen it runs later, fill its inputs from context (the request, the event that "
    "started it, what's on screen, what you remember) and only ask for what you can't work out; when I ask for it or "
    "set up what starts it, that's my yes for the sends it does. Don't run it now. Tell me in plain words what you "
    "learned, what inputs it takes, and ask what should start it: me asking, a time (a schedule), or something "
    "happening (a webhook, an email, a notification).";

constexpr std::string_view NOTHING_RECORDED =
    "Nothing was recorded. Press Show QELT how, do the task in its own windows, then come back here.";
constexpr std::string_view WAITING_FOR_TURN = "A turn is running, so this starts as soon as it ends.";

}  // namespace

std::string tidy_recorded_steps(const std::vector<recorder::RecorderEvent>& events) {
  std::string out;
  std::string_view previous;
  std::size_t number = 1;
  for (const recorder::RecorderEvent& e : events) {
    if (e.detail != previous && !e.label.starts_with("switched to") && !e.detail.empty())
      out += fmt::format("   (in {})\n", e.detail);
    out += fmt::format("{:>3}. {:>5.1f}s  {}\n", number, e.at, e.label);
    previous = e.detail;
    ++number;
  }
  return out;
}

void App::hand_off_recording() {
  // 1-2. The note, and the steps.
  const std::string note = std::exchange(show_how_label, std::nullopt).value_or(std::string());
  const std::vector<recorder::RecorderEvent> steps = recorder::finish_recording();
  // 3. A new thread in front, made current.
  Thread made = Thread::create(settings.workdir);
  const std::string id = made.id;
  shared->add_thread_in_front(std::move(made), hwnd);
  current_thread = id;
  follow_bottom = true;
  if (steps.empty()) {
    // 5. Nothing left to hand over: say so in the thread; no turn, nothing saved.
    shared->update_thread(id, hwnd, false, [](Thread& t) {
      t.title = "Show QELT how";
      t.items.push_back(item::Notice{std::string(NOTHING_RECORDED), false});
    });
    return;
  }
  // 4. The shown text and the sent one, each with its own copy of the step list.
  const std::string trimmed(text::trim(note));
  const std::string shown =
      fmt::format("I showed you how I do this{}. {} steps:", trimmed.empty() ? std::string() : fmt::format(" ({})", trimmed),
                  steps.size()) +
      "\n\n```\n" + tidy_recorded_steps(steps) + "```";
  const std::string sent = fmt::format(fmt::runtime(SKILL_TEMPLATE), tidy_recorded_steps(steps),
                                       trimmed.empty() ? std::string() : fmt::format("\nWhat I said about it: {}\n\n", note));
  if (agent::start_turn(shared, hwnd, id, shown, sent, settings) == agent::StartOutcome::Busy) {
    // Another turn runs: the demonstration waits for it instead of being dropped.
    show_how_waiting = ShowHowTurn{id, shown, sent};
    shared->update_thread(id, hwnd, false,
                          [](Thread& t) { t.items.push_back(item::Notice{std::string(WAITING_FOR_TURN), false}); });
  }
}

void App::settle_show_how() {
  // A demonstration waiting for a turn to end starts at the first frame that finds none running.
  // Frames come all the while a turn runs: none of them touches the run state before it ends.
  if (show_how_waiting && !agent::is_run_active(*shared)) {
    const agent::StartOutcome outcome = agent::start_turn(shared, hwnd, show_how_waiting->thread, show_how_waiting->shown,
                                                          show_how_waiting->sent, settings);
    if (outcome != agent::StartOutcome::Busy) show_how_waiting.reset();
  }
  // A recording that ended before the person ever left the window (it could not watch, or ran
  // out of time) hands the composer's text back.
  if (show_how_label && !recorder::RECORDING.load() && !recorder::AWAY.load()) {
    composer_text = *std::exchange(show_how_label, std::nullopt) + composer_text;
    focus_composer = true;
  }
}

}  // namespace qelt::app
