// The program living in the tray on the test display: the status item with its menu, the XEmbed
// icon in a system tray, no tray at all (the close notice's own buttons), notices, the hot key,
// closing through the window manager and a hidden start.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <mutex>
#include <regex>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/gui/program_run.h"
#include "app/linux/tray_bus.h"
#include "os/env.h"

namespace qelt::app {
namespace {

using namespace program;

const std::string PEERS = std::string(QELT_SOURCE_DIR) + "/tests/support/tray/";

// An empty path when QELT_DATA_DIR is unset, so tray.log is then looked for in the working folder.
std::filesystem::path data_folder() { return os::get_env("QELT_DATA_DIR").value_or(""); }

// Rereads the whole log on every call; a missing or unreadable file yields no lines rather than an
// error.
std::vector<std::string> tray_log() {
  std::ifstream in(data_folder() / "tray.log");
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// True when any line contains `part` anywhere in it; always false while the log does not exist
// yet.
bool log_has(std::string_view part) {
  for (const auto& l : tray_log())
    if (l.find(part) != std::string::npos) return true;
  return false;
}

// Each line must be one or more digits, a space, then at least one more character; an empty line
// or one without that leading number fails the test.
void expect_log_shape() {
  const std::regex shape(R"(^\d+ .+$)");
  for (const auto& l : tray_log()) EXPECT_TRUE(std::regex_match(l, shape)) << l;
}

// A helper program on the display (a test peer, trayer), its output lines collected as they come.
class Peer {
 public:
  // A failed spawn records the failure and leaves child_ null, so started() is false and no reader
  // thread exists for the destructor to join.
  Peer(std::vector<std::string> argv, const test::TestDisplay& display) {
    auto child = os::Child::spawn({std::move(argv), test::sandbox_root(), display_env(display)});
    EXPECT_TRUE(child) << child.error();
    if (!child) return;
    child_ = std::move(*child);
    // The thread owns the stdout pipe moved into it; reading in 50 ms slices lets it see stop_ at
    // least that often, and any status other than data or timeout (the pipe's end or an error)
    // ends it.
    reader_ = std::thread([this, out = child_->take_stdout()]() mutable {
      char buf[4096];
      while (!stop_) {
        auto r = out.read(buf, sizeof buf, 50ms);
        if (r.status == os::Pipe::Status::data) {
          std::lock_guard g(lock_);
          text_.append(buf, r.n);
        } else if (r.status != os::Pipe::Status::timeout) {
          break;
        }
      }
    });
  }
  // The child is killed and waited for before stop_ is set, so the reader can still take what the
  // peer wrote last; the join must come before the members the thread touches are destroyed.
  ~Peer() {
    if (child_) {
      child_->kill_tree();
      child_->wait_exit(10s);
    }
    stop_ = true;
    if (reader_.joinable()) reader_.join();
  }
  bool started() const { return child_ != nullptr; }
  // The complete lines so far that start with `prefix`.
  std::vector<std::string> lines(std::string_view prefix) {
    // Copied under the lock so the parsing below never holds up the reader thread.
    std::string seen;
    {
      std::lock_guard g(lock_);
      seen = text_;
    }
    std::vector<std::string> out;
    std::size_t at = 0;
    // Only lines closed by '\n' count; a trailing partial line waits for a later call. For
    // "ready\nregis" and prefix "re" this returns {"ready"}.
    for (std::size_t end; (end = seen.find('\n', at)) != std::string::npos; at = end + 1) {
      std::string_view l(seen.data() + at, end - at);
      if (l.starts_with(prefix)) out.emplace_back(l);
    }
    return out;
  }
  // Waits for a line that starts with `prefix`.
  std::optional<std::string> line(std::string_view prefix, std::chrono::milliseconds limit = 30s) {
    // Polls until any matching line exists and returns the first one seen, not the newest; nullopt
    // when `limit` passes without one.
    std::optional<std::string> found;
    eventually(
        [&] {
          auto got = lines(prefix);
          if (!got.empty()) found = got.front();
          return found.has_value();
        },
        limit);
    return found;
  }

 private:
  std::unique_ptr<os::Child> child_;
  std::thread reader_;
  std::mutex lock_;
  std::string text_;
  std::atomic<bool> stop_{false};
};

// A bus call through gdbus on the test's bus; its output, none when it failed.
std::optional<std::string> bus_call(const test::TestDisplay& display, const std::string& dest, const std::string& path,
                                    const std::string& method, std::vector<std::string> args = {}) {
  // gdbus's own 10 s timeout bounds the call, while run_captured allows the process 30 s; `args`
  // follow the method in gdbus's text form, such as "'quit'".
  std::vector<std::string> argv = {"gdbus", "call", "--session", "--timeout", "10", "--dest", dest, "--object-path",
                                   path,    "--method", method};
  argv.insert(argv.end(), args.begin(), args.end());
  auto r = os::run_captured({argv, test::sandbox_root(), display_env(display)}, 30s);
  // A failed spawn or a non-zero exit gives nullopt; otherwise the raw output, trailing newline
  // included, which the Labels check relies on.
  if (!r || r->exit_code != 0) return std::nullopt;
  return r->out;
}

// True only when the tool ran in the program's environment and exited with 0.
bool run_tool(const test::TestDisplay& display, std::vector<std::string> argv) {
  auto r = os::run_captured({std::move(argv), test::sandbox_root(), display_env(display)}, 30s);
  return r && r->exit_code == 0;
}

class Tray : public test::DisplayTest {
 protected:
  // Starts the program and waits until its window is up and its tray thread has made its icon.
  std::unique_ptr<program::Run> start_program(std::vector<std::string> args = {}) {
    // The program is spawned here rather than through start() so that extra arguments such as
    // --background can be passed.
    auto env = display_env(*display);
    std::vector<std::string> argv = {PROGRAM};
    argv.insert(argv.end(), args.begin(), args.end());
    auto child = os::Child::spawn({argv, test::sandbox_root(), env});
    EXPECT_TRUE(child) << child.error();
    if (!child) return nullptr;
    auto run = std::make_unique<program::Run>();
    run->child = std::move(*child);
    run->out = std::make_unique<os::PipeReader>(run->child->take_stdout());
    run->err = std::make_unique<os::PipeReader>(run->child->take_stderr());
    // On timeout only an expectation fails; the run is still returned so the test can go on.
    EXPECT_TRUE(eventually([&] { return log_has("tray add: "); })) << "the tray thread logs its icon";
    return run;
  }
  // The program's main window once mapped.
  Window main_window(program::Run& run) {
    // None when the program never has exactly one window.
    std::vector<Window> mine;
    EXPECT_TRUE(eventually([&] { return (mine = screen->windows_of(run.child->pid())).size() == 1; }));
    return mine.empty() ? None : mine[0];
  }
  // Exactly one window of the process counts as shown; a hidden or minimised window does not, as
  // the tests below rely on.
  bool shown(program::Run& run) { return screen->windows_of(run.child->pid()).size() == 1; }
  // The program's window once a --background start has withdrawn it (found among the root's
  // children, mapped or not); None when that did not happen.
  Window withdrawn_window(program::Run& run) {
    // The root's children are scanned for one whose _NET_WM_PID is the child's pid; the last match
    // wins, and `w` keeps a window found on an earlier pass.
    Window w = None;
    const bool ok = eventually([&] {
      Window root, parent, *kids = nullptr;
      unsigned count = 0;
      XQueryTree(screen->d, DefaultRootWindow(screen->d), &root, &parent, &kids, &count);
      for (unsigned i = 0; i < count; ++i)
        if (screen->cardinal(kids[i], "_NET_WM_PID") == run.child->pid()) w = kids[i];
      if (kids) XFree(kids);
      const auto state = screen->cardinals(w, "WM_STATE");
      // Withdrawn means found, not shown, and with a WM_STATE that is either absent or
      // WithdrawnState.
      return w != None && !shown(run) && (state.empty() || state[0] == WithdrawnState);
    }, 60s);
    return ok ? w : None;
  }
  // Compares the root's _NET_ACTIVE_WINDOW with `w`, so only windows the window manager has
  // activated count.
  bool in_front(Window w) { return screen->cardinal(DefaultRootWindow(screen->d), "_NET_ACTIVE_WINDOW") == static_cast<long>(w); }
  // Both the vertical and the horizontal maximised atoms must be present in _NET_WM_STATE.
  bool maximised(Window w) {
    auto state = screen->cardinals(w, "_NET_WM_STATE");
    auto has = [&](const char* name) {
      return std::find(state.begin(), state.end(), static_cast<long>(XInternAtom(screen->d, name, False))) != state.end();
    };
    return has("_NET_WM_STATE_MAXIMIZED_VERT") && has("_NET_WM_STATE_MAXIMIZED_HORZ");
  }
  // wmctrl -i -c asks the window manager to close the window by its numeric id, the same path as a
  // person's close.
  void close_by_window_manager(Window w) {
    EXPECT_TRUE(run_tool(*display, {"wmctrl", "-i", "-c", fmt_hex(w)}));
  }
  // Formats the id as wmctrl and xdotool take it, for example 0x1a00003.
  static std::string fmt_hex(Window w) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "0x%lx", w);
    return buf;
  }
  // trayer along the bottom edge, once it owns the system tray; null when it does not.
  std::unique_ptr<Peer> start_trayer() {
    // The tray counts as present once the _NET_SYSTEM_TRAY_S0 selection has an owner; when it
    // never does, the returned null drops the Peer, which kills trayer.
    auto trayer = std::make_unique<Peer>(
        std::vector<std::string>{"trayer", "--edge", "bottom", "--widthtype", "request", "--height", "24"}, *display);
    const bool owns = eventually([&] {
      return XGetSelectionOwner(screen->d, XInternAtom(screen->d, "_NET_SYSTEM_TRAY_S0", False)) != None;
    });
    EXPECT_TRUE(owns) << "trayer owns the tray";
    return owns ? std::move(trayer) : nullptr;
  }
  // The Screen connection is opened only after DisplayTest::SetUp has exported the display, which
  // is why it sits in an optional.
  void SetUp() override {
    DisplayTest::SetUp();
    screen.emplace();  // once the display is exported
    ASSERT_TRUE(screen->d);
  }
  std::optional<Screen> screen;
};

// watcher.py plays the status notifier watcher on the test bus and prints "registered " once the
// program's item registers with it.
TEST_F(Tray, StatusItemRegistersOpensTheWindowAndItsMenuQuits) {
  Peer watcher({"/usr/bin/python3", PEERS + "watcher.py"}, *display);
  ASSERT_TRUE(watcher.line("ready"));
  auto run = start_program();
  ASSERT_TRUE(run);
  ASSERT_TRUE(watcher.line("registered "));
  EXPECT_TRUE(log_has("tray add: true icon StatusNotifierItem window 0x"));
  const Window w = main_window(*run);

  // The close only hides the window; the process must still be running.
  close_by_window_manager(w);
  EXPECT_TRUE(eventually([&] { return !shown(*run); })) << "a close hides the window";
  EXPECT_FALSE(run->child->poll_exit());

  ASSERT_TRUE(bus_call(*display, "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher", "org.qelt.TestWatcher.Activate"));
  EXPECT_TRUE(eventually([&] { return shown(*run) && in_front(w); })) << "Activate shows the window in front";

  // Opening a minimised window brings it back; one that was maximised stays maximised, unmoved.
  ASSERT_TRUE(run_tool(*display, {"wmctrl", "-i", "-r", fmt_hex(w), "-b", "add,maximized_vert,maximized_horz"}));
  ASSERT_TRUE(eventually([&] { return maximised(w); }));
  const auto zoomed = screen->geometry(w);
  ASSERT_TRUE(run_tool(*display, {"xdotool", "windowminimize", fmt_hex(w)}));
  ASSERT_TRUE(eventually([&] { return !shown(*run); }));
  ASSERT_TRUE(bus_call(*display, "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher", "org.qelt.TestWatcher.Activate"));
  EXPECT_TRUE(eventually([&] { return shown(*run) && in_front(w); })) << "a minimised window comes back";
  EXPECT_TRUE(maximised(w));
  EXPECT_EQ(screen->geometry(w), zoomed);

  // The watcher's Labels answer is the menu's entry texts in gdbus's printed tuple form.
  auto labels = bus_call(*display, "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher", "org.qelt.TestWatcher.Labels");
  ASSERT_TRUE(labels);
  EXPECT_EQ(*labels, "(['Open QELT', 'Quit QELT'],)\n");
  // Clicking the menu's quit entry through the watcher must end the program with exit code 0.
  ASSERT_TRUE(bus_call(*display, "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher", "org.qelt.TestWatcher.Click",
                       {"'Quit QELT'"}));
  EXPECT_EQ(run->exit_code(), 0);
  expect_log_shape();
}

TEST_F(Tray, ACallQueuedBeforeTheStatusItemIsRemovedDoesNothing) {
  Peer watcher({"/usr/bin/python3", PEERS + "watcher.py"}, *display);
  ASSERT_TRUE(watcher.line("ready"));
  // A private main context pushed as this thread's default makes the item's bus callbacks wait
  // until this test iterates `ctx`.
  GMainContext* ctx = g_main_context_new();
  g_main_context_push_thread_default(ctx);
  GDBusConnection* bus = winctl::linux_tray::open_session_bus();
  ASSERT_TRUE(bus);
  int opened = 0;
  auto item = winctl::linux_tray::StatusItem::create(bus, {[&] { ++opened; }, {}}, 1);
  ASSERT_TRUE(item);
  ASSERT_TRUE(watcher.line("registered "));
  // Drains what registration left pending, so the next pending work can only be the Activate call.
  while (g_main_context_iteration(ctx, FALSE)) {
  }
  // The watcher's Activate reaches this thread's context and waits there, undispatched, while
  // the item is removed and freed (as at quit).
  std::atomic<bool> answered{false};
  // gdbus blocks until answered, so the call runs on its own thread while this one decides when
  // `ctx` dispatches.
  std::thread activate([&] {
    bus_call(*display, "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher", "org.qelt.TestWatcher.Activate");
    answered = true;
  });
  // Waits until the Activate message is queued on `ctx` before the item is freed under it.
  EXPECT_TRUE(eventually([&] { return g_main_context_pending(ctx) != FALSE; }));
  item.reset();
  // Dispatches until the gdbus call returns or 30 s pass; the queued call must not reach the freed
  // item's open callback.
  const auto end = std::chrono::steady_clock::now() + 30s;
  while (!answered && std::chrono::steady_clock::now() < end) {
    while (g_main_context_iteration(ctx, FALSE)) {
    }
    std::this_thread::sleep_for(10ms);
  }
  activate.join();
  EXPECT_EQ(opened, 0);
  // The context stops being the default before it is released.
  g_main_context_pop_thread_default(ctx);
  g_object_unref(bus);
  g_main_context_unref(ctx);
}

TEST_F(Tray, XEmbedIconDocksAndItsClickShowsTheWindow) {
  auto trayer = start_trayer();
  ASSERT_TRUE(trayer);
  auto run = start_program();
  ASSERT_TRUE(run);
  EXPECT_TRUE(log_has("tray add: true icon XEmbed window 0x"));
  // The text after "window " (7 characters) is the icon's id, "0x..."; the last XEmbed line wins.
  std::string icon;
  for (const auto& l : tray_log())
    if (auto at = l.find("window 0x"); at != std::string::npos && l.find("XEmbed") != std::string::npos)
      icon = l.substr(at + 7);
  ASSERT_FALSE(icon.empty());
  const Window w = main_window(*run);
  close_by_window_manager(w);
  EXPECT_TRUE(eventually([&] { return !shown(*run); }));
  // A left click 4 pixels into the icon window.
  EXPECT_TRUE(run_tool(*display, {"xdotool", "mousemove", "--window", icon, "4", "4", "click", "1"}));
  EXPECT_TRUE(eventually([&] { return shown(*run) && in_front(w); })) << "a left click shows the window in front";
  expect_log_shape();
}

// Declared here for use above its definition further down.
void press(const test::TestDisplay& display, const char* keys);

// The CPU time the process has used so far, in seconds.
double cpu_seconds(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), {});
  // The fields are counted from the last ')', since the command name in parentheses may hold
  // spaces or parentheses; substr(close + 2) starts at field 3.
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(stat.substr(close + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  // Fields 14 and 15 are user and system time in clock ticks; with utime 30, stime 20 and 100
  // ticks a second the result is 0.5 s. An unreadable stat gives 0.
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) utime = std::stoull(field);
    if (i == 15) stime = std::stoull(field);
  }
  return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

TEST_F(Tray, ALostConnectionIsOpenedAgainTheIconDocksAndTheHotKeyWorks) {
  auto trayer = start_trayer();
  ASSERT_TRUE(trayer);
  auto run = start_program();
  ASSERT_TRUE(run);
  // All XEmbed lines in order, so the count goes from 1 to 2 when the icon docks a second time.
  auto icons = [&] {
    std::vector<std::string> out;
    for (const auto& l : tray_log())
      if (auto at = l.find("window 0x"); at != std::string::npos && l.find("XEmbed") != std::string::npos)
        out.push_back(l.substr(at + 7));
    return out;
  };
  ASSERT_EQ(icons().size(), 1u);
  const Window w = main_window(*run);
  ASSERT_TRUE(eventually([&] { return in_front(w); }));

  // The full form moved away from its default place, then left for the bar while another window
  // is in front: its rectangle is saved for the next full form.
  EXPECT_TRUE(run_tool(*display, {"wmctrl", "-i", "-r", fmt_hex(w), "-e", "0,40,50,-1,-1"}));
  ASSERT_TRUE(eventually([&] { return screen->geometry(w)[0] == 40; }));
  const std::array<int, 4> moved = screen->geometry(w);
  // A plain window of the test's own, so that the program's window is no longer in front when the
  // hot key is pressed.
  const Window other = XCreateSimpleWindow(screen->d, DefaultRootWindow(screen->d), 0, 0, 200, 200, 0, 0, 0);
  XMapWindow(screen->d, other);
  XSync(screen->d, False);
  ASSERT_TRUE(eventually([&] {
    return in_front(other) || (run_tool(*display, {"wmctrl", "-i", "-a", fmt_hex(other)}) && in_front(other));
  }));
  press(*display, "alt+space");
  // A width of 760 tells the bar from the full form.
  ASSERT_TRUE(eventually([&] { return screen->geometry(w)[2] == 760 && in_front(w); })) << "the bar";

  // The server drops the tray thread's connection (as it does for a client it kills, and as the
  // deadline does to a connection that stopped answering).
  const double before = cpu_seconds(run->child->pid());
  // XKillClient given the icon window's id closes the connection of the client that made it, the
  // tray thread's.
  XKillClient(screen->d, std::stoul(icons()[0], nullptr, 16));
  XSync(screen->d, False);
  // Closed while the connection is being opened again: hidden once it is.
  close_by_window_manager(w);
  // Two seconds on the dead connection may cost under half a second of CPU.
  std::this_thread::sleep_for(2s);
  EXPECT_LT(cpu_seconds(run->child->pid()) - before, 0.5) << "the tray thread spins on the dead connection";

  ASSERT_TRUE(eventually([&] { return icons().size() == 2; })) << "the icon docks again";
  {
    // Docked: the tray took the new icon window into its own (the server may reuse the id).
    Window root = None, parent = None, *kids = nullptr;
    unsigned count = 0;
    ASSERT_TRUE(XQueryTree(screen->d, std::stoul(icons()[1], nullptr, 16), &root, &parent, &kids, &count));
    if (kids) XFree(kids);
    EXPECT_NE(parent, root);
  }
  EXPECT_TRUE(eventually([&] { return !shown(*run); })) << "the close made while the connection was lost";
  // Clicking the new icon must bring back the full form at the rectangle saved before the bar was
  // summoned.
  EXPECT_TRUE(run_tool(*display, {"xdotool", "mousemove", "--window", icons()[1], "4", "4", "click", "1"}));
  EXPECT_TRUE(eventually([&] { return screen->geometry(w) == moved; }))
      << "the full form comes back where it was saved: " << ::testing::PrintToString(screen->geometry(w));
  close_by_window_manager(w);
  ASSERT_TRUE(eventually([&] { return !shown(*run); }));
  // A working hot key after the reconnect shows its grab was made again on the new connection.
  press(*display, "alt+space");
  EXPECT_TRUE(eventually([&] { return shown(*run); })) << "the hot key is grabbed again";
  EXPECT_FALSE(run->child->poll_exit());
}

TEST_F(Tray, TheIconsMenuLeftOpenLeavesTheConnectionWhole) {
  auto trayer = start_trayer();
  ASSERT_TRUE(trayer);
  auto run = start_program();
  ASSERT_TRUE(run);
  const Window w = main_window(*run);
  close_by_window_manager(w);
  ASSERT_TRUE(eventually([&] { return !shown(*run); }));
  std::string icon;
  for (const auto& l : tray_log())
    if (auto at = l.find("window 0x"); at != std::string::npos) icon = l.substr(at + 7);
  ASSERT_FALSE(icon.empty());

  // The menu stays open longer than any single request to the server may take.
  EXPECT_TRUE(run_tool(*display, {"xdotool", "mousemove", "--window", icon, "4", "4", "click", "3"}));
  ASSERT_TRUE(eventually([&] { return shown(*run); })) << "the menu's window";
  std::this_thread::sleep_for(7s);
  press(*display, "Escape");
  ASSERT_TRUE(eventually([&] { return !shown(*run); })) << "Escape dismisses the menu";

  EXPECT_TRUE(run_tool(*display, {"xdotool", "mousemove", "--window", icon, "4", "4", "click", "1"}));
  EXPECT_TRUE(eventually([&] { return shown(*run) && in_front(w); })) << "the same icon still opens the window";
  int added = 0;
  // Exactly one "tray add: " line means the icon was never docked again after the menu closed.
  for (const auto& l : tray_log()) added += l.find("tray add: ") != std::string::npos;
  EXPECT_EQ(added, 1) << "the icon was docked again";
  EXPECT_FALSE(run->child->poll_exit());
}

TEST_F(Tray, WithoutATrayTheCloseNoticeCarriesOpenAndQuit) {
  // notifications.py plays the notification service and prints "notify " followed by each notice
  // as JSON.
  Peer server({"/usr/bin/python3", PEERS + "notifications.py"}, *display);
  ASSERT_TRUE(server.line("ready"));
  auto run = start_program();
  ASSERT_TRUE(run);
  EXPECT_TRUE(log_has("tray add: false icon none window 0x0"));
  const Window w = main_window(*run);
  close_by_window_manager(w);
  EXPECT_TRUE(eventually([&] { return !shown(*run); }));
  auto line = server.line("notify ");
  ASSERT_TRUE(line);
  // substr(7) skips "notify ".
  auto note = nlohmann::json::parse(line->substr(7));
  EXPECT_EQ(note["app"], "QELT");
  EXPECT_EQ(note["summary"], "QELT is still running");
  EXPECT_EQ(note["body"],
            "It keeps its wakeups, webhooks and notifications going. Open it or quit it with the buttons of this notice.");
  const std::vector<std::string> actions = note["actions"];
  // Actions come in key and label pairs: default, open and quit.
  EXPECT_EQ(actions, (std::vector<std::string>{"default", "Open QELT", "open", "Open QELT", "quit", "Quit QELT"}));
  ASSERT_TRUE(note["image"].is_array());
  // Element 0 is the width and element 6 is compared with 64*64*4 = 16384, the byte count of a 64
  // by 64 four-channel picture.
  EXPECT_EQ(note["image"][0], 64);
  EXPECT_EQ(note["image"][6], 64 * 64 * 4);
  EXPECT_TRUE(eventually([&] { return log_has("balloon: true"); }));

  const std::string id = std::to_string(note["id"].get<int>());
  // The same signal from another client of the bus is not the notification service's: ignored.
  ASSERT_TRUE(run_tool(*display, {"gdbus", "emit", "--session", "--object-path", "/org/freedesktop/Notifications",
                                  "--signal", "org.freedesktop.Notifications.ActionInvoked", id, "'quit'"}));
  // The test interface makes the service itself emit the action, which the program must obey.
  ASSERT_TRUE(bus_call(*display, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                       "org.qelt.TestNotifications.Invoke", {id, "'open'"}));
  EXPECT_TRUE(eventually([&] { return shown(*run) && in_front(w); })) << "\"open\" shows the window";
  EXPECT_FALSE(run->child->poll_exit()) << "a look-alike \"quit\" from another client ends nothing";

  // A second close gives no second notice.
  close_by_window_manager(w);
  EXPECT_TRUE(eventually([&] { return !shown(*run); }));
  ASSERT_TRUE(bus_call(*display, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                       "org.qelt.TestNotifications.Invoke", {id, "'quit'"}));
  EXPECT_EQ(run->exit_code(), 0);
  // Still one notice after the second close.
  EXPECT_EQ(server.lines("notify ").size(), 1u);
  expect_log_shape();
}

// With no notification peer the balloon is logged as failed, yet the close still hides the window
// and the program lives on.
TEST_F(Tray, WithoutANotificationServiceTheBalloonFails) {
  auto run = start_program();
  ASSERT_TRUE(run);
  const Window w = main_window(*run);
  close_by_window_manager(w);
  EXPECT_TRUE(eventually([&] { return log_has("balloon: false"); }));
  EXPECT_TRUE(eventually([&] { return !shown(*run); }));
  EXPECT_FALSE(run->child->poll_exit());
  expect_log_shape();
}

// Presses the hot key through XTest (xdotool).
void press(const test::TestDisplay& display, const char* keys) { EXPECT_TRUE(run_tool(display, {"xdotool", "key", keys})); }

TEST_F(Tray, HiddenStartThenTheHotKeySummonsTheBarAndPutsItAway) {
  auto run = start_program({"--background"});
  ASSERT_TRUE(run);
  // The window is withdrawn once the tray thread has carried out the hidden start.
  const Window w = withdrawn_window(*run);
  ASSERT_NE(w, None) << "a --background start leaves the window unmapped";

  press(*display, "alt+space");
  ASSERT_TRUE(eventually([&] { return shown(*run); }));
  // The bar's expected place and size on the test display: x 580, y 172, 760 wide, 64 high.
  EXPECT_TRUE(eventually([&] { return screen->geometry(w) == std::array<int, 4>{580, 172, 760, 64}; }))
      << ::testing::PrintToString(screen->geometry(w));
  EXPECT_TRUE(eventually([&] { return in_front(w); }));
  press(*display, "alt+space");
  EXPECT_TRUE(eventually([&] { return !shown(*run); })) << "a second press hides the bar";
  EXPECT_FALSE(run->child->poll_exit());
}

TEST_F(Tray, HoldingTheHotKeyDownSummonsTheBarOnce) {
  auto run = start_program({"--background"});
  ASSERT_TRUE(run);
  const Window w = withdrawn_window(*run);
  ASSERT_NE(w, None);
  // Selected before the key goes down so every UnmapNotify of the bar is queued on this
  // connection.
  XSelectInput(screen->d, w, StructureNotifyMask);
  XSync(screen->d, False);
  // Held well past the key's repeat delay: the repeated presses must not put the bar away again.
  EXPECT_TRUE(run_tool(*display, {"xdotool", "keydown", "alt+space", "sleep", "1.5", "keyup", "alt+space"}));
  ASSERT_TRUE(eventually([&] { return shown(*run); }));
  XSync(screen->d, False);
  int unmaps = 0;
  // Drains every queued UnmapNotify for `w`; any at all means the bar was put away during the
  // hold.
  for (XEvent ev; XCheckTypedWindowEvent(screen->d, w, UnmapNotify, &ev);) ++unmaps;
  EXPECT_EQ(unmaps, 0) << "the bar was hidden while the key was held";
  ASSERT_TRUE(eventually([&] { return in_front(w); }));
  press(*display, "alt+space");
  EXPECT_TRUE(eventually([&] { return !shown(*run); })) << "a new press still puts the bar away";
}

TEST_F(Tray, AnotherClientHoldingAltSpaceLeavesCtrlAltSpace) {
  const KeyCode space = XKeysymToKeycode(screen->d, XStringToKeysym("space"));
  // Alt+Space is grabbed with each combination of the lock modifiers, so the program's own grab of
  // it fails however those are set.
  for (unsigned m : {0u, static_cast<unsigned>(Mod2Mask), static_cast<unsigned>(LockMask), static_cast<unsigned>(Mod2Mask | LockMask)})
    XGrabKey(screen->d, space, Mod1Mask | m, DefaultRootWindow(screen->d), True, GrabModeAsync, GrabModeAsync);
  XSync(screen->d, False);
  auto run = start_program({"--background"});
  ASSERT_TRUE(run);
  EXPECT_TRUE(eventually([&] { return !shown(*run); }, 60s));
  // With Alt+Space taken, only Ctrl+Alt+Space can summon the bar.
  press(*display, "ctrl+alt+space");
  EXPECT_TRUE(eventually([&] { return shown(*run); })) << "Ctrl+Alt+Space summons the bar";
}

TEST_F(Tray, AHiddenWindowComesBackOnASecondStart) {
  auto run = start_program();
  ASSERT_TRUE(run);
  const Window w = main_window(*run);
  close_by_window_manager(w);
  ASSERT_TRUE(eventually([&] { return !shown(*run); }));
  // The second copy must exit with 0 and have the running copy show its hidden window in front.
  auto second = start(display_env(*display));
  ASSERT_TRUE(second);
  EXPECT_EQ(second->exit_code(), 0);
  EXPECT_TRUE(eventually([&] { return shown(*run) && in_front(w); })) << "the running copy shows its window";
  EXPECT_FALSE(run->child->poll_exit());
}

}  // namespace
}  // namespace qelt::app
