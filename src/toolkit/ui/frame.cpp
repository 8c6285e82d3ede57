/*
 * Runs one frame of a window, with all lasting state kept in the WindowState. Pointer input queued
 * since the last frame is resolved against the hit list the previous frame's paint stored. The
 * resolved state is copied into a fresh Ui, which the application and the shell overlay fill, and
 * which is then laid out and painted. The new hits and rects are stored for the next frame's input
 * and for accessibility. A thread-local flag turns a nested call into a request for another frame,
 * and every graphics failure drops the context so the next frame rebuilds it.
 */
#include "toolkit/ui/frame.h"

#include "toolkit/platform/drop.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include <fmt/format.h>

#include "os/fault.h"
#include "toolkit/text/text.h"
#include "toolkit/ui/layout.h"
#include "toolkit/ui/paint.h"
#include "toolkit/ui/ui.h"

namespace qelt::ui {

std::uint32_t repaint_timer_ms(float delay_seconds) {
  // Example: 0.0015 s is 1.5 ms, which falls below the floor and gives 10. A delay of 0.25 s gives
  // 250. The cast truncates, so 16.7 ms gives 16.
  const double ms = static_cast<double>(delay_seconds) * 1000.0;
  if (!(ms >= 10.0)) return 10;  // also NaN
  // Very large delays and +infinity saturate here instead of overflowing the cast.
  if (ms >= static_cast<double>(std::numeric_limits<std::uint32_t>::max())) {
    return std::numeric_limits<std::uint32_t>::max();
  }
  return static_cast<std::uint32_t>(ms);
}

float clamp_dt(double raw_seconds) {
  // Bad inputs are zeroed before std::clamp, which is not meant for NaN; zero then rises to the
  // floor. Example: a 0.2 s stall gives 0.05, and 0.001 s gives about 0.00417.
  if (!std::isfinite(raw_seconds) || raw_seconds < 0) raw_seconds = 0;
  return static_cast<float>(std::clamp(raw_seconds, 1.0 / 240.0, 0.05));
}

namespace {

// Per-thread, so a nested message dispatch on the same thread is caught without affecting other
// windows' threads.
thread_local bool frame_running = false;

// Clears the per-thread frame flag however the frame ends.
struct FrameFlag {
  // RAII: the destructor clears the flag on every early return through drop_graphics and on
  // exceptions.
  FrameFlag() { frame_running = true; }
  ~FrameFlag() { frame_running = false; }
};

// Step F: the graphics context failed. It is dropped and the next frame builds a new one.
void drop_graphics(WindowState& s) {
  s.gfx.reset();
  s.needs_frame = true;
}

// Turns the queued pointer events into press, click, double-click and secondary-click state.
void resolve_input(WindowState& s) {
  // Tracks whether this batch held any left release, for the outside-release check after the loop.
  bool left_released = false;
  for (const InputEvent& e : s.queue) {
    if (const auto* down = std::get_if<event::PointerDown>(&e)) {
      if (down->button != kButtonLeft) continue;
      const std::array<float, 2> p = down->pos;
      // The press target comes from the hit list of the previous frame.
      s.press = s.press_started = s.resolve(p[0], p[1]);
      s.press_pos = p;
      // A press anywhere but the focused node, including on nothing (an empty press never equals
      // focus), drops focus.
      if (s.focus && s.press != s.focus) s.focus.reset();
    } else if (const auto* up = std::get_if<event::PointerUp>(&e)) {
      const std::array<float, 2> p = up->pos;
      if (up->button == kButtonRight) {
        // Secondary clicks are not paired with a press: any right release reports the node under
        // it.
        s.secondary_clicked = s.resolve(p[0], p[1]);
        continue;
      }
      if (up->button != kButtonLeft) continue;
      left_released = true;
      const std::optional<Id> target = s.resolve(p[0], p[1]);
      // A click needs the release to land on the same node the press started on.
      if (s.press && target == s.press) {
        s.clicked = target;
        // A second click counts as a pair only when it hits the same node within the time and
        // distance limits of the remembered click.
        const bool pair = s.last_click && s.last_click->id == *target &&
                          (s.time - s.last_click->time) < kDoubleClickSeconds &&
                          std::hypot(p[0] - s.last_click->pos[0], p[1] - s.last_click->pos[1]) < kDoubleClickDistance;
        if (pair) {
          s.double_clicked = target;
          // Forgetting the first click makes a third quick click start a new pair instead of a
          // second double-click.
          s.last_click.reset();
        } else {
          s.last_click = LastClick{*target, s.time, p};
        }
      }
      // Every left release ends the press, whether it clicked or not.
      s.press.reset();
    }
  }
  // The button came up outside the window: no release arrived, the press is dropped.
  if (!s.primary_down && !left_released) s.press.reset();
}

// The drop target under files dragged in from outside.
std::optional<Id> resolve_drop(const WindowState& s) {
  if (!s.file_drag) return std::nullopt;
  const auto [x, y] = s.file_drag->position;
  // Looked up in the hit list that the previous frame's paint stored.
  return platform::drop_zone(s.hits, x, y, false, false).target;
}

std::string location_text(const std::optional<std::source_location>& where) {
  if (!where) return "None";
  return fmt::format("Some(\"{}\":{})", where->file_name(), where->line());
}

// Counts the frame and writes one summary line per second of drawing.
void trace_frame(WindowState& s, const Ui& ui, bool had_input, double now) {
  FrameTrace& t = *s.trace;
  // The first traced frame opens the one-second window.
  if (!t.second_start) t.second_start = now;
  ++t.frames;
  if (ui.wants_frame) ++t.wanted;
  if (had_input) ++t.input;
  if (ui.repaint_after) t.delays.push_back(*ui.repaint_after);
  if (ui.request_location) t.last_request = ui.request_location;
  if (now - *t.second_start < 1.0) return;
  std::string delays = "[";
  // Only the first three timer delays are listed, though the count covers all of them.
  for (std::size_t i = 0; i < t.delays.size() && i < 3; ++i) {
    if (i) delays += ", ";
    delays += fmt::format("{}", t.delays[i]);
  }
  delays += "]";
  s.trace_sink(fmt::format("[qelt-ui] {} frames ({} wanted, {} input, {} timers {}) last request: {}\n", t.frames,
                           t.wanted, t.input, t.delays.size(), delays, location_text(t.last_request)));
  // Resetting all counters and restarting at now makes each summary cover about one second.
  t = FrameTrace{};
  t.second_start = now;
}

// The pointer shape over the topmost hit entry under the pointer.
void update_cursor(WindowState& s) {
  Cursor shape = Cursor::Arrow;
  if (s.inside) {
    // A hit without its own cursor, or a pointer outside the window, shows the arrow.
    if (auto hit = s.hit_test(s.live_pointer[0], s.live_pointer[1])) shape = hit->cursor == Cursor::None ? Cursor::Arrow : hit->cursor;
  }
  if (shape != s.cursor) {
    s.cursor = shape;
    // The platform cursor is set only when the shape changes.
    s.window->set_cursor(shape);
  }
}

}  // namespace

void run_frame(WindowState& s) {
  // A nested call only asks the loop for another frame.
  if (frame_running) {
    s.needs_frame = true;
    return;
  }
  if (!s.window) QELT_FAULT("run_frame without a window");
  FrameFlag flag;
  // Cleared early; each failure path sets it again through drop_graphics.
  s.needs_frame = false;

  platform::Window& window = *s.window;
  const float dpi = window.dpi();
  auto [pw, ph] = window.client_size();
  // Zero client sizes are raised to 1 so the context and the viewport never get zero extents.
  pw = std::max<std::uint32_t>(pw, 1);
  ph = std::max<std::uint32_t>(ph, 1);

  if (!s.gfx) {
    auto made = window.create_gfx(pw, ph, dpi);
    // Both a failed creation and an empty result drop the context.
    if (!made || !*made) return drop_graphics(s);
    s.gfx = std::move(*made);
  }
  if (!s.gfx->resize(pw, ph, dpi)) return drop_graphics(s);

  const double now = s.clock->now();
  const double raw = now - s.last_frame;
  s.last_frame = now;
  s.time = now - s.start;
  // The raw gap may be huge, as on a first frame or after a stall; only the clamped dt reaches the
  // Ui.
  const float dt = clamp_dt(raw);

  s.focused = window.is_foreground();
  s.frame += 1;
  s.pointer = s.live_pointer;
  // One-frame results are cleared here; resolve_input sets them again from this frame's events.
  s.clicked.reset();
  s.double_clicked.reset();
  s.secondary_clicked.reset();
  s.press_started.reset();
  // Hover is taken at the pointer position before this frame's events are applied.
  s.hover = s.inside ? s.resolve(s.pointer[0], s.pointer[1]) : std::nullopt;
  resolve_input(s);
  s.drop_hover = resolve_drop(s);

  // Example: at 144 dpi the scale is 1.5, so a 1500 x 900 px client gives a 1000 x 600 DIP
  // viewport.
  const float scale = dpi / 96.0f;
  Ui ui(s, s.gfx.get(), {static_cast<float>(pw) / scale, static_cast<float>(ph) / scale});
  ui.events = s.queue;
  ui.file_drag = s.file_drag;
  ui.pointer = s.live_pointer;
  ui.time = s.time;
  ui.dt = dt;
  ui.ctrl = s.ctrl;
  ui.shift = s.shift;
  ui.alt = s.alt;
  ui.primary_down = s.primary_down;
  ui.maximized = window.is_zoomed();
  ui.focused = s.focused;
  gfx::Gfx* context = s.gfx.get();
  // Captures the context pointer held at this moment.
  ui.image_cached = [context](std::uint64_t key) { return context->image_cached(key); };

  // Input that arrives while the application builds (a nested message dispatch) stays queued
  // for the next frame; only what this frame saw is consumed.
  const std::size_t consumed = s.queue.size();
  const bool had_input = consumed > 0;

  if (s.app) s.app->frame(ui);
  // An overlay that returns false is removed for the following frames.
  if (s.shell_overlay && !s.shell_overlay(ui)) s.shell_overlay = nullptr;

  layout::layout_frame(ui, s.gfx->text(), s.scrolls);
  // Rebuilt from scratch, so a key not kept this frame loses its size.
  s.kept_sizes.clear();
  for (const auto& [index, key] : ui.kept) {
    const Node& n = ui.nodes[index];
    s.kept_sizes[key] = KeptSize{n.w, n.h, n.intrinsic_w};
  }
  // The min guards against the queue having shrunk during the build.
  s.queue.erase(s.queue.begin(), s.queue.begin() + static_cast<std::ptrdiff_t>(std::min(consumed, s.queue.size())));

  for (const gfx::ImageUpload& u : ui.uploads) (void)s.gfx->upload_image(u.key, u.width, u.height, u.pixels);

  if (!s.gfx->begin_frame()) return drop_graphics(s);
  PaintOutput out = paint::paint_frame(ui, *s.gfx);
  // Hits and rects are replaced before end_frame, so they stand even when presenting fails.
  s.hits = std::move(out.hits);
  s.rects = std::move(out.rects);
  if (!s.gfx->end_frame()) return drop_graphics(s);

  // Springs untouched for kSpringForgetFrames frames are forgotten.
  std::erase_if(s.springs, [&](const auto& entry) { return s.frame - entry.second.last_frame >= kSpringForgetFrames; });

  window.publish_a11y(platform::A11yFrame{ui.a11y, ui.announcements, s.rects, dpi});

  if (s.trace) trace_frame(s, ui, had_input, now);

  // Requests are moved to the window's list, which the message loop carries out after the frame.
  for (ShellRequest& r : ui.requests) s.requests.push_back(std::move(r));

  // Input always earns one more frame, so changes it caused are drawn.
  if (ui.wants_frame || had_input) s.needs_frame = true;
  if (ui.repaint_after) window.set_repaint_timer(repaint_timer_ms(*ui.repaint_after));

  // Runs last so the cursor reflects the hit list just painted.
  update_cursor(s);
}

}  // namespace qelt::ui
