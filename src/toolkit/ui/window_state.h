// The window's record, kept for the window's life: last frame's interaction state, hit list and
// rectangles, springs, scroll records, widget memory, queued input and the graphics context.
// Also the per-identifier Response views read and the AppHandler the application implements.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "toolkit/gfx/gfx.h"
#include "toolkit/id/id.h"
#include "toolkit/platform/window.h"
#include "toolkit/ui/input.h"
#include "toolkit/ui/memory.h"
#include "toolkit/ui/paint.h"
#include "toolkit/ui/scroll_state.h"
#include "toolkit/ui/spring.h"

namespace qelt::ui {

class Ui;

// The application object a window owns for its whole life.
class AppHandler {
 public:
  virtual ~AppHandler() = default;
  // Builds the whole view for this frame. Called once per frame.
  virtual void frame(Ui& ui) = 0;
  // The window was asked to close: true lets it be destroyed, false keeps it open.
  virtual bool close_requested() = 0;
};

// The interaction state of one identifier as of the start of this frame.
struct Response {
  gfx::Rect rect;                     // last frame's on-screen rectangle; zeros when none
  std::array<float, 2> press_pos{0, 0};
  bool hovered = false;               // hovered, and nothing else is pressed
  bool pressed = false;
  bool clicked = false;
  bool double_clicked = false;
  bool secondary_clicked = false;
  bool press_started = false;
  bool dragged = false;               // pressed and moved more than 4 DIPs from the press point
  bool drop_hover = false;
};

// The last click that may start a double-click.
struct LastClick {
  Id id = 0;
  double time = 0;
  std::array<float, 2> pos{0, 0};
};

// Counters of the once-a-second drawing trace.
struct FrameTrace {
  std::vector<float> delays;             // repaint delays requested, seconds
  std::optional<double> second_start;    // clock time the trace second began
  std::optional<std::source_location> last_request;
  std::uint64_t frames = 0;
  std::uint64_t wanted = 0;
  std::uint64_t input = 0;
};

// Double-click limits and the drag threshold.
inline constexpr double kDoubleClickSeconds = 0.45;
inline constexpr float kDoubleClickDistance = 6;
inline constexpr float kDragThreshold = 4;

// A node's size after last frame's layout (Ui::keep_size).
struct KeptSize {
  float w = 0, h = 0;
  float intrinsic_w = 0;
};

struct WindowState {
  // Creates the record at the clock's now; the trace is on when QELT_UI_TRACE is set (to any
  // value). `clock` must outlive the record.
  explicit WindowState(const platform::Clock& clock = platform::steady_clock());
  WindowState(const platform::Clock& clock, bool trace);

  WindowState(const WindowState&) = delete;
  WindowState& operator=(const WindowState&) = delete;

  // The Response of `id` from this frame's state.
  Response response(Id id) const;

  // The topmost hit entry containing the point, of any kind; or none.
  std::optional<HitEntry> hit_test(float x, float y) const;

  // Pointer resolution: the topmost entry containing the point that is not a caption; none when
  // that entry is a blocker (or scroll region), else its identifier.
  std::optional<Id> resolve(float x, float y) const;

  // The widget-memory record of `id` as a T (see ui/memory.h).
  template <typename T>
  T& widget_memory(Id id) {
    return memory.get<T>(id);
  }

  // Queues an input event and asks for a frame.
  void push_event(InputEvent event);

  std::optional<Id> focus;
  std::optional<Id> hover;
  std::optional<Id> press;
  std::optional<Id> drop_hover;
  std::optional<Id> clicked;
  std::optional<Id> double_clicked;
  std::optional<Id> secondary_clicked;
  std::optional<Id> press_started;
  std::optional<LastClick> last_click;
  std::vector<HitEntry> hits;                      // last frame's hit list
  std::unordered_map<Id, gfx::Rect> rects;         // last frame's rectangles of explicit ids
  std::unordered_map<Id, Spring> springs;
  std::unordered_map<Id, ScrollState> scrolls;
  WidgetMemory memory;
  std::array<float, 2> press_pos{0, 0};
  std::array<float, 2> pointer{0, 0};              // copied from live_pointer at frame start
  std::uint64_t frame = 0;
  double time = 0;                                 // seconds from start to this frame's start
  std::vector<InputEvent> queue;                   // input since the last frame
  std::optional<FileDragHover> file_drag;
  std::array<float, 2> live_pointer{0, 0};
  bool inside = false;
  bool primary_down = false;
  bool ctrl = false, shift = false, alt = false;
  bool focused = false;
  std::vector<ShellRequest> requests;              // handed over by finished frames
  std::unique_ptr<gfx::Gfx> gfx;                   // absent until the first frame and after a failure
  std::optional<FrameTrace> trace;
  double start = 0;                                // clock time the record was created
  double last_frame = 0;                           // clock time of the previous frame's start
  std::unique_ptr<AppHandler> app;
  platform::Window* window = nullptr;              // the window this record belongs to
  std::array<float, 2> min_size{0, 0};
  std::optional<std::uint16_t> pending_surrogate;
  bool needs_frame = false;
  bool leave_tracking = false;
  bool dragging_out = false;
  // A menu of the window's own shown over the view (the file menu): drawn after the application
  // in every frame while it answers true.
  std::function<bool(Ui&)> shell_overlay;
  Cursor cursor = Cursor::Arrow;                   // the shape last set on the window

  std::vector<Node> spare_nodes;                   // node storage kept between frames
  std::unordered_map<Id, KeptSize> kept_sizes;     // last frame's sizes asked for by keep_size
  const platform::Clock* clock;                    // never null
  std::function<void(std::string_view)> trace_sink;  // where trace lines go (standard error)
};

}  // namespace qelt::ui
