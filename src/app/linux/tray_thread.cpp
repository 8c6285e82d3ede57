// The tray thread on this desktop: its own GLib main context runs the request queue, its own X
// connection (the hot key, the XEmbed icon, the window's placement) and the session bus (the
// status item, notifications).
#include <glib-unix.h>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "agent/app_cells.h"
#include "app/forms.h"
#include "app/linux/tray_bus.h"
#include "app/tray_menu.h"
#include "app/winctl.h"
#include "app/x11/x11_placement.h"
#include "app/x11/xembed_icon.h"
#include "computer/x11/x_display.h"
#include "os/env.h"

namespace qelt::winctl {
namespace {

using namespace std::chrono_literals;

// How long a caller on another thread waits for the tray thread to carry out its request.
constexpr auto SYNC_WAIT = 3s;

class Tray {
 public:
  explicit Tray(agent::WindowHandle main) : main_(main) {}

  void run();

  // Queues a job for the tray thread. Callable from any thread.
  void post(std::function<void()> job) {
    {
      std::lock_guard guard(lock_);
      jobs_.push_back(std::move(job));
    }
    GSource* s = g_idle_source_new();
    g_source_set_callback(s, &Tray::drain_jobs, this, nullptr);
    g_source_attach(s, ctx_);
    g_source_unref(s);
  }

  // Runs the job on the tray thread and waits for it, at most SYNC_WAIT.
  void run_sync(std::function<void()> job) {
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    post([job = std::move(job), done] {
      job();
      done->set_value();
    });
    finished.wait_for(SYNC_WAIT);
  }

  std::atomic<bool> icon{false};
  std::atomic<bool> shown{false};
  std::optional<std::string> hotkey;
  std::mutex hotkey_lock;

  void remove_icon() {
    if (status_) status_->remove();
    status_.reset();
    xembed_.reset();  // takes its window out of the tray
    kind_ = IconKind::Absent;  // not docked again should the connection be opened again
    icon = false;
  }
  void stop() {
    if (loop_) g_main_loop_quit(loop_);
  }
  void hide_window() {
    if (placement_) placement_->hide();
  }
  void show_quietly() {
    if (placement_) placement_->show_without_activating();
  }
  bool window_shown() { return placement_ && placement_->visible() && !placement_->minimized(); }

 private:
  static gboolean drain_jobs(gpointer self) {
    static_cast<Tray*>(self)->drain();
    return G_SOURCE_REMOVE;
  }

  void drain() {
    for (;;) {
      std::function<void()> job;
      {
        std::lock_guard guard(lock_);
        if (jobs_.empty()) break;
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      job();
    }
    drain_x();  // events Xlib read while the jobs ran
  }

  void drain_x() {
    if (!d_) return;
    while (XPending(d_)) {
      XEvent ev;
      XNextEvent(d_, &ev);
      // The icon bounds its own requests: its right click runs the menu, open as long as the
      // person leaves it, which no deadline may span.
      if (xembed_ && xembed_->handle(ev)) continue;
      if (ev.type == KeyRelease && ev.xkey.keycode == hot_code_) hot_down_ = false;
      if (ev.type == KeyPress && ev.xkey.keycode == hot_code_ &&
          (ev.xkey.state & ~(LockMask | num_lock_)) == hot_mods_) {
        // A held key repeats its press: only the first one of a hold counts. A release that
        // never came stops counting after a second without presses.
        const bool repeat = hot_down_ && ev.xkey.time - hot_pressed_at_ < 1000;
        hot_down_ = true;
        hot_pressed_at_ = ev.xkey.time;
        if (!repeat) handle(TrayMessage{0x0312}, 1);
      }
    }
  }

  void handle(TrayMessage message, std::uint32_t wparam);
  bool open_x();
  void watch_x();
  void x_lost();
  void dock_xembed();
  void show_balloon();
  void grab_hot_key();
  void open();
  void menu(int x, int y);
  static void quit();

  agent::WindowHandle main_;
  GMainContext* ctx_ = g_main_context_new();
  GMainLoop* loop_ = nullptr;
  std::mutex lock_;
  std::deque<std::function<void()>> jobs_;
  Display* d_ = nullptr;
  bool x_opened_ = false;  // the X connection was made (it may be lost and opened again since)
  std::optional<x11::X11Placement> placement_;
  std::optional<Forms> forms_;
  std::optional<Rect> saved_over_loss_;  // the forms' saved placement while the connection is lost
  std::optional<std::pair<TrayMessage, std::uint32_t>> held_;  // the form request waiting for it
  GDBusConnection* bus_ = nullptr;
  std::optional<linux_tray::Notifications> notes_;
  std::unique_ptr<linux_tray::StatusItem> status_;
  std::unique_ptr<x11::XEmbedIcon> xembed_;
  IconKind kind_ = IconKind::Absent;
  unsigned hot_code_ = 0, hot_mods_ = 0, num_lock_ = Mod2Mask;
  bool hot_down_ = false;     // the hot key is held (its press seen, its release not yet)
  ::Time hot_pressed_at_ = 0;  // server time of its last press, repeats included
};

std::atomic<Tray*> g_tray{nullptr};

void Tray::open() { post([this] { handle(TrayMessage::ShowFull, 0); }); }

void Tray::menu(int x, int y) {
  const int screen = DefaultScreen(d_);
  const std::optional<int> choice =
      run_tray_menu(x, y, DisplayWidth(d_, screen), DisplayHeight(d_, screen), placement_ ? placement_->dpi() : 96);
  if (choice == 1) open();
  if (choice == 2) quit();
}

void Tray::quit() {
  app::QUITTING.store(true);
  agent::close_main_window();
}

void Tray::handle(TrayMessage message, std::uint32_t wparam) {
  // While a lost connection is being opened again, the newest form request waits for it; one that
  // met the connection as it went is carried out again then.
  if (message != TrayMessage::Balloon && x_opened_ && !forms_) {
    held_ = {message, wparam};
    return;
  }
  // Each request to the server is bounded where it is made (the placement's own deadlines), not
  // the whole sequence: the waits for the window manager to map the window add up.
  switch (message) {
    case TrayMessage::ShowFull:
      if (forms_) forms_->full();
      break;
    case TrayMessage::Mini:
      if (forms_) forms_->mini(wparam != 0);
      break;
    case TrayMessage::Hide:
      if (forms_) forms_->hide();
      if (computer::x11::thread_display_broken()) held_ = {message, wparam};
      return;
    case TrayMessage::Balloon: show_balloon(); return;
    default:  // the hot key
      if (forms_) forms_->hot_key();
      break;
  }
  if (computer::x11::thread_display_broken()) held_ = {message, wparam};
  agent::wake(main_);
}

void Tray::show_balloon() {
  with_pending_notice([&](std::optional<Notice> notice) {
    if (!notice) return;
    // No tray window: the notice is dropped. A connection being opened again after a loss still
    // has one; notices do not go through it.
    if (!x_opened_) {
      if (notice->outcome) notice->outcome->settle(false);
      return;
    }
    const bool ok = notes_ && notes_->show(shown_notice(*notice, icon.load()));
    append_tray_log(fmt::format("balloon: {}", ok ? "true" : "false"));
    if (notice->outcome) notice->outcome->settle(ok);
  });
}

void Tray::grab_hot_key() {
  std::string text;
  if (d_) {
    computer::x11::Deadline deadline(d_);
    const ::Window root = DefaultRootWindow(d_);
    hot_code_ = XKeysymToKeycode(d_, XK_space);
    // A held key then repeats as presses alone, without a release between them.
    Bool detectable = False;
    XkbSetDetectableAutoRepeat(d_, True, &detectable);
    // The modifier that Num Lock sets.
    if (XModifierKeymap* map = XGetModifierMapping(d_)) {
      const KeyCode num = XKeysymToKeycode(d_, XK_Num_Lock);
      for (int m = 0; m < 8; ++m)
        for (int k = 0; k < map->max_keypermod; ++k)
          if (num && map->modifiermap[m * map->max_keypermod + k] == num) num_lock_ = 1u << m;
      XFreeModifiermap(map);
    }
    const std::pair<unsigned, const char*> choices[] = {{Mod1Mask, "Alt Space"}, {Mod1Mask | ControlMask, "Ctrl Alt Space"}};
    for (auto [mods, name] : choices) {
      if (!hot_code_) break;
      computer::x11::ErrorTrap trap(d_);
      for (unsigned lock : {0u, num_lock_, static_cast<unsigned>(LockMask), num_lock_ | LockMask})
        XGrabKey(d_, hot_code_, mods | lock, root, True, GrabModeAsync, GrabModeAsync);
      if (!trap.failed()) {
        hot_mods_ = mods;
        text = name;
        break;
      }
      for (unsigned lock : {0u, num_lock_, static_cast<unsigned>(LockMask), num_lock_ | LockMask})
        XUngrabKey(d_, hot_code_, mods | lock, root);
      XSync(d_, False);
    }
  }
  std::lock_guard guard(hotkey_lock);
  hotkey = text;
}

// Opens this thread's X connection and what lives on it: the placement and forms of the main
// window and the watch on its events. False when no display can be opened.
bool Tray::open_x() {
  d_ = computer::x11::thread_display();
  if (!d_) return false;
  x_opened_ = true;
  forms_.reset();
  placement_.emplace(d_, static_cast<::Window>(main_));
  forms_.emplace(*placement_, std::exchange(saved_over_loss_, std::nullopt));
  watch_x();
  return true;
}

void Tray::watch_x() {
  GSource* s = g_unix_fd_source_new(ConnectionNumber(d_), G_IO_IN);
  GUnixFDSourceFunc ready = [](gint, GIOCondition condition, gpointer self) -> gboolean {
    auto* tray = static_cast<Tray*>(self);
    tray->drain_x();
    // A connection the server closed, or that a deadline cut, stays readable for ever: the watch
    // ends with it, or it would spin.
    if ((condition & (G_IO_HUP | G_IO_ERR)) || computer::x11::thread_display_broken()) {
      tray->x_lost();
      return G_SOURCE_REMOVE;
    }
    return G_SOURCE_CONTINUE;
  };
  g_source_set_callback(s, reinterpret_cast<GSourceFunc>(reinterpret_cast<void (*)()>(ready)), this, nullptr);
  g_source_attach(s, ctx_);
  g_source_unref(s);
}

void Tray::dock_xembed() {
  computer::x11::Deadline deadline(d_, 10s);
  xembed_ = x11::XEmbedIcon::dock(d_, [this] { open(); }, [this](int x, int y) { menu(x, y); });
  if (xembed_) kind_ = IconKind::XEmbed;
}

// The X connection is gone: what lived on it is dropped and made again on a new connection (the
// XEmbed icon docked again, the hot key grabbed again), retried each second until one opens.
void Tray::x_lost() {
  const bool had_xembed = kind_ == IconKind::XEmbed;
  if (xembed_) xembed_->forget();  // its window went with the connection
  xembed_.reset();
  if (forms_) saved_over_loss_ = forms_->saved();
  forms_.reset();
  placement_.reset();
  d_ = nullptr;
  hot_down_ = false;
  GSource* retry = g_timeout_source_new_seconds(1);
  auto again = [](gpointer self) -> gboolean {
    auto* tray = static_cast<Tray*>(self);
    if (!tray->open_x()) return G_SOURCE_CONTINUE;
    if (tray->kind_ == IconKind::XEmbed) {
      tray->dock_xembed();
      tray->icon = tray->xembed_ != nullptr;
      if (tray->xembed_) append_tray_log(tray_add_line(true, IconKind::XEmbed, tray->xembed_->window()));
    }
    tray->grab_hot_key();
    if (auto held = std::exchange(tray->held_, std::nullopt)) tray->handle(held->first, held->second);
    tray->drain_x();
    return G_SOURCE_REMOVE;
  };
  g_source_set_callback(retry, again, this, nullptr);
  g_source_attach(retry, ctx_);
  g_source_unref(retry);
  if (had_xembed) icon = false;
}

void Tray::run() {
  g_main_context_push_thread_default(ctx_);
  const bool start_hidden = app::START_HIDDEN.load();
  // 1-2. Published, the main window known.
  g_tray.store(this);
  MAIN_WINDOW.store(main_);
  install_tray_post([this](TrayMessage m, std::uint32_t w) {
    post([this, m, w] { handle(m, w); });
    return true;
  });

  // 3. The own X connection.
  if (main_ && !open_x())
    append_tray_log(fmt::format("tray window failed: cannot open the display {}", os::get_env("DISPLAY").value_or("")));

  // 4. The session bus, the notices, and the icon: the status item, else XEmbed, else none.
  bus_ = linux_tray::open_session_bus();
  linux_tray::TrayActions actions{[this] { open(); }, [] { quit(); }};
  notes_.emplace(bus_, actions);
  std::uint64_t window = 0;
  if (d_) {
    status_ = linux_tray::StatusItem::create(bus_, actions, main_);
    if (status_) {
      kind_ = IconKind::StatusNotifierItem;
      window = main_;
    } else {
      dock_xembed();
      if (xembed_) window = xembed_->window();
    }
    icon = kind_ != IconKind::Absent;
    append_tray_log(tray_add_line(icon, kind_, window));
  }

  // 5. The hot key.
  grab_hot_key();

  // 6. The window hears of the tray once, so a hidden start can be carried out.
  agent::wake(main_);
  // A hidden start without an icon still tells the person that QELT runs.
  if (start_hidden && !icon && !app::STILL_RUNNING_SHOWN.exchange(true))
    notify(STILL_RUNNING_TITLE, STILL_RUNNING_BODY, NoticeKind::StillRunning);

  drain_x();  // events read while the icon docked
  loop_ = g_main_loop_new(ctx_, FALSE);
  g_main_loop_run(loop_);
}

}  // namespace

void tray_thread(agent::WindowHandle main_window) {
  // Lives for the process; never freed.
  auto* tray = new Tray(main_window);
  tray->run();
}

std::optional<std::string> hotkey_text() {
  Tray* t = g_tray.load();
  if (!t) return std::nullopt;
  std::lock_guard guard(t->hotkey_lock);
  return t->hotkey;
}

bool has_tray_icon() {
  Tray* t = g_tray.load();
  return t && t->icon.load();
}

void remove_tray_icon() {
  Tray* t = g_tray.load();
  if (t && t->icon.load()) t->run_sync([t] { t->remove_icon(); });
}

void stop_tray_thread() {
  Tray* t = g_tray.exchange(nullptr);
  if (!t) return;
  install_tray_post(nullptr);
  t->run_sync([t] { t->stop(); });
}

void hide_main_window() {
  if (Tray* t = g_tray.load()) t->run_sync([t] { t->hide_window(); });
}

void show_main_window_quietly() {
  if (Tray* t = g_tray.load()) t->run_sync([t] { t->show_quietly(); });
}

bool main_window_shown() {
  Tray* t = g_tray.load();
  if (!t) return false;
  auto shown = std::make_shared<std::atomic<bool>>(false);
  t->run_sync([t, shown] { shown->store(t->window_shown()); });
  return shown->load();
}

}  // namespace qelt::winctl
