// A scripted desktop for the recorder: a poller whose buttons, keys and window in front change
// at given moments of a fake clock, and an accessibility port of a few fixed elements. The
// recorder's sleep moves the clock, so a recording of minutes runs in milliseconds.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "agent/tray_link.h"
#include "computer/access_port.h"
#include "computer/recorder.h"
#include "os/process_watch.h"

namespace qelt::test {

// An element whose facts the test sets; it offers a value exactly when `facts.value` holds one.
struct RecorderElement final : uia::Element {
  uia::Facts facts;
};

class RecorderAccess final : public uia::AccessPort {
 public:
  bool works = true;
  std::shared_ptr<RecorderElement> focus;
  // What lies under each point, by its x.
  std::map<std::int32_t, std::shared_ptr<RecorderElement>> under;

  std::shared_ptr<RecorderElement> element(std::string role, std::string name, std::int32_t pid = 4242) {
    auto e = std::make_shared<RecorderElement>();
    e->facts.role = std::move(role);
    e->facts.name = std::move(name);
    e->facts.pid = pid;
    return e;
  }

  std::expected<void, uia::Failure> available() override {
    if (works) return {};
    return std::unexpected(uia::Failure{"no accessibility bus", 0});
  }
  std::expected<uia::Tree, uia::Failure> tree(const computer::WindowInfo&) override {
    return std::unexpected(uia::Failure{"no tree here", 0});
  }
  uia::Facts read(const uia::ElementPtr& e) override {
    uia::Facts facts = static_cast<RecorderElement*>(e.get())->facts;
    facts.has_value = facts.value.has_value();
    return facts;
  }
  std::expected<uia::Bounds, uia::Failure> bounds(const uia::ElementPtr&) override { return uia::Bounds{}; }
  std::expected<void, uia::Failure> perform(const uia::ElementPtr&, uia::Action, std::string_view) override {
    return std::unexpected(uia::Failure{"not here", 0});
  }
  // Followers of the focus now, and whether the focus was asked for with none.
  int followers = 0;
  bool asked_unfollowed = false;
  uia::ElementPtr focused() override {
    asked_unfollowed |= followers == 0;
    return focus;
  }
  void follow_focus(bool on) override { followers += on ? 1 : -1; }
  uia::ElementPtr at_point(std::int32_t x, std::int32_t) override {
    auto it = under.find(x);
    return it == under.end() ? nullptr : it->second;
  }
  bool same(const uia::ElementPtr& a, const uia::ElementPtr& b) override { return a.get() == b.get(); }
};

class ScriptedPoller final : public recorder::PollPort {
 public:
  recorder::PointerNow pointer_now;
  recorder::KeyStates keys_now;
  recorder::ForegroundNow front;
  std::map<std::uint64_t, recorder::WindowNames> titles;

  std::optional<recorder::PointerNow> pointer() override { return pointer_now; }
  recorder::KeyStates keys() override { return keys_now; }
  recorder::ForegroundNow foreground() override { return front; }
  recorder::WindowNames names(std::uint64_t handle) override { return titles[handle]; }
};

// The fake clock and the script: actions run once the clock reaches their moment (ms).
class RecorderScene {
 public:
  std::shared_ptr<RecorderAccess> access = std::make_shared<RecorderAccess>();
  std::shared_ptr<ScriptedPoller> poll = std::make_shared<ScriptedPoller>();
  recorder::Instant clock{std::chrono::hours(1)};
  std::multimap<std::int64_t, std::function<void()>> script;
  std::int64_t end_ms = 0;

  RecorderScene() {
    uia::install_access_port(access);
    recorder::install_recorder_ports(
        {.poll = poll,
         .now = [this] { return clock; },
         .sleep = [this](std::chrono::milliseconds d) { advance(d); },
         .start_thread = [](std::function<void()>) {}});
    std::lock_guard guard(recorder::EVENTS.lock);
    recorder::EVENTS.events.clear();
    recorder::RECORDING = false;
    recorder::AWAY = false;
  }
  ~RecorderScene() {
    recorder::install_recorder_ports({});
    uia::install_access_port(nullptr);
    recorder::RECORDING = false;
  }

  std::int64_t elapsed_ms() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(clock - recorder::Instant(std::chrono::hours(1))).count();
  }
  void at(std::int64_t ms, std::function<void()> action) {
    script.emplace(ms, std::move(action));
    end_ms = std::max(end_ms, ms + 200);
  }
  void advance(std::chrono::milliseconds d) {
    clock += d;
    while (!script.empty() && script.begin()->first <= elapsed_ms()) {
      auto action = std::move(script.begin()->second);
      script.erase(script.begin());
      action();
    }
    if (elapsed_ms() >= end_ms) recorder::RECORDING = false;
  }

  // Scripted acts of the person.
  void front(std::int64_t ms, std::uint64_t handle, std::int32_t pid, std::string title = {}, std::string app = {}) {
    at(ms, [=, this] {
      poll->front = {handle, pid};
      if (!title.empty()) poll->titles[handle] = {title, app};
    });
  }
  void click(std::int64_t ms, std::shared_ptr<RecorderElement> e, bool right = false) {
    static std::int32_t next_x = 10;
    const std::int32_t x = next_x++;
    at(ms, [=, this] {
      access->under[x] = e;
      poll->pointer_now = {.left = !right, .right = right, .x = x, .y = 5};
    });
    at(ms + 50, [=, this] { poll->pointer_now = {.x = x, .y = 5}; });
  }
  void keys(std::int64_t ms, std::vector<int> down) {
    at(ms, [=, this] {
      for (int k : down) poll->keys_now.set(static_cast<std::size_t>(k));
    });
    at(ms + 50, [this] { poll->keys_now.reset(); });
  }
  void focus(std::int64_t ms, std::shared_ptr<RecorderElement> e) {
    at(ms, [=, this] { access->focus = e; });
  }
  void value(std::int64_t ms, std::shared_ptr<RecorderElement> e, std::string v) {
    at(ms, [=] { e->facts.value = v; });
  }

  // Runs the recorder thread's body here until the script's end; answers the list it wrote.
  std::vector<recorder::RecorderEvent> run() {
    recorder::RECORDING = true;
    advance(std::chrono::milliseconds(0));  // what holds from the first moment
    recorder::watch_input();
    std::lock_guard guard(recorder::EVENTS.lock);
    return recorder::EVENTS.events;
  }
  static std::vector<std::string> labels(const std::vector<recorder::RecorderEvent>& events) {
    std::vector<std::string> out;
    for (const auto& e : events) out.push_back(e.label);
    return out;
  }
};

}  // namespace qelt::test
