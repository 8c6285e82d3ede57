// What the whole-program tests on the test display share: starting the program with its outputs
// drained, waiting on a condition, and reading windows from the test's own X connection.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "agent/run_wait.h"
#include "base/json.h"
#include "os/process.h"
#include "support/display/test_display.h"
#include "support/fake_service.h"
#include "support/sandbox.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#undef Status

namespace qelt::app::program {

using namespace std::chrono_literals;

inline const std::string PROGRAM = std::string(QELT_BINARY_DIR) + "/qelt";
// Where the program sends its requests to the model service.
inline const std::string MESSAGES = "/api/desktop/messages";

template <typename P>
inline bool eventually(P pred, std::chrono::milliseconds limit = 30s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// A started copy of the program with its outputs drained.
struct Run {
  std::unique_ptr<os::Child> child;
  std::unique_ptr<os::PipeReader> out, err;
  ~Run() {
    if (child) {
      child->kill_tree();
      child->wait_exit(10s);
    }
  }
  // Waits for the end; the exit code, none on time-out.
  std::optional<int> exit_code(std::chrono::milliseconds limit = 30s) {
    auto r = child->wait_exit(limit);
    if (!r) return std::nullopt;
    return r->value_or(-1);
  }
};

// Starts `argv` (the program first) with these variables added to the environment.
inline std::unique_ptr<Run> start_argv(std::vector<std::string> argv, std::vector<std::pair<std::string, std::string>> env) {
  auto child = os::Child::spawn({std::move(argv), test::sandbox_root(), std::move(env)});
  EXPECT_TRUE(child) << child.error();
  if (!child) return nullptr;
  auto run = std::make_unique<Run>();
  run->child = std::move(*child);
  run->out = std::make_unique<os::PipeReader>(run->child->take_stdout());
  run->err = std::make_unique<os::PipeReader>(run->child->take_stderr());
  return run;
}

inline std::unique_ptr<Run> start(std::vector<std::pair<std::string, std::string>> env) {
  return start_argv({PROGRAM}, std::move(env));
}

// The test's own connection to the display.
class Screen {
 public:
  // Windows may go while they are read: their errors are ignored.
  Screen() : d(XOpenDisplay(nullptr)) { XSetErrorHandler([](Display*, XErrorEvent*) { return 0; }); }
  ~Screen() {
    if (d) XCloseDisplay(d);
  }
  Display* d;

  std::optional<long> cardinal(Window w, const char* name) {
    auto v = cardinals(w, name);
    if (v.empty()) return std::nullopt;
    return v[0];
  }
  std::vector<long> cardinals(Window w, const char* name, long most = 64) {
    Atom type;
    int format;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    std::vector<long> out;
    if (XGetWindowProperty(d, w, XInternAtom(d, name, False), 0, most, False, AnyPropertyType, &type, &format, &n,
                           &after, &data) == Success &&
        data) {
      if (format == 32) out.assign(reinterpret_cast<long*>(data), reinterpret_cast<long*>(data) + n);
      XFree(data);
    }
    return out;
  }
  // The mapped windows whose _NET_WM_PID is pid, searched two levels deep (the window manager's
  // frames hold the managed ones; off-screen windows sit on the root itself).
  std::vector<Window> windows_of(int pid) {
    std::vector<Window> found;
    walk(DefaultRootWindow(d), pid, 0, found);
    return found;
  }
  std::array<int, 4> geometry(Window w) {
    XWindowAttributes a{};
    XGetWindowAttributes(d, w, &a);
    int x = 0, y = 0;
    Window child;
    XTranslateCoordinates(d, w, DefaultRootWindow(d), 0, 0, &x, &y, &child);
    return {x, y, a.width, a.height};
  }
  std::string wm_class(Window w) {
    XClassHint hint{};
    if (!XGetClassHint(d, w, &hint)) return "";
    std::string c = hint.res_class ? hint.res_class : "";
    if (hint.res_name) XFree(hint.res_name);
    if (hint.res_class) XFree(hint.res_class);
    return c;
  }

 private:
  void walk(Window w, int pid, int depth, std::vector<Window>& found) {
    Window root, parent, *kids = nullptr;
    unsigned n = 0;
    if (!XQueryTree(d, w, &root, &parent, &kids, &n)) return;
    for (unsigned i = 0; i < n; ++i) {
      XWindowAttributes a{};
      if (XGetWindowAttributes(d, kids[i], &a) && a.map_state == IsViewable && cardinal(kids[i], "_NET_WM_PID") == pid)
        found.push_back(kids[i]);
      else if (depth < 1)
        walk(kids[i], pid, depth + 1, found);
    }
    if (kids) XFree(kids);
  }
};

inline std::vector<std::pair<std::string, std::string>> display_env(const test::TestDisplay& display) {
  return {{"DISPLAY", display.name()}, {"DBUS_SESSION_BUS_ADDRESS", display.bus_address()}};
}

// Runs xdotool with these arguments on the display; true when it succeeded.
inline bool xdotool(const test::TestDisplay& display, std::vector<std::string> args) {
  args.insert(args.begin(), "xdotool");
  auto r = os::run_captured({std::move(args), test::sandbox_root(), display_env(display)}, 30s);
  return r && r->exit_code == 0;
}

// Waits until no turn runs, then expects the newest thread to end with the notice of a stopped turn.
inline void expect_turn_stopped(agent::SharedState& shared) {
  ASSERT_TRUE(test::wait_for_state(shared, [](const agent::SharedState& s) { return !s.running; }));
  std::lock_guard state(shared.mutex);
  ASSERT_FALSE(shared.threads.empty());
  const Items& items = shared.threads.front().items;
  ASSERT_FALSE(items.empty());
  const auto* notice = std::get_if<item::Notice>(&*items.back());
  ASSERT_TRUE(notice);
  EXPECT_EQ(notice->text, "Stopped.");
}

// The texts of the last user message of a Messages request.
inline std::vector<std::string> last_user_texts(const test::RecordedRequest& r) {
  std::vector<std::string> out;
  auto body = json::parse(r.body);
  if (!body || !body->contains("messages") || (*body)["messages"].empty()) return out;
  const json::Value& content = (*body)["messages"].back()["content"];
  if (content.is_string()) out.push_back(content.get<std::string>());
  else
    for (const json::Value& block : content)
      if (block.value("type", "") == "text") out.push_back(block.value("text", ""));
  return out;
}

}  // namespace qelt::app::program
