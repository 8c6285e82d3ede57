// The review fixtures: each puts the views into one known state by setting App fields, settings
// in memory, the shared run state or the sign-in state. Nothing is saved here.
#include <string>

#include "app/app.h"
#include "model/account.h"
#include "model/sign_in.h"

namespace qelt::app {
namespace {

// A running turn on the current thread with this activity; with `mark_last_tool`, its last tool
// call shows as running and the text after it is dropped, as while that call runs.
void start_fake_turn(App& app, std::string_view activity, bool mark_last_tool) {
  agent::SharedState& s = *app.shared;
  std::lock_guard lock(s.mutex);
  s.running = app.current_thread;
  s.activity = std::string(activity);
  ++s.version;
  if (!mark_last_tool || !app.current_thread) return;
  Thread* t = s.find_thread(*app.current_thread);
  if (!t) return;
  for (auto it = t->items.rbegin(); it != t->items.rend(); ++it)
    if (std::holds_alternative<item::Tool>(**it)) {
      std::get<item::Tool>(it->edit()).status = ToolStatus::Running;
      break;
    }
  while (!t->items.empty() && std::holds_alternative<item::Text>(*t->items.back())) t->items.pop_back();
}

// What QELT keeps doing on its own in the "own" fixture: two wakeups, two webhooks, a wake.
autonomy::Store own_store() {
  constexpr std::uint64_t AT = 1796040000000;
  autonomy::Store s;
  s.schedules = {{"w1", "Daily review", "Review yesterday's threads", AT, 1440, {}},
                 {"w2", "", "Check the build...\nthen report", AT - 3600000, 90, {}}};
  autonomy::Hook github;
  github.name = "Pull requests";
  github.source = "github,stripe";
  github.deliveries = 3;
  autonomy::Hook forms;
  forms.name = "Contact form";
  forms.pings = 1;
  s.hooks = {github, forms};
  s.log = {{AT - 86400000, "a notification from your wakeup \u201cDaily review\u201d", "Reviewed", true}};
  s.email_status = "Email isn't set up yet.";
  return s;
}

}  // namespace

void apply_fixture(App& app, std::string_view name) {
  if (name == "own") {
    app.settings.inspector = true;
    app.inspector_tab = 1;
    app.autonomy = AutonomyView::held(own_store());
  } else if (name == "bare") {
    app.settings.inspector = false;
  } else if (name == "open") {
    app.summaries_open = true;
  } else if (name == "live") {
    start_fake_turn(app, "Running a command", true);
  } else if (name == "mini") {
    app.compact_view = true;
  } else if (name == "menu") {
    app.thread_menu = {1, 120, 160};
    app.thread_menu_target = app.current_thread;
  } else if (name == "acct") {
    app.account_menu = {1, 40, 760};
  } else if (name == "empty") {
    app.current_thread.reset();
  } else if (name == "board") {
    app.board_page = true;
  } else if (name == "signin") {
    app.current_thread.reset();
    app.has_credentials = false;
  } else if (name == "memory") {
    app.settings.inspector = true;
    app.inspector_tab = 2;
  } else if (name == "changes") {
    app.changes_page = true;
  } else if (name == "writing") {
    start_fake_turn(app, "Writing", false);
  } else if (name == "inspector") {
    app.settings.inspector = true;
  } else if (name == "memorypage") {
    app.memory_page = true;
  } else if (name == "signinwait") {
    app.current_thread.reset();
    app.has_credentials = false;
    const std::string code = "HV2R-8TNC";
    account::set_link_state(account::LinkWaiting{code, std::string(account::DEFAULT_BASE_URL) + "/link?code=" + code});
  }
}

}  // namespace qelt::app
