// The App: the application object of the main window. It holds the person's settings, what the
// views remember from one frame to the next and the shared run state; the window owns it and
// calls it every frame and on a close request.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "agent/run_state.h"
#include "autonomy/autonomy.h"
#include "computer/recorder.h"
#include "state/memory.h"
#include "state/settings.h"
#include "toolkit/platform/window.h"
#include "toolkit/ui/window_state.h"
#include "toolkit/widgets/popup_menu.h"
#include "tools/code/changes.h"

namespace qelt::app {

struct BoardContext;        // app/board.h
struct InspectorContext;    // app/inspector.h
struct ConversationWindow;  // app/conversation.h
struct ConversationCache;   // app/conversation.cpp

// The main window as the App keeps it: the handle the core passes around and the signal other
// threads wake or close it through (none in tests that draw no window).
struct MainWindow {
  agent::WindowHandle handle = 0;
  std::shared_ptr<ui::platform::WindowSignal> signal;
};

// How the views read the autonomy state: the process store's read-only view, or a Store held
// in memory (review mode, which never reads or writes autonomy.json).
class AutonomyView {
 public:
  static AutonomyView live();
  static AutonomyView held(autonomy::Store store);

  // A copy of the state now.
  autonomy::Store read() const;
  bool is_held() const { return held_.has_value(); }
  // Changes the state: the process store through its locked writer (which saves it), or the
  // held Store in memory.
  void change(const std::function<void(autonomy::Store&)>& step);

 private:
  std::optional<autonomy::Store> held_;
};

// One row of the change summary: a change and its line counts.
struct ChangeSummary {
  Change change;
  std::uint64_t lines_added = 0;
  std::uint64_t lines_removed = 0;
};

// The cached change summary of one thread.
struct ChangesCache {
  std::string thread;
  std::uint64_t made = 0;  // Unix ms
  std::vector<ChangeSummary> rows;
};

// The turn of a demonstration that waits for the running turn to end.
struct ShowHowTurn {
  std::string thread;
  std::string shown;
  std::string sent;
};

class App final : public ui::AppHandler {
 public:
  // Builds the App for the main window (see app.cpp): loads the threads, builds the shared run
  // state, starts the background threads at a normal start or applies the review fixture.
  static std::unique_ptr<App> create(MainWindow window);
  // The same; in review mode the views read `review_store` as the autonomy state (the
  // defaults when none is given).
  static std::unique_ptr<App> create(MainWindow window, std::optional<autonomy::Store> review_store);

  // ui::AppHandler
  void frame(ui::Ui& ui) override;
  bool close_requested() override;

  // The current thread's items under the current node (conversation.cpp): the full view, or
  // with `compact` the latest exchange of the mini conversation. Given the scroll area the full
  // view sits in, items far from its visible part keep only their size.
  void conversation_view(ui::Ui& ui, bool compact, const ConversationWindow* window = nullptr);
  // A copy of the current thread's page captures; empty without a current thread.
  std::vector<Capture> current_captures();

  // The composer (composer.cpp): the dock at the foot of the centre pane (or the whole compact
  // window with `compact`), and the composer card itself, which sends when asked to.
  void composer_dock(ui::Ui& ui, bool compact);
  void composer_view(ui::Ui& ui, bool compact);
  // The side column of the workspace and the thread rail in it (rail.cpp); `running` makes the
  // logo pulse.
  void side_column(ui::Ui& ui);
  void rail_view(bool running, ui::Ui& ui);
  // The centre pane (centre.cpp): the memory, board, changes or conversation page with the
  // composer dock under it, else the sign-in screen or the home card.
  void centre_view(bool has_thread, ui::Ui& ui);
  // The change summary of the current thread (changes_page.cpp), cached for 1.5 s per thread.
  std::vector<ChangeSummary> summarize_changes();
  // The sign-in screen (signin.cpp), following the device-link state.
  void signin_view(agent::WindowHandle window, ui::Ui& ui);
  // The inspector column (inspector.cpp): 320 DIPs wide, its tab bar and the current tab's
  // scroll area holding inspector_view.
  void inspector_column(ui::Ui& ui);
  // The current inspector tab's content under the current node.
  static void inspector_view(InspectorContext& ctx, ui::Ui& ui);
  // The board page (board.cpp) under the current node.
  static void board_view(BoardContext& ctx, ui::Ui& ui);
  // The workspace (workspace.cpp), everything of the full window right of the side column: the
  // title bar, the centre pane and, when `inspector_fits` and the setting is on, the inspector.
  void workspace_view(bool inspector_fits, ui::Ui& ui);
  // The compact window (mini.cpp): the mini bar, and below it, in a window taller than 84 DIPs,
  // the status row and the mini conversation.
  void mini_view(ui::Ui& ui);

  // Fields, in order.
  Settings settings;
  std::string composer_text;
  std::optional<std::string> current_thread;
  std::optional<std::string> folder_edit;
  std::optional<std::string> thread_menu_target;
  std::optional<ChangesCache> changes_cache;
  std::optional<std::string> show_how_label;
  // The hand-off of a "Show QELT how" recording (show_how.cpp): once the window is back in
  // front, the recorded steps become a new thread and a turn that asks for a skill.
  void hand_off_recording();
  // Every frame, before any view (show_how.cpp): starts a demonstration that waits for a running
  // turn once none runs, and hands the composer's text back from a recording that ended before
  // the person left the window.
  void settle_show_how();
  // A demonstration handed off while another turn ran: its thread and texts, until it starts.
  std::optional<ShowHowTurn> show_how_waiting;
  agent::SharedStateRef shared;
  std::set<std::pair<std::string, std::uint64_t>> expanded_rows;
  std::map<std::pair<std::string, std::uint64_t>, std::uint64_t> board_map;
  std::map<std::uint64_t, std::pair<std::uint32_t, std::uint32_t>> board_images;
  std::set<std::string> open_changes;
  std::set<std::string> open_skills;
  agent::WindowHandle hwnd = 0;
  ui::PopupState thread_menu;
  ui::PopupState account_menu;
  std::uint32_t board_loads_left = 0;
  bool follow_bottom = true;
  bool focus_composer = true;
  bool board_page = false;
  bool changes_page = false;
  bool has_credentials = false;
  bool summaries_open = false;
  bool rail_overlay = false;
  bool memory_page = false;
  bool compact_view = false;
  bool seen_compact = false;
  std::uint8_t inspector_tab = 0;
  // The sizes of the conversation's items as last laid out (conversation.cpp).
  std::shared_ptr<ConversationCache> conversation_cache;

  // What the views read of the autonomy state.
  AutonomyView autonomy = AutonomyView::live();
  // Set when the App was built in review mode.
  bool review = false;

 private:
  App() = default;
};

// One remembered fact as a row (memory_page.cpp): the date, the text and, while hovered, the
// cross that forgets exactly this fact. `page` picks the memory page's form over the compact one.
void memory_row(ui::Ui& ui, const Fact& fact, float text_size, bool page);

// Whether a turn is running anywhere; takes the run-state lock briefly.
bool is_run_active(agent::SharedState& shared);

// "Show QELT how" from any view: starts a demonstration recording (refused while a turn runs or
// one is on) and, when it starts, moves the composer's text into `show_how_label`.
void show_it_once(App& app);

// The cleaned steps of a recording as the numbered step list (one line per step, a window line
// where the window changes); given at least one step.
std::string tidy_recorded_steps(const std::vector<recorder::RecorderEvent>& events);

// The send / stop button under the current node: sets `send_requested` when clicked with
// something to send, stops the running turn when clicked while one runs.
void send_controls(App& app, ui::Ui& ui, bool& send_requested);

// The fixtures of review mode, by name; apply_fixture sets what the named one sets (nothing for
// any other name).
inline constexpr std::string_view FIXTURES[] = {"own",     "bare",   "open",    "live",    "mini",     "menu",
                                                "acct",    "empty",  "board",   "signin",  "memory",   "changes",
                                                "writing", "inspector", "memorypage", "signinwait"};
void apply_fixture(App& app, std::string_view name);

}  // namespace qelt::app
