// Learning a task by watching it done once: the recorder thread polls the pointer, the keys, the
// window in front and the element under the pointer or with the focus, and writes each step as
// a short line into one process-wide list, which the App's hand-off takes.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "computer/access_port.h"
#include "computer/recorder_port.h"

namespace qelt::agent {
struct SharedState;
}

namespace qelt::recorder {

// One recorded step: the window it happened in ("title (app)", or empty), what happened, and
// when (seconds since the recording started).
struct RecorderEvent {
  std::string detail;
  std::string label;
  float at = 0;
  bool operator==(const RecorderEvent&) const = default;
};

// A recording is on; cleared by the hand-off and by the recorder thread when it ends.
extern std::atomic<bool> RECORDING;
// Since this recording started, a window of another process has been in front.
extern std::atomic<bool> AWAY;

// The recorded steps, in order, at most MAX_EVENTS.
inline constexpr std::size_t MAX_EVENTS = 400;
struct EventList {
  std::mutex lock;
  std::vector<RecorderEvent> events;
};
extern EventList EVENTS;

using Instant = std::chrono::steady_clock::time_point;

// What the recorder reaches the desktop and time through. Members left empty are the
// platform's poller, the steady clock, a real sleep and a detached thread.
struct RecorderPorts {
  std::shared_ptr<PollPort> poll;
  std::function<Instant()> now;
  std::function<void(std::chrono::milliseconds)> sleep;
  std::function<void(std::function<void()>)> start_thread;
};
void install_recorder_ports(RecorderPorts ports);
RecorderPorts recorder_ports();

// A field whose typing is being watched: what it held when watching began is compared with
// what it holds when the watch ends.
struct TypingWatch {
  uia::ElementPtr element;
  std::string description;
  std::string window;                 // the window text when watching began
  std::optional<std::string> began;   // never read for a password field
  bool password = false;
};

// The latest single left click: when, on what, and the event it wrote (none when dropped).
struct LastClick {
  Instant at;
  std::string description;
  std::optional<std::size_t> event;
};

// The recorder thread's own state, from its start to its end.
struct RecorderState {
  std::shared_ptr<uia::AccessPort> access;
  std::shared_ptr<PollPort> poll;
  std::string window_text;
  KeyStates keys_before;
  bool left_before = false;
  bool right_before = false;
  std::optional<TypingWatch> typing;
  Instant start;
  std::int32_t own_pid = 0;
  std::optional<std::uint64_t> last_window;
  std::optional<LastClick> last_click;
  std::uint64_t ticks = 0;
};

// Starts watching the person do a task once and answers whether it started. Refuses, saying
// nothing, while a turn runs in `shared` or a recording is on; where the desktop can't be
// watched it shows "QELT can't watch here" and starts nothing. On a start `take_text` runs
// (the App moves the composer's text aside), then the window hides and a notice tells the
// person what to do.
bool start_recording(agent::SharedState& shared, const std::function<void()>& take_text);

// The body of the recorder thread.
void watch_input();

// Appends one step unless the list is full; answers its place in the list.
std::optional<std::size_t> record_event(Instant start, std::string_view detail, std::string label);

// Ends the typing watch, recording what was typed into the field.
void flush_typing(RecorderState& state);

// Stops the recording and answers its steps, cleaned.
std::vector<RecorderEvent> finish_recording();

// The three cleaning passes: repeats and runs of switches, a click just before typing into the
// same field, and the steps of coming back at the end.
std::vector<RecorderEvent> clean_events(std::vector<RecorderEvent> events);

}  // namespace qelt::recorder
