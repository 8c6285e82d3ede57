#include "computer/recorder.h"

#include <thread>
#include <utility>

#include <fmt/format.h>

#include "agent/app_cells.h"
#include "agent/run_state.h"
#include "agent/tray_link.h"
#include "base/installed.h"
#include "base/text.h"
#include "computer/uia.h"
#include "os/process_watch.h"

namespace qelt::recorder {

std::atomic<bool> RECORDING{false};
std::atomic<bool> AWAY{false};
EventList EVENTS;

namespace {

using namespace std::chrono_literals;

constexpr auto TICK = 25ms;
constexpr auto LIMIT = 1200s;
constexpr auto DOUBLE_CLICK = 450ms;
constexpr auto SETTLE = 120ms;

constexpr std::string_view CANT_WATCH = "QELT can't watch here";

// Raised at every start: a thread that outlived its recording sees a newer one and ends
// without touching it.
std::atomic<std::uint64_t> GENERATION{0};

Installed<RecorderPorts> PORTS;

// The watched keys, in the order their presses are recorded, with their names.
struct WatchedKey {
  int vk;
  char name[7];
};
constexpr auto WATCHED_KEYS = [] {
  std::array<WatchedKey, 42> keys{};
  keys[0] = {13, "Enter"};
  keys[1] = {27, "Esc"};
  keys[2] = {46, "Delete"};
  keys[3] = {9, "Tab"};
  keys[4] = {113, "F2"};
  keys[5] = {116, "F5"};
  for (int i = 0; i < 26; ++i) keys[6 + i] = {65 + i, {static_cast<char>('A' + i)}};
  for (int i = 0; i < 10; ++i) keys[32 + i] = {48 + i, {static_cast<char>('0' + i)}};
  return keys;
}();

constexpr int VK_ENTER = 13, VK_ESC = 27, VK_DELETE = 46, VK_F2 = 113, VK_F5 = 116;
constexpr int VK_SHIFT = 16, VK_CTRL = 17, VK_ALT = 18, VK_LWIN = 91, VK_RWIN = 92;

bool is_blank(std::string_view s) { return text::trim(s).empty(); }

// The roles whose typing is read from the field's value: edit, combo box, document.
bool is_typing_role(std::string_view role) {
  return role == uia::role_word(50004) || role == uia::role_word(50003) || role == uia::role_word(50030);
}

Instant now(const RecorderPorts& p) { return p.now(); }

void bring_back_with(std::string_view why) {
  if (!winctl::post_to_tray(winctl::TrayMessage::ShowFull)) app::show_main_window();
  winctl::notify(CANT_WATCH, why);
}

// Flushes the watch and watches the same field again from what it holds now.
void commit_typing(RecorderState& state) {
  if (!state.typing) return;
  TypingWatch again = *state.typing;
  flush_typing(state);
  again.began = again.password ? std::nullopt : uia::element_value(again.element);
  state.typing = std::move(again);
}

void poll_foreground(RecorderState& state, const ForegroundNow& front) {
  if (front.handle == 0 || front.pid == state.own_pid) return;
  AWAY = true;
  if (state.last_window == front.handle) return;
  state.last_window = front.handle;
  const WindowNames names = state.poll->names(front.handle);
  if (names.title.empty()) return;
  flush_typing(state);
  state.window_text = fmt::format("{} ({})", names.title, names.app);
  record_event(state.start, state.window_text, fmt::format("switched to the window \"{}\" ({})", names.title, names.app));
}

void poll_focus(RecorderState& state) {
  uia::ElementPtr element = state.access->focused();
  if (!element) return;
  if (state.typing && state.access->same(state.typing->element, element)) return;
  const uia::Facts facts = state.access->read(element);
  if (facts.pid == state.own_pid) return;
  flush_typing(state);
  if (!is_typing_role(facts.role)) return;
  TypingWatch watch{.element = element,
                    .description = uia::describe_element(element),
                    .window = state.window_text,
                    .began = std::nullopt,
                    .password = facts.password};
  if (!watch.password) watch.began = uia::element_value(element);
  state.typing = std::move(watch);
}

void poll_button(RecorderState& state, const std::optional<PointerNow>& pointer, bool left, const RecorderPorts& ports) {
  if (!pointer) return;  // unreadable: this tick's buttons are skipped
  const bool down = left ? pointer->left : pointer->right;
  bool& before = left ? state.left_before : state.right_before;
  const bool pressed = down && !before;
  before = down;
  if (!pressed) return;
  uia::ElementPtr element = state.access->at_point(pointer->x, pointer->y);
  if (!element) return;
  if (state.access->read(element).pid == state.own_pid) return;
  const std::string d = uia::describe_element(element);
  const Instant at = now(ports);
  if (left && state.last_click && at - state.last_click->at < DOUBLE_CLICK && state.last_click->description == d) {
    // A quick second click on the same element makes the first one a double click; only the
    // event that first click wrote is relabelled, whatever was recorded since.
    if (const auto index = state.last_click->event) {
      std::lock_guard guard(EVENTS.lock);
      if (*index < EVENTS.events.size()) EVENTS.events[*index].label = fmt::format("double-clicked {}", d);
    }
    state.last_click.reset();
    return;
  }
  const auto index = record_event(state.start, state.window_text, fmt::format("{} {}", left ? "clicked" : "right-clicked", d));
  if (left) state.last_click = LastClick{at, d, index};
}

void poll_keys(RecorderState& state, const KeyStates& keys, const ForegroundNow& front) {
  std::vector<const WatchedKey*> presses;
  for (const WatchedKey& key : WATCHED_KEYS)
    if (keys[key.vk] && !state.keys_before[key.vk]) presses.push_back(&key);
  for (const WatchedKey& key : WATCHED_KEYS) state.keys_before[key.vk] = keys[key.vk];
  if (presses.empty() || front.handle == 0 || front.pid == state.own_pid) return;
  const bool ctrl = keys[VK_CTRL], alt = keys[VK_ALT], win = keys[VK_LWIN] || keys[VK_RWIN];
  std::string words;
  const auto add = [&](std::string_view w) { words += words.empty() ? std::string(w) : fmt::format("+{}", w); };
  if (ctrl) add("Ctrl");
  if (alt) add("Alt");
  if (keys[VK_SHIFT] && (ctrl || alt || win)) add("Shift");
  if (win) add("Win");
  for (const WatchedKey* key : presses) {
    const std::string chord = words.empty() ? std::string(key->name) : fmt::format("{}+{}", words, key->name);
    if (key->vk == VK_ENTER || ctrl) commit_typing(state);
    const bool alone_counts =
        key->vk == VK_ENTER || key->vk == VK_ESC || key->vk == VK_DELETE || key->vk == VK_F2 || key->vk == VK_F5;
    if (words.empty() && !alone_counts) continue;
    record_event(state.start, state.window_text, fmt::format("pressed {}", chord));
  }
}

}  // namespace

void install_recorder_ports(RecorderPorts ports) { PORTS.set(std::move(ports)); }

RecorderPorts recorder_ports() {
  RecorderPorts p = PORTS.get();
  if (!p.poll) p.poll = platform_poller();
  if (!p.now) p.now = [] { return std::chrono::steady_clock::now(); };
  if (!p.sleep) p.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
  if (!p.start_thread) p.start_thread = [](std::function<void()> body) { std::thread(std::move(body)).detach(); };
  return p;
}

std::optional<std::size_t> record_event(Instant start, std::string_view detail, std::string label) {
  const Instant at = recorder_ports().now();
  const float seconds = std::chrono::duration<float>(at - start).count();
  std::lock_guard guard(EVENTS.lock);
  if (EVENTS.events.size() >= MAX_EVENTS) return std::nullopt;
  EVENTS.events.push_back({std::string(detail), std::move(label), seconds < 0 ? 0.0f : seconds});
  return EVENTS.events.size() - 1;
}

void flush_typing(RecorderState& state) {
  std::optional<TypingWatch> watch = std::exchange(state.typing, std::nullopt);
  if (!watch) return;
  const std::string& d = watch->description;
  if (watch->password) {
    // Nothing of a password field is read: only that it was there.
    record_event(state.start, watch->window, fmt::format("typed a password into {} (not recorded)", d));
    return;
  }
  const std::optional<std::string> now_value = uia::element_value(watch->element);
  if (!now_value) return;
  const std::string& v = *now_value;
  const auto typed = [&] {
    if (!is_blank(v))
      record_event(state.start, watch->window, fmt::format("typed into {}: \"{}\"", d, uia::clean_text(v, 300)));
  };
  if (!watch->began) {
    typed();
  } else if (*watch->began != v) {
    if (!is_blank(*watch->began))
      record_event(state.start, watch->window,
                   fmt::format("changed {} from \"{}\" to \"{}\"", d, uia::clean_text(*watch->began, 120),
                               uia::clean_text(v, 300)));
    else
      record_event(state.start, watch->window, fmt::format("typed into {}: \"{}\"", d, uia::clean_text(v, 300)));
  }
}

void watch_input() {
  const std::uint64_t generation = GENERATION.load();
  const RecorderPorts ports = recorder_ports();
  const auto current = [&] { return RECORDING.load() && GENERATION.load() == generation; };
  auto automation = uia::automation();
  if (!automation) {
    // The check before the start passed, yet the client can't be had now: the window comes
    // back so the person is not left waiting for a recording that never runs.
    if (GENERATION.load() == generation) RECORDING = false;
    bring_back_with(automation.error());
    return;
  }
  RecorderState state;
  state.access = automation->port;
  // The focus is followed for the whole recording and no longer.
  state.access->follow_focus(true);
  struct Unfollow {
    uia::AccessPort& port;
    ~Unfollow() { port.follow_focus(false); }
  } unfollow{*state.access};
  state.poll = ports.poll;
  state.own_pid = os::current_process_id();
  state.start = ports.now();
  if (const auto pointer = state.poll->pointer()) {
    state.left_before = pointer->left;
    state.right_before = pointer->right;
  }
  while (current()) {
    if (ports.now() - state.start >= LIMIT) break;
    const ForegroundNow front = state.poll->foreground();
    poll_foreground(state, front);
    if (state.ticks % 4 == 0) poll_focus(state);
    const auto pointer = state.poll->pointer();
    poll_button(state, pointer, true, ports);
    poll_button(state, pointer, false, ports);
    poll_keys(state, state.poll->keys(), front);
    ++state.ticks;
    ports.sleep(TICK);
  }
  flush_typing(state);
  if (GENERATION.load() == generation) RECORDING = false;
}

bool start_recording(agent::SharedState& shared, const std::function<void()>& take_text) {
  if (agent::is_run_active(shared) || RECORDING.load()) return false;
  // Where the desktop can't be watched nothing is hidden or taken: the person hears why.
  if (auto automation = uia::automation(); !automation) {
    winctl::notify(CANT_WATCH, automation.error());
    return false;
  }
  if (RECORDING.exchange(true)) return false;
  ++GENERATION;
  {
    std::lock_guard guard(EVENTS.lock);
    EVENTS.events.clear();
  }
  AWAY = false;
  recorder_ports().start_thread(watch_input);
  if (take_text) take_text();
  winctl::post_to_tray(winctl::TrayMessage::Hide);
  winctl::notify("QELT is watching",
                 "Do the task once, the way you always do. Open QELT again when you're done, and it'll learn it. "
                 "Passwords are never recorded.");
  return true;
}

std::vector<RecorderEvent> clean_events(std::vector<RecorderEvent> events) {
  // 1. Repeats within a second go; a run of window switches keeps only its last.
  std::vector<RecorderEvent> kept;
  for (RecorderEvent& e : events) {
    if (!kept.empty()) {
      const RecorderEvent& last = kept.back();
      if (e.label == last.label && e.at < last.at + 1.0f) continue;
      if (last.label.starts_with("switched to") && e.label.starts_with("switched to")) kept.pop_back();
    }
    kept.push_back(std::move(e));
  }
  // 2. A click on a field just before typing into it says nothing the typing does not.
  for (std::size_t i = 1; i < kept.size();) {
    constexpr std::string_view TYPED = "typed into ";
    const std::string& label = kept[i].label;
    if (label.starts_with(TYPED)) {
      const std::string_view rest = std::string_view(label).substr(TYPED.size());
      const std::string_view target = rest.substr(0, rest.find(':'));
      if (kept[i - 1].label == fmt::format("clicked {}", target)) {
        kept.erase(kept.begin() + static_cast<std::ptrdiff_t>(i - 1));
        i = i > 1 ? i - 1 : 1;
        continue;
      }
    }
    ++i;
  }
  // 3. The steps of coming back to QELT at the end.
  while (!kept.empty()) {
    const std::string& label = kept.back().label;
    const bool tail = label.starts_with("switched to") ||
                      (label.find("QELT") != std::string::npos &&
                       (label.starts_with("clicked") || label.starts_with("double-clicked"))) ||
                      label.find("Notification Chevron") != std::string::npos ||
                      label.find("Show Hidden Icons") != std::string::npos;
    if (!tail) break;
    kept.pop_back();
  }
  return kept;
}

std::vector<RecorderEvent> finish_recording() {
  RECORDING = false;
  recorder_ports().sleep(SETTLE);
  std::vector<RecorderEvent> taken;
  {
    std::lock_guard guard(EVENTS.lock);
    taken = std::exchange(EVENTS.events, {});
  }
  return clean_events(std::move(taken));
}

}  // namespace qelt::recorder
