#include "app/app.h"

#include <cstdlib>
#include <mutex>
#include <thread>

#include "agent/app_cells.h"
#include "app/winctl.h"
#include "autonomy/notify.h"
#include "autonomy/services.h"
#include "autonomy/stop.h"
#include "base/text.h"
#include "model/account.h"
#include "model/account_status.h"
#include "model/credential.h"
#include "computer/compact_guard.h"
#include "os/env.h"
#include "tools/procs/procs.h"

namespace qelt::app {
namespace {

// An environment variable that is set and valid Unicode (the empty value included).
std::optional<std::string> unicode_env(std::string_view name) {
  auto v = os::get_env(name);
  if (!v || !text::is_valid_utf8(*v)) return std::nullopt;
  return v;
}

// Loads the autonomy store, sets the notification watermark when none is set yet and saves
// (at every start, so a store in another data folder gets it too), then starts the autonomy
// threads, once per process.
void start_autonomy(const agent::SharedStateRef& shared, agent::WindowHandle window) {
  autonomy::with_store([](autonomy::Store& s) {
    if (s.last_notification < 0) s.last_notification = notify::max_id().value_or(0);
  });
  static std::once_flag once;
  std::call_once(once, [&] {
    // Stopped before the stores they use are destroyed: exit() runs this before the destructors
    // of everything made before it.
    std::atexit([] { autonomy::stop_autonomy_threads(); });
    std::thread([shared, window] {
      autonomy::AtWork at_work;
      autonomy::wake_thread(shared, window, autonomy::pause_work);
    }).detach();
    std::thread(autonomy::serve_http).detach();
    std::thread(autonomy::relay_thread).detach();
    std::thread(autonomy::notification_thread).detach();
    std::thread(autonomy::email_thread).detach();
  });
}

// What other threads reach through the tray thread: /show, and the compact guard's hide and
// quiet show of the main window.
void install_tray_hooks(agent::WindowHandle own) {
  install_show([] { winctl::post_to_tray(winctl::TrayMessage::ShowFull); });
  computer::install_compact_window(computer::CompactWindow{
      .window = [] { return static_cast<std::uint64_t>(winctl::MAIN_WINDOW.load()); },
      .compact = [] { return winctl::COMPACT.load(); },
      .visible = [own](std::uint64_t h) { return h == own && winctl::main_window_shown(); },
      .hide = [own](std::uint64_t h) {
        if (h == own) winctl::hide_main_window();
      },
      .show_no_activate = [own](std::uint64_t h) {
        if (h == own) winctl::show_main_window_quietly();
      },
  });
}

}  // namespace

AutonomyView AutonomyView::live() { return AutonomyView(); }

AutonomyView AutonomyView::held(autonomy::Store store) {
  AutonomyView v;
  v.held_ = std::move(store);
  return v;
}

autonomy::Store AutonomyView::read() const { return held_ ? *held_ : autonomy::read_copy(); }

void AutonomyView::change(const std::function<void(autonomy::Store&)>& step) {
  if (held_)
    step(*held_);
  else
    autonomy::with_store([&](autonomy::Store& s) { step(s); });
}

bool is_run_active(agent::SharedState& shared) { return agent::is_run_active(shared); }

std::unique_ptr<App> App::create(MainWindow window) { return create(std::move(window), std::nullopt); }

std::unique_ptr<App> App::create(MainWindow window, std::optional<autonomy::Store> review_store) {
  // 1. Review mode: QELT_REVIEW_VIEW present, its value names the fixture.
  const std::optional<std::string> fixture = unicode_env("QELT_REVIEW_VIEW");
  const bool review = fixture.has_value();

  // The core's wake and close reach this window from any thread.
  if (window.signal) {
    std::weak_ptr<ui::platform::WindowSignal> signal = window.signal;
    const agent::WindowHandle own = window.handle;
    agent::install_wake([signal, own](agent::WindowHandle h) {
      if (h != own) return;
      if (auto s = signal.lock()) s->wake();
    });
    agent::install_close_main_window([signal] {
      if (auto s = signal.lock()) s->request_close();
    });
  }
  if (!review) install_tray_hooks(window.handle);

  // 2. The tray thread first (normal start only).
  if (!review) std::thread(winctl::tray_thread, window.handle).detach();
  // 3.
  computer::OWN_WINDOW.store(window.handle);
  // 4-7. Every thread, newest first, interrupted tool calls failed; the shared run state.
  auto shared = std::make_shared<agent::SharedState>(store::load_all_threads());
  // 8. The autonomy services.
  if (!review) start_autonomy(shared, window.handle);

  std::unique_ptr<App> app(new App());
  // 9. The current thread: the newest, or the newest whose id begins with QELT_REVIEW_THREAD.
  {
    std::lock_guard lock(shared->mutex);
    if (!shared->threads.empty()) app->current_thread = shared->threads.front().id;
  }
  if (auto prefix = unicode_env("QELT_REVIEW_THREAD")) {
    std::lock_guard lock(shared->mutex);
    for (const Thread& t : shared->threads)
      if (t.id.starts_with(*prefix)) {
        app->current_thread = t.id;
        break;
      }
  }
  // 10-12.
  app->settings = Settings::load();
  app->has_credentials = claude::find_api_key().has_value();
  app->shared = std::move(shared);
  app->hwnd = window.handle;
  app->review = review;

  // 13.
  if (review) {
    app->autonomy = AutonomyView::held(review_store.value_or(autonomy::Store{}));
    apply_fixture(*app, *fixture);
  } else if (account::load_account()) {
    std::thread(account::fetch_plan, window.handle).detach();
  }
  return app;
}

bool App::close_requested() {
  Settings::save(settings);
  if (QUITTING.load()) {
    procs::stop_all();
    winctl::remove_tray_icon();
    return true;
  }
  // Closing hides the window; the program lives on in the tray.
  winctl::post_to_tray(winctl::TrayMessage::Hide);
  if (!STILL_RUNNING_SHOWN.exchange(true))
    winctl::notify(winctl::STILL_RUNNING_TITLE, winctl::STILL_RUNNING_BODY, winctl::NoticeKind::StillRunning);
  return false;
}

}  // namespace qelt::app
