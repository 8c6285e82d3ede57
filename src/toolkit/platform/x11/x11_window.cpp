/*
 * Runs one toolkit window on an X display through Xlib. create opens the display, makes a window
 * with no system frame, and sets its hints, input method and cursors; the X11Window it returns
 * forwards every call into Impl, which holds all per-window state. pump calls Impl::drain
 * repeatedly. drain reads the shared eventfd wake counter, takes a pending close request,
 * accessibility clicks, the drag-out deadline and the repaint timer, then passes each queued X
 * event to handle. Those routines write events, pointer position, modifier flags and needs_frame
 * into the borrowed WindowState. Clipboard reads and drop-data fetches block in wait_for, which
 * removes only the matching reply and leaves every other event queued for the next drain.
 */
#include "toolkit/platform/x11/x11_window.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <clocale>
#include <cmath>
#include <cstring>
#include <limits>
#include <set>
#include <vector>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include "base/text.h"
#include "os/env.h"
#include "toolkit/a11y/provider.h"
#include "toolkit/a11y/snapshot.h"
#include "toolkit/gfx/cairo/cairo_gfx.h"
#include "toolkit/gfx/cairo/x11_target.h"
#include "toolkit/platform/drag_card.h"
#include "toolkit/platform/drop.h"
#include "toolkit/platform/frame_zone.h"
#include "toolkit/platform/headless/headless_window.h"
#include "toolkit/platform/text_input.h"
#include "toolkit/platform/x11/keysyms.h"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/cursorfont.h>
#include <X11/extensions/Xrandr.h>
#include <X11/extensions/shape.h>
#include <X11/keysym.h>
#undef Status  // Xlib's macro would rename the graphics context's Status

namespace qelt::ui::platform::x11 {

namespace {

// Every deadline, timer and double-click time in this file is compared against this one clock, in
// seconds as a double.
double steady_now() { return steady_clock().now(); }

// Two caption presses at most 0.45 s and less than 6 DIPs apart toggle maximize instead of
// starting a move.
constexpr double kCaptionDoubleClick = 0.45;  // seconds between two caption presses
constexpr float kCaptionDoubleDistance = 6;    // DIPs
// Measured as the Manhattan distance in physical pixels on root coordinates. For example, 3 right
// and 1 down sums to 4, so the window manager move starts.
constexpr int kCaptionDragPixels = 4;          // motion before a caption press moves the window
// One deadline shared by the UTF8_STRING and STRING attempts in clipboard_text. It is also the
// wait for each piece of an incremental transfer.
constexpr double kClipboardWait = 1.0;         // seconds an owner has to answer
// 16u << 20 is 16,777,216 bytes. Larger clipboard or drop data is refused, or its read stops.
constexpr std::size_t kClipboardMax = 16u << 20;
// The scroll amount queued for one wheel button press; its sign gives the direction.
constexpr float kWheelStep = 102;

// _NET_WM_MOVERESIZE directions.
constexpr long kMoveResizeMove = 8;
// Maps the eight border zones to _NET_WM_MOVERESIZE sizing codes, running clockwise from top-left
// (0) to left (7). Any other zone, including the caption, gets 8, which is a move.
long moveresize_direction(Zone z) {
  switch (z) {
    case Zone::TopLeft: return 0;
    case Zone::Top: return 1;
    case Zone::TopRight: return 2;
    case Zone::Right: return 3;
    case Zone::BottomRight: return 4;
    case Zone::Bottom: return 5;
    case Zone::BottomLeft: return 6;
    case Zone::Left: return 7;
    default: return kMoveResizeMove;
  }
}

// The wake counter and the close request, shared with other threads. The descriptor is closed
// when the last holder lets go, so a wake after the window is gone writes into nothing.
struct Signal final : WindowSignal {
  // An eventfd created in create; while it is still -1, wake writes nothing.
  int fd = -1;
  // Written by any thread through request_close and cleared by drain's exchange, so each request
  // is acted on once.
  std::atomic<bool> close_asked{false};
  ~Signal() override {
    if (fd >= 0) ::close(fd);
  }
  // Adds 1 to the counter. drain reads the whole count in one read, so many wakes between drains
  // collapse into one pass. A failed write, such as on a full non-blocking counter, is ignored.
  void wake() override {
    if (fd < 0) return;
    std::uint64_t one = 1;
    ssize_t r = ::write(fd, &one, sizeof one);
    (void)r;
  }
  // The flag is set before the wake, so the drain that the wake triggers already sees it.
  void request_close() override {
    close_asked = true;
    wake();
  }
};

// Server atom handles for window manager, EWMH and clipboard names, filled once per connection by
// intern_atoms.
struct Atoms {
  Atom wm_protocols, wm_delete, net_wm_ping, motif_hints, net_wm_name, utf8_string, net_wm_pid, net_wm_icon,
      net_wm_state, max_vert, max_horz, skip_taskbar, state_below, wm_type, wm_type_utility, wm_state,
      moveresize, resource_manager, clipboard, targets, incr, clip_property, net_active_window;
};

// Interns every name in one request. only_if_exists is False, so every name gets an atom. names
// and fields are parallel arrays: out[i] lands in *fields[i], so both must keep the same order and
// length.
Atoms intern_atoms(Display* d) {
  const char* names[] = {"WM_PROTOCOLS", "WM_DELETE_WINDOW", "_NET_WM_PING", "_MOTIF_WM_HINTS", "_NET_WM_NAME",
                         "UTF8_STRING", "_NET_WM_PID", "_NET_WM_ICON", "_NET_WM_STATE",
                         "_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_MAXIMIZED_HORZ",
                         "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_BELOW", "_NET_WM_WINDOW_TYPE",
                         "_NET_WM_WINDOW_TYPE_UTILITY", "WM_STATE", "_NET_WM_MOVERESIZE", "RESOURCE_MANAGER",
                         "CLIPBOARD", "TARGETS", "INCR", "QELT_CLIPBOARD", "_NET_ACTIVE_WINDOW"};
  // n counts names only; fields is sized by hand and must list exactly as many pointers.
  constexpr int n = sizeof names / sizeof names[0];
  Atom out[n];
  XInternAtoms(d, const_cast<char**>(names), n, False, out);
  Atoms a;
  Atom* fields[] = {&a.wm_protocols, &a.wm_delete, &a.net_wm_ping, &a.motif_hints, &a.net_wm_name, &a.utf8_string,
                    &a.net_wm_pid, &a.net_wm_icon, &a.net_wm_state, &a.max_vert, &a.max_horz, &a.skip_taskbar,
                    &a.state_below, &a.wm_type, &a.wm_type_utility, &a.wm_state, &a.moveresize,
                    &a.resource_manager, &a.clipboard, &a.targets, &a.incr, &a.clip_property,
                    &a.net_active_window};
  for (int i = 0; i < n; ++i) *fields[i] = out[i];
  return a;
}

// The drag-and-drop protocol's names.
struct DndAtoms {
  // Atoms of the XDND protocol plus text/uri-list and this program's own property for receiving
  // drop data.
  Atom aware, enter, position, status, leave, drop, finished, selection, type_list, action_copy, action_move,
      action_link, uri_list, proxy, property;
};

// Same parallel-array rule as intern_atoms: the order of names must match the order of fields.
DndAtoms intern_dnd_atoms(Display* d) {
  const char* names[] = {"XdndAware", "XdndEnter", "XdndPosition", "XdndStatus", "XdndLeave",
                         "XdndDrop", "XdndFinished", "XdndSelection", "XdndTypeList", "XdndActionCopy",
                         "XdndActionMove", "XdndActionLink", "text/uri-list", "XdndProxy", "QELT_DND"};
  constexpr int n = sizeof names / sizeof names[0];
  Atom out[n];
  XInternAtoms(d, const_cast<char**>(names), n, False, out);
  DndAtoms a;
  Atom* fields[] = {&a.aware, &a.enter, &a.position, &a.status, &a.leave, &a.drop, &a.finished, &a.selection,
                    &a.type_list, &a.action_copy, &a.action_move, &a.action_link, &a.uri_list, &a.proxy, &a.property};
  for (int i = 0; i < n; ++i) *fields[i] = out[i];
  return a;
}

// Advertised in XdndAware and offered to targets in XdndEnter, capped by the target's own version.
constexpr long kDndVersion = 5;
// Peers below this version are ignored as sources and skipped as targets.
constexpr long kDndOldestSource = 3;
constexpr double kDropDataWait = 2.0;  // seconds a drag source has to hand over its list
constexpr double kDropFinishWait = 5.0;  // seconds a drop target has to say it is done
// drain ends the drag once this passes, and pump wakes in time for it.
constexpr double kDragOutLimit = 300.0;  // seconds a drag out may last at all

// Returns 0, so Xlib's default handler, which would end the program, is not called. It is
// installed only around sends to windows named by other clients.
int ignore_x_error(Display*, XErrorEvent*) { return 0; }

// A window property read whole (up to `max_bytes`); empty when absent.
struct Property {
  Atom type = None;
  int format = 0;
  std::vector<unsigned char> bytes;
  // The number of items of `format` bits. bytes holds them as Xlib delivers them.
  unsigned long items = 0;
};

// Reads in requests of up to 1 << 20 32-bit units and appends each piece. A failed request
// discards everything read so far and returns an empty Property. With `remove` the property is
// deleted after reading, which is also how an incremental sender is told to send its next piece.
Property read_property(Display* d, ::Window w, Atom name, bool remove, std::size_t max_bytes = 1u << 24) {
  Property p;
  long offset = 0;
  for (;;) {
    Atom type = None;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, w, name, offset, 1 << 20, False, AnyPropertyType, &type, &format, &n, &after,
                           &data) != Success) {
      return Property{};
    }
    p.type = type;
    p.format = format;
    if (data) {
      // Xlib hands format-32 data back as an array of long, so on a 64-bit build 3 items take 24
      // bytes here, not 12.
      const std::size_t unit = format == 32 ? sizeof(long) : static_cast<std::size_t>(format / 8);
      p.bytes.insert(p.bytes.end(), data, data + n * unit);
      p.items += n;
      XFree(data);
    }
    // The size test comes after appending, so a result may pass max_bytes by up to one request's
    // worth.
    if (after == 0 || type == None || p.bytes.size() > max_bytes) break;
    // The offset counts 32-bit units on the wire whatever the format. For example, 4,194,304 items
    // of format 8 advance it by 1,048,576.
    offset += static_cast<long>(n * (format / 8) / 4);
  }
  if (remove) XDeleteProperty(d, w, name);
  return p;
}

// Gives one long per item. Only format-32 data is copied, and an absent property gives an empty
// vector.
std::vector<long> longs(const Property& p) {
  std::vector<long> out(p.items);
  if (p.format == 32 && p.items != 0) std::memcpy(out.data(), p.bytes.data(), p.items * sizeof(long));
  return out;
}

// Xft.dpi from the resource database on the root window; 96 without one.
float read_dpi(Display* d, Atom resource_manager) {
  // The root window's RESOURCE_MANAGER text, scanned one line at a time.
  Property p = read_property(d, DefaultRootWindow(d), resource_manager, false);
  std::string db(p.bytes.begin(), p.bytes.end());
  std::size_t at = 0;
  while (at < db.size()) {
    std::size_t end = db.find('\n', at);
    if (end == std::string::npos) end = db.size();
    std::string_view line(db.data() + at, end - at);
    // The line must start exactly with "Xft.dpi:" (8 characters). strtod skips the spaces or tab
    // after it, so "Xft.dpi:\t144" gives 144.
    if (line.starts_with("Xft.dpi:")) {
      std::string value(line.substr(8));
      char* stop = nullptr;
      double v = std::strtod(value.c_str(), &stop);
      // Unparsable values and values outside 24–960 are skipped and later lines are still tried.
      // For example, "Xft.dpi: 1200" alone leads to 96.
      if (stop != value.c_str() && std::isfinite(v) && v >= 24 && v <= 960) return static_cast<float>(v);
    }
    // Steps past the newline. On the last line end equals the size, so the loop ends.
    at = end + 1;
  }
  return 96;
}

}  // namespace

// All per-window state. X11Window forwards into it, and it writes input and flags into `state`,
// which it only borrows.
struct X11Window::Impl {
  WindowState& state;
  // Opened in create and closed only by X11Window's destructor.
  Display* d = nullptr;
  ::Window win = 0;
  ::Window root = 0;
  // The default screen's number; show_card also uses it to build the compositor selection name.
  int screen = 0;
  Atoms atoms{};
  // Null when no input method opened; lookup_text then falls back to XLookupString and Latin-1.
  XIM im = nullptr;
  XIC ic = nullptr;
  // Shared so other threads, and the click inbox's callback, can still wake safely after this
  // window is gone.
  std::shared_ptr<Signal> signal = std::make_shared<Signal>();
  // Set by destroy() or by a DestroyNotify for this window. Most entry points then return early.
  bool destroyed = false;
  // Set by the I/O error exit handler or a poll hangup. After it, pump returns false and the
  // destructor skips freeing X resources other than closing the display.
  bool broken = false;
  // Follows Xft.dpi and is updated live when RESOURCE_MANAGER changes. scale() divides it by 96.
  float dpi = 96;
  // Client size in physical pixels, never below 1.
  std::uint32_t width = 1, height = 1;
  bool focused = false;
  bool zoomed = false;
  bool minimized = false;
  // The steady-clock time when the repaint timer fires; drain clears it and asks for a frame.
  std::optional<double> timer_due;
  // Server time of the latest input event, used as the timestamp for clipboard ownership and
  // conversion requests.
  Time last_time = CurrentTime;
  // Keycodes currently down. With detectable auto-repeat a second press of a held code is a
  // repeat. The set is cleared on focus loss so a key released elsewhere is not taken for one.
  std::set<unsigned> held_keys;
  // Found by find_num_lock_mask from the modifier mapping.
  unsigned num_lock_mask = 0;  // the modifier bit Num Lock sets, 0 when no key gives it
  // pump counts each poll sleep here.
  LoopStats stats;

  // Pointer shapes: the frame's choice and the resize arrows over the borders.
  Cursor cursor = Cursor::Arrow;
  // The resize zone whose arrow is showing; while set it overrides `cursor`.
  std::optional<Zone> border_shown;
  ::Cursor shapes[4] = {0, 0, 0, 0};
  ::Cursor border_shapes[10] = {};

  // The caption: a press waiting to become a move, and the last press for double-clicks.
  struct CaptionPress {
    // Root coordinates of the caption press, used both for the drag threshold and as the move's
    // starting point.
    int root_x = 0, root_y = 0;
  };
  // Set by a caption press and cleared by release, by the move starting, or by a double-click.
  std::optional<CaptionPress> caption_press;
  // Kept across presses so the next caption press can be tested for a double-click.
  std::optional<std::pair<double, std::array<float, 2>>> last_caption_press;  // time, DIPs
  bool client_press = false;  // a left press was queued; its release is queued too

  // The clipboard we own, and the incremental transfers to other programs under way.
  std::optional<std::string> owned;
  // One incremental transfer to a requestor: its own copy of the data and how many bytes have been
  // written so far.
  struct Outgoing {
    ::Window requestor;
    Atom property;
    std::string data;
    std::size_t offset = 0;
  };
  // Incremental transfers in progress, matched to PropertyNotify deletions by requestor and
  // property.
  std::vector<Outgoing> outgoing;

  // Accessibility: what was last handed to the provider, and the clicks its clients asked for.
  bool a11y_on = false;
  // True while the provider holds an entry for this window, so it can be removed on destroy.
  bool a11y_published = false;
  // The current title, kept so publish_a11y can tell when it changed.
  std::string title;
  std::string a11y_title;
  // Root x, y and pixel width, height as last published; click points are placed relative to the
  // first two.
  std::array<std::int32_t, 4> a11y_extents{};
  // The last published snapshot. take_clicks looks elements up in it, so clicks land where the
  // client last saw them.
  a11y::A11ySnapshot a11y_last;
  // Created only when a11y_on; its callback wakes this window's loop.
  std::shared_ptr<a11y::ClickInbox> inbox;

  // Files dragged in from another program (or from this window) while they hover.
  DndAtoms dnd{};
  struct DragIn {
    ::Window source = 0;
    // Whether the source offered text/uri-list; without it no paths are fetched and a drop
    // delivers nothing.
    bool has_uris = false;
    // Fetched at enter for the hover display; the drop fetches them again.
    std::vector<std::string> paths;
  };
  // Set from XdndEnter until leave, drop or the end of an own drag. Messages from any other source
  // are refused.
  std::optional<DragIn> drag_in;
  std::vector<std::string> drag_out_paths;  // what this window's own drag carries
  // This window's own drag of files out, while it runs.
  struct DragOut {
    // The text/uri-list form of the paths, built once and served on each request for it.
    std::string uris;
    ::Window target = 0;      // the window that declared itself a drop target
    ::Window deliver = 0;     // where its messages go (its proxy, or itself)
    // The last XdndStatus from the current target accepted the drop. A release drops only when
    // this is true.
    bool accepted = false;
    // After XdndDrop is sent, motion is ignored and only XdndFinished or the deadline ends the
    // drag.
    bool dropped = false;
    // kDragOutLimit from the start; after a drop it is replaced by kDropFinishWait.
    double deadline = 0;
    // The last root pointer position, updated by motion.
    int root_x = 0, root_y = 0;
    ::Window card = 0;        // the card following the pointer; 0 when it could not be made
    // Needed because the card uses a 32-bit visual different from the root's; freed in
    // end_drag_out.
    Colormap card_colormap = 0;
  };
  // Present from a successful pointer grab in start_drag_out until end_drag_out.
  std::optional<DragOut> drag_out;
  // Passed to paths_from_uri_list together with the dropped URIs.
  std::string host_name;

  Impl(WindowState& s) : state(s) {}

  // For example, dpi 144 gives 1.5.
  float scale() const { return dpi / 96.0f; }
  // Physical pixels to DIPs: x = 300 at scale 1.5 gives 200.
  std::array<float, 2> dips(int x, int y) const { return {x / scale(), y / scale()}; }

  // The X state mask holds the modifiers as they were before this event, so key_press and
  // key_release correct the flags for the modifier key itself. Mod1 is taken as Alt.
  void update_modifiers(unsigned st) {
    state.ctrl = st & ControlMask;
    state.shift = st & ShiftMask;
    state.alt = st & Mod1Mask;
  }
  // Packs the three flags into the toolkit's Modifiers for key events.
  Modifiers mods() const {
    return Modifiers{static_cast<std::uint8_t>(state.ctrl), static_cast<std::uint8_t>(state.shift),
                     static_cast<std::uint8_t>(state.alt)};
  }

  // Sends a 32-bit client message about the window `about` to `to`.
  void send_message(::Window to, ::Window about, long mask, Atom type, std::array<long, 5> l) {
    // Zeroed first, so unused fields carry no stale bytes.
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = about;
    ev.xclient.message_type = type;
    ev.xclient.format = 32;
    // Copies the five 32-bit data words; callers fill unused ones with 0.
    for (int i = 0; i < 5; ++i) ev.xclient.data.l[i] = l[static_cast<std::size_t>(i)];
    // No propagation. The mask decides who receives it when sent to the root: NoEventMask delivers
    // only to the client that made `to`.
    XSendEvent(d, to, False, mask, &ev);
    // Flushed at once, because callers may block or ungrab before returning to the loop.
    XFlush(d);
  }

  // Sends to a window named by another client, which may not exist (any more): the error that
  // would end the program is caught and dropped.
  void send_to_unchecked_window(::Window to, Atom type, std::array<long, 5> l) {
    // 0 means no window was named, so nothing is sent.
    if (to == 0) return;
    // The first sync sends earlier errors to the normal handler. The second collects any error
    // from this send while errors are being ignored.
    XSync(d, False);
    XErrorHandler old = XSetErrorHandler(ignore_x_error);
    send_message(to, to, NoEventMask, type, l);
    XSync(d, False);
    // Restored so errors on this window's own resources reach the usual handler again.
    XSetErrorHandler(old);
  }

  // EWMH requests go to the root with both substructure masks so the window manager receives them;
  // the message names this window.
  void send_root_message(Atom type, long l0, long l1, long l2, long l3, long l4) {
    send_message(root, win, SubstructureRedirectMask | SubstructureNotifyMask, type, {l0, l1, l2, l3, l4});
  }

  // Reads the current hints first, so position flags set in create survive. Then it sets the
  // minimum size in pixels.
  void set_min_size() {
    XSizeHints* hints = XAllocSizeHints();
    if (!hints) return;
    long supplied = 0;
    XGetWMNormalHints(d, win, hints, &supplied);
    auto px = [&](float dip) {
      // DIPs to pixels: a 320-DIP minimum at dpi 144 gives 480.
      const double v = static_cast<double>(dip) * dpi / 96.0;
      // Zero, negative and NaN give 0, and the max(1, …) below lifts that to 1.
      if (!(v > 0)) return 0;
      // Values at or above INT_MAX are clamped rather than converted.
      return v >= std::numeric_limits<int>::max() ? std::numeric_limits<int>::max() : static_cast<int>(v);
    };
    hints->flags |= PMinSize;
    hints->min_width = std::max(1, px(state.min_size[0]));
    hints->min_height = std::max(1, px(state.min_size[1]));
    XSetWMNormalHints(d, win, hints);
    XFree(hints);
  }

  // The title is kept for accessibility as well as written to both name properties.
  void set_title(const std::string& title) {
    this->title = title;
    XChangeProperty(d, win, atoms.net_wm_name, atoms.utf8_string, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(title.data()), static_cast<int>(title.size()));
    // WM_NAME too, as UTF8_STRING: Xlib's text conversions follow the locale and drop what
    // it cannot hold.
    XChangeProperty(d, win, XA_WM_NAME, atoms.utf8_string, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(title.data()), static_cast<int>(title.size()));
    // Flushed because a title change may come from apply_window_command outside a pump.
    XFlush(d);
  }

  // Zoomed requires both maximized atoms in _NET_WM_STATE; one alone does not count. Minimized
  // reads WM_STATE's first value, so an absent property leaves it false.
  void refresh_state() {
    Property st = read_property(d, win, atoms.net_wm_state, false);
    bool vert = false, horz = false;
    for (long a : longs(st)) {
      vert |= static_cast<Atom>(a) == atoms.max_vert;
      horz |= static_cast<Atom>(a) == atoms.max_horz;
    }
    zoomed = vert && horz;
    Property ws = read_property(d, win, atoms.wm_state, false);
    auto v = longs(ws);
    minimized = !v.empty() && v[0] == IconicState;
  }

  // A border arrow wins over the frame's choice; otherwise the choice indexes the four frame
  // shapes made in create.
  void apply_cursor() {
    ::Cursor c = border_shown ? border_shapes[static_cast<int>(*border_shown)]
                              : shapes[std::min<int>(static_cast<int>(cursor), 3)];
    // Cursor values past 3 fall back to the arrow. For example, value 5 would be clamped to index
    // 3 above and is replaced by shapes[0] here.
    if (static_cast<std::uint8_t>(cursor) > 3 && !border_shown) c = shapes[0];
    XDefineCursor(d, win, c);
    XFlush(d);
  }

  // Zones that are not borders count as no arrow. The cursor is redefined only on a change, so
  // moving within one zone sends nothing.
  void show_border_cursor(std::optional<Zone> z) {
    if (z && !is_border(*z)) z.reset();
    if (z == border_shown) return;
    border_shown = z;
    apply_cursor();
  }

  // The application can refuse: a false close_requested keeps the window. With no app set, it is
  // destroyed directly.
  void close() {
    if (destroyed) return;
    if (state.app && !state.app->close_requested()) return;
    destroy();
  }

  // Runs once. It removes the accessibility entry. On a broken connection it makes no X calls;
  // otherwise the input context is destroyed before the window it names.
  void destroy() {
    if (destroyed) return;
    destroyed = true;
    if (a11y_published) a11y::remove_window(win);
    a11y_published = false;
    if (!broken) {
      if (ic) XDestroyIC(ic);
      ic = nullptr;
      XDestroyWindow(d, win);
      XFlush(d);
    }
  }

  // _NET_WM_STATE action 0 removes and 1 adds both maximize atoms together; the fourth word marks
  // the request as coming from an application.
  void toggle_maximize() {
    send_root_message(atoms.net_wm_state, zoomed ? 0 : 1, static_cast<long>(atoms.max_vert),
                      static_cast<long>(atoms.max_horz), 1, 0);
  }

  // The press's implicit pointer grab is released first so the window manager can grab the pointer
  // for the move or resize. The release will go to the window manager, so primary_down is cleared
  // here.
  void start_move_resize(long direction, int root_x, int root_y, Time t) {
    XUngrabPointer(d, t);
    send_root_message(atoms.moveresize, root_x, root_y, direction, Button1, 1);
    state.primary_down = false;
  }

  // --- accessibility ---

  void publish_a11y(const A11yFrame& frame) {
    // Nothing is published for off-screen or popup windows, or once the window is gone.
    if (!a11y_on || destroyed || broken) return;
    int ox = 0, oy = 0;
    ::Window child = 0;
    // The window's origin in root coordinates; the snapshot and extents are placed with it.
    XTranslateCoordinates(d, win, root, 0, 0, &ox, &oy, &child);
    a11y::A11ySnapshot snap = a11y::build_snapshot(frame.nodes, frame.rects, ox, oy, frame.dpi, win);
    const std::array<std::int32_t, 4> extents{ox, oy, static_cast<std::int32_t>(width), static_cast<std::int32_t>(height)};
    const bool changed = !a11y_published || snap != a11y_last;
    // When the tree, position, size and title are unchanged and there is nothing to announce, no
    // update is sent.
    if (!changed && extents == a11y_extents && title == a11y_title && frame.announcements.empty()) return;
    a11y::FrameUpdate u;
    u.window = win;
    u.title = title;
    u.extents = extents;
    // Compared against the previous snapshot, so it must be computed before a11y_last is replaced
    // below.
    u.focus_new = a11y::focus_is_new(a11y_last, snap);
    u.announcements = frame.announcements;
    u.inbox = inbox;
    // The tree is sent only when it changed; otherwise only extents, title and announcements
    // travel.
    if (changed) u.snapshot = snap;
    a11y_last = std::move(snap);
    a11y_extents = extents;
    a11y_title = title;
    a11y_published = true;
    a11y::publish(std::move(u));
  }

  // Clicks a client asked for: the pointer moves to the element's centre and a press and a
  // release are queued there, so the click acts on whatever lies there now.
  void take_clicks() {
    // No inbox when accessibility is off.
    if (!inbox) return;
    for (Id id : inbox->take()) {
      // Ids no longer in the last snapshot are dropped.
      auto at = a11y::find_entry(a11y_last, id);
      if (!at) continue;
      const auto p = a11y::click_point(a11y_last.entries[*at], a11y_extents[0], a11y_extents[1]);
      // Converted to DIPs the same way as real pointer coordinates.
      const auto pos = dips(p[0], p[1]);
      state.live_pointer = pos;
      state.inside = true;
      // Queued straight as a client press and release, bypassing the frame zones, caption handling
      // and client_press.
      state.push_event(event::PointerDown{pos, kButtonLeft});
      state.push_event(event::PointerUp{pos, kButtonLeft});
    }
  }

  // --- files dragged in ---

  void send_to(::Window to, Atom type, long l0, long l1, long l2, long l3, long l4) {
    send_message(to, to, NoEventMask, type, {l0, l1, l2, l3, l4});
  }

  // The dragged paths as the source lists them; from this window's own drag, what it carries.
  std::vector<std::string> fetch_drag_paths(::Window source, Time t) {
    // From this window's own drag, the paths are taken directly. Asking our own selection would
    // need this thread to answer a SelectionRequest that wait_for leaves queued, so the wait would
    // only run out.
    if (source == win) return drag_out_paths;
    // Deleted first so data left from an earlier transfer is not read as the answer.
    XDeleteProperty(d, win, dnd.property);
    XConvertSelection(d, dnd.selection, dnd.uri_list, dnd.property, win, t);
    XFlush(d);
    XEvent ev;
    // Waits up to kDropDataWait; a source that does not answer gives no paths.
    if (!wait_for(ev, steady_now() + kDropDataWait, [&](const XEvent& e) {
          return e.type == SelectionNotify && e.xselection.requestor == win && e.xselection.selection == dnd.selection;
        }))
      return {};
    // A property of None means the source refused the conversion.
    if (ev.xselection.property == None) return {};
    Property p = read_property(d, win, dnd.property, true, kClipboardMax);
    XFlush(d);
    // Only 8-bit data delivered whole is taken; an incremental transfer gives no paths.
    if (p.format != 8 || p.type == atoms.incr) return {};
    return paths_from_uri_list(std::string_view(reinterpret_cast<const char*>(p.bytes.data()), p.bytes.size()),
                               host_name);
  }

  // Asks the server for the live pointer mask at each call, because during a drag from another
  // program this window receives no key events.
  std::pair<bool, bool> ctrl_shift() {
    ::Window r = 0, c = 0;
    int rx = 0, ry = 0, x = 0, y = 0;
    unsigned mask = 0;
    XQueryPointer(d, win, &r, &c, &rx, &ry, &x, &y, &mask);
    return {(mask & ControlMask) != 0, (mask & ShiftMask) != 0};
  }

  // When several effect bits are set, copy wins over move, and move over link.
  Atom action_for(std::uint8_t effect) const {
    if (effect & kDropCopy) return dnd.action_copy;
    if (effect & kDropMove) return dnd.action_move;
    if (effect & kDropLink) return dnd.action_link;
    return None;
  }

  DropZone zone_at(const std::vector<std::string>& paths, std::array<float, 2> p) {
    // With no paths or no hit regions there is no target and no effect.
    if (paths.empty() || state.hits.empty()) return DropZone{};
    const auto [ctrl, shift] = ctrl_shift();
    return drop_zone(state.hits, p[0], p[1], ctrl, shift);
  }

  // l[0] is the source window and the top byte of l[1] its version. Bit 0 of l[1] says the types
  // are in XdndTypeList; otherwise up to three are in l[2]–l[4].
  void dnd_enter(const XClientMessageEvent& m) {
    const ::Window source = static_cast<::Window>(m.data.l[0]);
    const long version = (m.data.l[1] >> 24) & 0xff;
    // Too-old sources are ignored here; their later positions and drops are answered as refused
    // because drag_in was never set.
    if (version < kDndOldestSource) return;
    std::vector<Atom> types;
    if (m.data.l[1] & 1) {
      // The source's type list is read up to 64 KiB.
      for (long a : longs(read_property(d, source, dnd.type_list, false, 1 << 16))) types.push_back(static_cast<Atom>(a));
    } else {
      for (int i = 2; i < 5; ++i)
        if (m.data.l[i] != 0) types.push_back(static_cast<Atom>(m.data.l[i]));
    }
    DragIn in;
    in.source = source;
    in.has_uris = std::find(types.begin(), types.end(), dnd.uri_list) != types.end();
    // Fetched now with CurrentTime so the hover can show what is coming; the drop fetches again
    // with the drop's time.
    if (in.has_uris) in.paths = fetch_drag_paths(source, CurrentTime);
    // A drag from this window itself is marked through dragging_out.
    state.file_drag = FileDragHover{in.paths, state.live_pointer, static_cast<std::uint8_t>(state.dragging_out), 0};
    drag_in = std::move(in);
    state.needs_frame = true;
  }

  void dnd_position(const XClientMessageEvent& m) {
    const ::Window source = static_cast<::Window>(m.data.l[0]);
    if (!drag_in || drag_in->source != source) {
      // A source that never entered (or one whose version was refused) learns it is refused.
      send_to_unchecked_window(source, dnd.status, {static_cast<long>(win), 0, 0, 0, static_cast<long>(None)});
      return;
    }
    // The root position is packed into l[2], x in the high 16 bits. For example, 0x00C80064 gives
    // x 200, y 100.
    const int rx = static_cast<int>((m.data.l[2] >> 16) & 0xffff), ry = static_cast<int>(m.data.l[2] & 0xffff);
    int cx = 0, cy = 0;
    ::Window child = 0;
    // Root to window pixels, then DIPs, for the hit test.
    XTranslateCoordinates(d, root, win, rx, ry, &cx, &cy, &child);
    const auto p = dips(cx, cy);
    const DropZone z = zone_at(drag_in->paths, p);
    // Hover state is rebuilt if the frame code cleared it between messages.
    if (!state.file_drag)
      state.file_drag = FileDragHover{drag_in->paths, p, static_cast<std::uint8_t>(state.dragging_out), 0};
    state.file_drag->position = p;
    state.file_drag->effect = z.effect;
    state.live_pointer = p;
    state.inside = true;
    state.needs_frame = true;
    // Bit 1: send a position for every move (no rectangle to stay quiet in).
    send_to(source, dnd.status, static_cast<long>(win), (z.effect != kDropNone ? 1 : 0) | 2, 0, 0,
            static_cast<long>(action_for(z.effect)));
  }

  void dnd_leave(const XClientMessageEvent& m) {
    // A leave from any source but the current one is ignored.
    if (!drag_in || drag_in->source != static_cast<::Window>(m.data.l[0])) return;
    drag_in.reset();
    state.file_drag.reset();
    state.inside = false;
    state.needs_frame = true;
  }

  void dnd_drop(const XClientMessageEvent& m) {
    const ::Window source = static_cast<::Window>(m.data.l[0]);
    if (!drag_in || drag_in->source != source) {
      // Refused: the source must not wait for an answer, nor delete what it thinks was taken.
      send_to_unchecked_window(source, dnd.finished, {static_cast<long>(win), 0, 0, 0, 0});
      return;
    }
    // The drop itself carries no position, so the last XdndPosition is used, else the live
    // pointer.
    const std::array<float, 2> p = state.file_drag ? state.file_drag->position : state.live_pointer;
    std::vector<std::string> paths;
    // Fetched with the drop's own timestamp from l[2].
    if (drag_in->has_uris) paths = fetch_drag_paths(source, static_cast<Time>(m.data.l[2]));
    const DropZone z = zone_at(paths, p);
    drag_in.reset();
    state.file_drag.reset();
    // FilesDropped is queued only when a target accepts with some effect.
    if (z.target && z.effect != kDropNone)
      state.push_event(event::FilesDropped{std::move(paths), *z.target, static_cast<std::uint8_t>(state.dragging_out),
                                           z.effect});
    // Only a copy is reported as done: the source must never delete what it thinks we moved.
    const bool accepted = z.effect == kDropCopy;
    send_to(source, dnd.finished, static_cast<long>(win), accepted ? 1 : 0, accepted ? static_cast<long>(dnd.action_copy) : 0,
            0, 0);
    state.needs_frame = true;
  }

  // --- files dragged out ---

  void start_drag_out(const std::vector<std::string>& paths) {
    // Ignored with no paths, during another drag out, or once the window is gone.
    if (paths.empty() || drag_out || destroyed || broken) return;
    constexpr unsigned mask = ButtonPressMask | ButtonReleaseMask | PointerMotionMask;
    // The window manager may still hold the pointer for a moment after the press.
    bool grabbed = false;
    // Up to 50 tries 10 ms apart, about half a second, sleeping the thread meanwhile.
    for (int i = 0; i < 50 && !grabbed; ++i) {
      grabbed = XGrabPointer(d, win, False, mask, GrabModeAsync, GrabModeAsync, None, shapes[0], CurrentTime) ==
                GrabSuccess;
      if (!grabbed) ::usleep(10'000);
    }
    // Without the pointer grab no drag starts; the caller gets no indication.
    if (!grabbed) return;
    // The keyboard grab lets key_press see Escape; its result is not checked.
    XGrabKeyboard(d, win, False, GrabModeAsync, GrabModeAsync, CurrentTime);
    // Owning XdndSelection lets targets request the uri-list through serve_drag_selection.
    XSetSelectionOwner(d, dnd.selection, win, CurrentTime);
    DragOut out;
    out.uris = uri_list(paths);
    out.deadline = steady_now() + kDragOutLimit;
    drag_out = std::move(out);
    drag_out_paths = paths;
    state.dragging_out = true;
    ::Window r = 0, c = 0;
    int rx = 0, ry = 0, wx = 0, wy = 0;
    unsigned mask_state = 0;
    // The pointer's current root position places the card before any motion arrives.
    XQueryPointer(d, win, &r, &c, &rx, &ry, &wx, &wy, &mask_state);
    drag_out->root_x = rx, drag_out->root_y = ry;
    show_card(paths, rx, ry);
    XFlush(d);
  }

  // The card following the pointer: a window of its own that never takes the pointer, see-through
  // around the card (by its alpha under a compositor, else by its shape).
  void show_card(const std::vector<std::string>& paths, int x, int y) {
    // If no image can be rendered, the drag goes on without a card.
    auto image = render_card(paths, dpi);
    if (!image) return;
    XVisualInfo vi{};
    // The card needs a 32-bit TrueColor visual for its alpha; without one there is no card.
    if (!XMatchVisualInfo(d, screen, 32, TrueColor, &vi)) return;
    DragOut& out = *drag_out;
    // A window whose visual differs from its parent's needs its own colormap.
    out.card_colormap = XCreateColormap(d, root, vi.visual, AllocNone);
    XSetWindowAttributes a{};
    // Override-redirect keeps the window manager from framing or placing the card.
    a.override_redirect = True;
    a.colormap = out.card_colormap;
    a.border_pixel = 0;
    a.background_pixel = 0;
    a.event_mask = ExposureMask;
    // The card sits so the pointer lands at kCardPointerX, kCardPointerY within it, scaled to
    // pixels.
    const int px = static_cast<int>(kCardPointerX * scale()), py = static_cast<int>(kCardPointerY * scale());
    out.card = XCreateWindow(d, root, x - px, y - py, image->width, image->height, 0, 32, InputOutput, vi.visual,
                             CWOverrideRedirect | CWColormap | CWBorderPixel | CWBackPixel | CWEventMask, &a);
    if (!out.card) return;
    // The pointer passes through it, so targets under it are found.
    XShapeCombineRectangles(d, out.card, ShapeInput, 0, 0, nullptr, 0, ShapeSet, Unsorted);
    const std::string cm = "_NET_WM_CM_S" + std::to_string(screen);
    // Whether a compositor owns _NET_WM_CM_S<screen> decides how transparency is done.
    if (XGetSelectionOwner(d, XInternAtom(d, cm.c_str(), False)) == None) {
      // No compositor: cut the window to the pixels the card covers.
      const std::uint32_t w = image->width, h = image->height, row = (w + 7) / 8;
      std::vector<char> bits(static_cast<std::size_t>(row) * h, 0);
      for (std::uint32_t yy = 0; yy < h; ++yy)
        for (std::uint32_t xx = 0; xx < w; ++xx)
          if (image->pixels[(static_cast<std::size_t>(yy) * w + xx) * 4 + 3] > 8)
            bits[static_cast<std::size_t>(yy) * row + xx / 8] |= static_cast<char>(1 << (xx % 8));
      Pixmap mask = XCreateBitmapFromData(d, out.card, bits.data(), w, h);
      XShapeCombineMask(d, out.card, ShapeBounding, 0, 0, mask, ShapeSet);
      XFreePixmap(d, mask);
    }
    // Mapped before drawing; the Expose this causes redraws from the kept pixels as well.
    XMapRaised(d, out.card);
    // The XImage wraps the rendered pixels in place with 4 bytes per pixel.
    XImage* xi = XCreateImage(d, vi.visual, 32, ZPixmap, 0, reinterpret_cast<char*>(image->pixels.data()),
                              image->width, image->height, 32, static_cast<int>(image->width * 4));
    if (xi) {
      GC gc = XCreateGC(d, out.card, 0, nullptr);
      XPutImage(d, out.card, gc, xi, 0, 0, 0, 0, image->width, image->height);
      XFreeGC(d, gc);
      xi->data = nullptr;  // the pixels belong to the vector
      XDestroyImage(xi);
    }
    // Kept because the card's window holds no copy and every Expose must draw again.
    card_pixels_kept = std::move(image->pixels);
    card_size = {image->width, image->height};
    XFlush(d);
  }

  // The card's pixels, drawn again when the server asks (its window keeps no copy).
  std::vector<std::uint8_t> card_pixels_kept;
  // The card's width and height in pixels, matching card_pixels_kept.
  std::array<std::uint32_t, 2> card_size{};

  // Wraps the kept pixels in a new XImage each time, using the card's own visual from its
  // attributes.
  void redraw_card() {
    if (!drag_out || !drag_out->card || card_pixels_kept.empty()) return;
    XWindowAttributes wa{};
    if (!XGetWindowAttributes(d, drag_out->card, &wa)) return;
    XImage* xi = XCreateImage(d, wa.visual, 32, ZPixmap, 0, reinterpret_cast<char*>(card_pixels_kept.data()),
                              card_size[0], card_size[1], 32, static_cast<int>(card_size[0] * 4));
    if (!xi) return;
    GC gc = XCreateGC(d, drag_out->card, 0, nullptr);
    XPutImage(d, drag_out->card, gc, xi, 0, 0, 0, 0, card_size[0], card_size[1]);
    XFreeGC(d, gc);
    xi->data = nullptr;
    XDestroyImage(xi);
  }

  // Uses the same pointer offset as show_card, so the card keeps its place under the pointer.
  void move_card(int x, int y) {
    if (!drag_out || !drag_out->card) return;
    XMoveWindow(d, drag_out->card, x - static_cast<int>(kCardPointerX * scale()),
                y - static_cast<int>(kCardPointerY * scale()));
  }

  // The XDND version a window speaks as a drop target; 0 when it is none.
  long aware_version(::Window w) {
    // The first value of XdndAware; a missing property gives 0, which the callers treat as no
    // target.
    auto v = longs(read_property(d, w, dnd.aware, false, 64));
    return v.empty() ? 0 : v[0];
  }

  // The drop target under a root point, passing over this window's own windows that are not
  // targets; with where its messages go (its proxy when it names a valid one).
  std::pair<::Window, ::Window> find_target(int x, int y) {
    ::Window top = 0;
    ::Window r = 0, parent = 0, *kids = nullptr;
    // Children of the root come bottom to top, so the loop walks from the last to find the topmost
    // viewable window under the point.
    unsigned n = 0;
    if (XQueryTree(d, root, &r, &parent, &kids, &n)) {
      for (unsigned i = n; i-- > 0 && !top;) {
        // The card is skipped even though it lies under the pointer.
        if (drag_out && kids[i] == drag_out->card) continue;
        XWindowAttributes a{};
        if (!XGetWindowAttributes(d, kids[i], &a) || a.map_state != IsViewable) continue;
        // A window's outer box includes its border on both sides.
        if (x >= a.x && y >= a.y && x < a.x + a.width + 2 * a.border_width && y < a.y + a.height + 2 * a.border_width)
          top = kids[i];
      }
      if (kids) XFree(kids);
    }
    // From that top-level window, descends through the child under the point until some window
    // declares XdndAware at version 3 or above. Reaching a window with no child there means no
    // target.
    for (::Window w = top; w != 0;) {
      if (aware_version(w) >= kDndOldestSource) {
        ::Window deliver = w;
        auto proxy = longs(read_property(d, w, dnd.proxy, false, 64));
        if (!proxy.empty()) {
          const ::Window p = static_cast<::Window>(proxy[0]);
          auto back = longs(read_property(d, p, dnd.proxy, false, 64));
          // A proxy is used only when its own XdndProxy names itself; otherwise messages go to the
          // target directly.
          if (!back.empty() && static_cast<::Window>(back[0]) == p) deliver = p;
        }
        return {w, deliver};
      }
      int cx = 0, cy = 0;
      ::Window child = 0;
      if (!XTranslateCoordinates(d, root, w, x, y, &cx, &cy, &child)) break;
      w = child;
    }
    return {0, 0};
  }

  void drag_send(Atom type, long l1, long l2, long l3, long l4) {
    // Nothing is sent while there is no target.
    if (!drag_out || !drag_out->deliver) return;
    // l[0] always carries this window as the source, and the message names the target even when it
    // is delivered to a proxy.
    send_message(drag_out->deliver, drag_out->target, NoEventMask, type, {static_cast<long>(win), l1, l2, l3, l4});
  }


  void drag_motion(int x, int y, Time t) {
    // After the drop, motion no longer changes anything.
    if (!drag_out || drag_out->dropped) return;
    drag_out->root_x = x, drag_out->root_y = y;
    move_card(x, y);
    const auto [target, deliver] = find_target(x, y);
    // Crossing to a new target: the old one gets a leave, the new one an enter, and acceptance
    // starts over.
    if (target != drag_out->target) {
      if (drag_out->target) drag_send(dnd.leave, 0, 0, 0, 0);
      drag_out->target = target;
      drag_out->deliver = deliver;
      drag_out->accepted = false;
      if (target) {
        const long version = std::min(kDndVersion, aware_version(target));
        // The version goes in the top byte; bit 0 is clear because the only type, text/uri-list,
        // fits in l[2].
        drag_send(dnd.enter, version << 24, static_cast<long>(dnd.uri_list), 0, 0);
      }
    }
    // Only a copy is ever offered.
    if (target) drag_send(dnd.position, 0, (static_cast<long>(x) << 16) | (y & 0xffff), static_cast<long>(t),
                          static_cast<long>(dnd.action_copy));
  }

  void drag_release(Time t) {
    if (!drag_out || drag_out->dropped) return;
    // Drops only on a target whose last status accepted; otherwise the drag simply ends.
    if (drag_out->target && drag_out->accepted) {
      drag_send(dnd.drop, 0, static_cast<long>(t), 0, 0);
      drag_out->dropped = true;
      // The wait is now kDropFinishWait for XdndFinished, after which drain ends the drag.
      drag_out->deadline = steady_now() + kDropFinishWait;
      return;
    }
    end_drag_out();
  }

  void end_drag_out() {
    if (!drag_out) return;
    // A target still hovered but never dropped on is told the drag left.
    if (drag_out->target && !drag_out->dropped) drag_send(dnd.leave, 0, 0, 0, 0);
    if (drag_out->card) XDestroyWindow(d, drag_out->card);
    if (drag_out->card_colormap) XFreeColormap(d, drag_out->card_colormap);
    card_pixels_kept.clear();
    drag_out.reset();
    drag_out_paths.clear();
    XUngrabPointer(d, CurrentTime);
    XUngrabKeyboard(d, CurrentTime);
    // Ownership is released only if still held, so a selection taken by another client is left
    // alone.
    if (XGetSelectionOwner(d, dnd.selection) == win) XSetSelectionOwner(d, dnd.selection, None, CurrentTime);
    XFlush(d);
    // The release happened inside the drag: the pointer state starts afresh.
    state.dragging_out = false;
    state.file_drag.reset();
    drag_in.reset();
    state.primary_down = false;
    state.press.reset();
    client_press = false;
    state.needs_frame = true;
  }

  void drag_status(const XClientMessageEvent& m) {
    // Status from any window but the current target is ignored.
    if (!drag_out || static_cast<::Window>(m.data.l[0]) != drag_out->target) return;
    drag_out->accepted = (m.data.l[1] & 1) != 0;
  }

  void drag_finished(const XClientMessageEvent& m) {
    // Any finish from the current target ends the drag, whatever it reports.
    if (!drag_out || static_cast<::Window>(m.data.l[0]) != drag_out->target) return;
    end_drag_out();
  }

  // The answer to a selection request, saying no until a property is set on it.
  static XSelectionEvent refusal(const XSelectionRequestEvent& req) {
    // The property stays None unless a handler below fills one, so unknown targets are refused.
    XSelectionEvent reply{};
    reply.type = SelectionNotify;
    reply.requestor = req.requestor;
    reply.selection = req.selection;
    reply.target = req.target;
    reply.time = req.time;
    reply.property = None;
    return reply;
  }

  bool serve_drag_selection(XSelectionRequestEvent& req) {
    // Handles only XdndSelection; false lets handle pass other requests to the clipboard code.
    if (req.selection != dnd.selection) return false;
    XSelectionEvent reply = refusal(req);
    // A requestor that names no property gets the data in a property named after the target.
    const Atom property = req.property == None ? req.target : req.property;
    // Answers only while a drag out runs; at other times every request is refused.
    if (drag_out && req.target == atoms.targets) {
      Atom list[] = {atoms.targets, dnd.uri_list};
      XChangeProperty(d, req.requestor, property, XA_ATOM, 32, PropModeReplace, reinterpret_cast<unsigned char*>(list), 2);
      reply.property = property;
    } else if (drag_out && req.target == dnd.uri_list) {
      XChangeProperty(d, req.requestor, property, dnd.uri_list, 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(drag_out->uris.data()), static_cast<int>(drag_out->uris.size()));
      reply.property = property;
    }
    XSendEvent(d, req.requestor, False, 0, reinterpret_cast<XEvent*>(&reply));
    XFlush(d);
    return true;
  }

  bool dnd_message(const XClientMessageEvent& m) {
    // False for types that are not drag-and-drop, so handle goes on to WM_PROTOCOLS.
    if (m.message_type == dnd.status) drag_status(m);
    else if (m.message_type == dnd.finished) drag_finished(m);
    else if (m.message_type == dnd.enter) dnd_enter(m);
    else if (m.message_type == dnd.position) dnd_position(m);
    else if (m.message_type == dnd.leave) dnd_leave(m);
    else if (m.message_type == dnd.drop) dnd_drop(m);
    else return false;
    return true;
  }

  // --- input ---

  // The key's own symbol; with Num Lock on, the keypad gives its digits and point.
  KeySym key_keysym(XKeyEvent& ev) const {
    // Index 0 is the key's first level, as key_from_keysym expects.
    const KeySym first = XLookupKeysym(&ev, 0);
    if (num_lock_mask != 0 && (ev.state & num_lock_mask) != 0) {
      const KeySym second = XLookupKeysym(&ev, 1);
      // With Num Lock on, only keypad digits, decimal and separator take their second level. For
      // example, the KP_End key gives KP_1, and other keys keep their first symbol.
      if ((second >= XK_KP_0 && second <= XK_KP_9) || second == XK_KP_Decimal || second == XK_KP_Separator)
        return second;
    }
    return first;
  }

  // Scans the eight modifier rows for the Num Lock keycode; the mask is that row's bit. For
  // example, a Num Lock key in row 4 gives 16. With no Num Lock key the mask stays 0.
  void find_num_lock_mask() {
    num_lock_mask = 0;
    const KeyCode code = XKeysymToKeycode(d, XK_Num_Lock);
    XModifierKeymap* map = XGetModifierMapping(d);
    if (!map) return;
    for (int m = 0; m < 8 && code != 0; ++m)
      for (int k = 0; k < map->max_keypermod; ++k)
        if (map->modifiermap[m * map->max_keypermod + k] == code) num_lock_mask = 1u << m;
    XFreeModifiermap(map);
  }

  void key_press(XKeyEvent& ev) {
    last_time = ev.time;
    const KeySym ks = key_keysym(ev);
    // While dragging out, key events carry no input: Escape ends the drag and everything else is
    // swallowed.
    if (drag_out) {
      if (ks == XK_Escape) end_drag_out();
      return;
    }
    // The mask still lacks the modifier being pressed now, so modifier keys set their own flag
    // below.
    update_modifiers(ev.state);
    if (is_modifier_keysym(ks)) {
      if (ks == XK_Shift_L || ks == XK_Shift_R) state.shift = true;
      else if (ks == XK_Control_L || ks == XK_Control_R) state.ctrl = true;
      else if (ks != XK_ISO_Level3_Shift) state.alt = true;
      state.needs_frame = true;
      // Modifier keys are tracked as held but queue no Key event.
      held_keys.insert(ev.keycode);
      return;
    }
    // Events with keycode 0 queue no Key event but can still produce text below.
    if (ev.keycode != 0) {
      // A failed insert means the key was already down, so this is an auto-repeat.
      const bool repeat = !held_keys.insert(ev.keycode).second;
      // Alt+F4 goes to close and Alt+Space is swallowed; neither queues a key or text.
      if (state.alt && ks == XK_F4) return close();
      if (state.alt && ks == XK_space) return;
      state.push_event(event::Key{key_from_keysym(static_cast<std::uint32_t>(ks)), mods(),
                                  static_cast<std::uint8_t>(repeat)});
    }
    // Text: none while Ctrl or Alt is held (AltGr is neither).
    std::string text = lookup_text(ev);
    // Ctrl or Alt held suppresses all text from this key.
    if (text.empty() || state.ctrl || state.alt) return;
    std::size_t i = 0;
    while (i < text.size()) {
      const char32_t c = qelt::text::next_code_point(text, i);
      // Control characters such as Tab or Escape reach the application only as Key events.
      if (!is_control_char(c)) state.push_event(event::Text{static_cast<std::uint32_t>(c)});
    }
  }

  std::string lookup_text(XKeyEvent& ev) {
    char buf[64];
    KeySym ks = 0;
    if (ic) {
      int status = 0;
      int n = Xutf8LookupString(ic, &ev, buf, sizeof buf, &ks, &status);
      // On overflow, n is the length needed, and the lookup is repeated into a string of that
      // size.
      if (status == XBufferOverflow) {
        std::string big(static_cast<std::size_t>(n), '\0');
        n = Xutf8LookupString(ic, &ev, big.data(), n, &ks, &status);
        return status == XLookupChars || status == XLookupBoth ? qelt::text::decode_lossy(big.substr(0, n)) : "";
      }
      // Statuses that give only a keysym, or nothing, yield no text.
      if (status != XLookupChars && status != XLookupBoth) return "";
      return qelt::text::decode_lossy(std::string_view(buf, static_cast<std::size_t>(std::max(n, 0))));
    }
    // Without an input context, the bytes are Latin-1 and each one is turned into a UTF-8 code
    // point.
    int n = XLookupString(&ev, buf, sizeof buf, &ks, nullptr);
    std::string out;
    for (int k = 0; k < n; ++k) qelt::text::append_utf8(out, static_cast<unsigned char>(buf[k]));  // Latin-1
    return out;
  }

  void key_release(XKeyEvent& ev) {
    // No Key event is queued for releases; only the held set and modifier flags change.
    last_time = ev.time;
    // With detectable auto-repeat a held key sends no release until it really comes up.
    held_keys.erase(ev.keycode);
    update_modifiers(ev.state);
    const KeySym ks = key_keysym(ev);
    // The state mask still shows the modifier being released, so its flag is cleared by keysym
    // here.
    if (ks == XK_Shift_L || ks == XK_Shift_R) state.shift = false;
    else if (ks == XK_Control_L || ks == XK_Control_R) state.ctrl = false;
    else if (ks == XK_Alt_L || ks == XK_Alt_R || ks == XK_Meta_L || ks == XK_Meta_R) state.alt = false;
    state.needs_frame = true;
  }

  // X numbers buttons 1 left, 2 middle, 3 right; 8 and 9 are the extra side buttons. Wheel buttons
  // 4–7 get none, so their releases are ignored.
  static std::optional<std::uint8_t> button_index(unsigned b) {
    switch (b) {
      case Button1: return kButtonLeft;
      case Button3: return kButtonRight;
      case Button2: return kButtonMiddle;
      case 8: return kButtonExtra1;
      case 9: return kButtonExtra2;
      default: return std::nullopt;
    }
  }

  void button_press(XButtonEvent& ev) {
    last_time = ev.time;
    update_modifiers(ev.state);
    switch (ev.button) {
      // Each wheel notch is a press of button 4 (up), 5 (down), 6 (left) or 7 (right); each queues
      // one Scroll.
      case Button4: return state.push_event(event::Scroll{0, -kWheelStep});
      case Button5: return state.push_event(event::Scroll{0, kWheelStep});
      case 6: return state.push_event(event::Scroll{-kWheelStep, 0});
      case 7: return state.push_event(event::Scroll{kWheelStep, 0});
      default: break;
    }
    auto b = button_index(ev.button);
    if (!b) return;
    const auto p = dips(ev.x, ev.y);
    if (*b == kButtonLeft) {
      // Only the left button is tested against the frame: borders resize and the caption moves or
      // maximizes.
      const Zone z = frame_zone(static_cast<float>(ev.x), static_cast<float>(ev.y), width, height, dpi, zoomed, state);
      // A border press hands the pointer to the window manager's resize and queues nothing.
      if (is_border(z)) return start_move_resize(moveresize_direction(z), ev.x_root, ev.y_root, ev.time);
      if (z == Zone::Caption) {
        const double now = steady_now();
        // For example, a press at t=10.00 at (100,10) then one at 10.30 at (103,12): 0.30 s is
        // under 0.45, and about 3.6 DIPs is under 6, so the window toggles maximize.
        if (last_caption_press && now - last_caption_press->first < kCaptionDoubleClick &&
            std::hypot(p[0] - last_caption_press->second[0], p[1] - last_caption_press->second[1]) <
                kCaptionDoubleDistance) {
          last_caption_press.reset();
          caption_press.reset();
          toggle_maximize();
          return;
        }
        last_caption_press = {now, p};
        // A caption press queues no PointerDown; motion past the threshold turns it into a move.
        caption_press = CaptionPress{ev.x_root, ev.y_root};
        return;
      }
      state.primary_down = true;
      // Marks that a PointerDown was queued, so the matching release is queued too.
      client_press = true;
    }
    state.push_event(event::PointerDown{p, *b});
  }

  void button_release(XButtonEvent& ev) {
    last_time = ev.time;
    // During a drag out only the left release acts, dropping or ending the drag.
    if (drag_out) {
      if (ev.button == Button1) drag_release(ev.time);
      return;
    }
    update_modifiers(ev.state);
    auto b = button_index(ev.button);
    if (!b) return;
    if (*b == kButtonLeft) {
      caption_press.reset();
      state.primary_down = false;
      // A left release with no queued press, such as after a caption press, is dropped, so the
      // application never sees an up without a down.
      if (!client_press) return;
      client_press = false;
    }
    state.push_event(event::PointerUp{dips(ev.x, ev.y), *b});
  }

  void motion(XMotionEvent& ev) {
    last_time = ev.time;
    // During a drag out, motion only moves the card and updates targets.
    if (drag_out) return drag_motion(ev.x_root, ev.y_root, ev.time);
    state.live_pointer = dips(ev.x, ev.y);
    state.inside = true;
    state.needs_frame = true;
    // A caption press with the left button still held becomes a move once it passes the threshold.
    if (caption_press && (ev.state & Button1Mask)) {
      if (std::abs(ev.x_root - caption_press->root_x) + std::abs(ev.y_root - caption_press->root_y) >=
          kCaptionDragPixels) {
        const auto press = *caption_press;
        caption_press.reset();
        last_caption_press.reset();
        start_move_resize(kMoveResizeMove, press.root_x, press.root_y, ev.time);
      }
      // While a caption press is pending, the border arrow is not updated.
      return;
    }
    // Border arrows change only while no button is held.
    if (!(ev.state & (Button1Mask | Button2Mask | Button3Mask)))
      show_border_cursor(frame_zone(static_cast<float>(ev.x), static_cast<float>(ev.y), width, height, dpi, zoomed,
                                    state));
  }

  // --- clipboard: serving what we own ---

  std::size_t max_chunk() const {
    // The extended size is 0 without BIG-REQUESTS. Sizes are in 4-byte units, so 65,535 units give
    // 262,140 bytes, less 1,024 of headroom, which is 261,116.
    long max = XExtendedMaxRequestSize(d);
    if (max == 0) max = XMaxRequestSize(d);
    return static_cast<std::size_t>(std::max(1024L, max * 4 - 1024));
  }

  // Serves only TARGETS and UTF8_STRING while owning CLIPBOARD; every other request gets the
  // refusal.
  void selection_request(XSelectionRequestEvent& req) {
    XSelectionEvent reply = refusal(req);
    const Atom property = req.property == None ? req.target : req.property;
    if (req.selection == atoms.clipboard && owned) {
      if (req.target == atoms.targets) {
        Atom list[] = {atoms.targets, atoms.utf8_string};
        XChangeProperty(d, req.requestor, property, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(list), 2);
        reply.property = property;
      } else if (req.target == atoms.utf8_string) {
        // Text larger than one request goes incrementally. The property gets type INCR with the
        // total size, the requestor's property changes are watched, and each deletion brings the
        // next piece.
        if (owned->size() > max_chunk()) {
          long size = static_cast<long>(owned->size());
          XSelectInput(d, req.requestor, PropertyChangeMask);
          XChangeProperty(d, req.requestor, property, atoms.incr, 32, PropModeReplace,
                          reinterpret_cast<unsigned char*>(&size), 1);
          // Keeps its own copy, so setting new clipboard text does not change a transfer already
          // under way.
          outgoing.push_back(Outgoing{req.requestor, property, *owned, 0});
        } else {
          XChangeProperty(d, req.requestor, property, atoms.utf8_string, 8, PropModeReplace,
                          reinterpret_cast<const unsigned char*>(owned->data()), static_cast<int>(owned->size()));
        }
        reply.property = property;
      }
    }
    XSendEvent(d, req.requestor, False, 0, reinterpret_cast<XEvent*>(&reply));
    XFlush(d);
  }

  // The requestor took the last piece of an incremental transfer: send the next (empty at the end).
  bool continue_outgoing(XPropertyEvent& ev) {
    // Only deletions matter: the requestor deletes a piece to ask for the next.
    if (ev.state != PropertyDelete) return false;
    for (auto it = outgoing.begin(); it != outgoing.end(); ++it) {
      if (it->requestor != ev.window || it->property != ev.atom) continue;
      // For example, 600,000 bytes at 261,116 per chunk go as 261,116, 261,116 and 77,768, then a
      // zero-length piece.
      const std::size_t n = std::min(max_chunk(), it->data.size() - it->offset);
      XChangeProperty(d, it->requestor, it->property, atoms.utf8_string, 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(it->data.data() + it->offset), static_cast<int>(n));
      it->offset += n;
      // The zero-length piece ends the transfer; the watch on the requestor is dropped along with
      // the entry.
      if (n == 0) {
        XSelectInput(d, it->requestor, NoEventMask);
        outgoing.erase(it);
      }
      XFlush(d);
      return true;
    }
    return false;
  }

  // --- clipboard: reading another program's ---

  // Waits for an event that `match` accepts, leaving every other event queued in order.
  template <typename Match>
  bool wait_for(XEvent& out, double deadline, Match match) {
    // Wraps the matcher so a pointer to it can pass through Xlib's XPointer argument.
    struct Ctx {
      Match* m;
    } ctx{&match};
    auto pred = [](Display*, XEvent* e, XPointer arg) -> Bool {
      return (*reinterpret_cast<Ctx*>(arg)->m)(*e) ? True : False;
    };
    for (;;) {
      // XCheckIfEvent removes only the first matching event; all others stay queued in order for
      // drain.
      if (XCheckIfEvent(d, &out, pred, reinterpret_cast<XPointer>(&ctx))) return true;
      const double left = deadline - steady_now();
      // A broken connection ends the wait at once.
      if (left <= 0 || broken) return false;
      // Sleeps until the connection has data or the time is up, rounding up to whole milliseconds.
      pollfd p{ConnectionNumber(d), POLLIN, 0};
      ::poll(&p, 1, static_cast<int>(std::ceil(left * 1000)));
    }
  }

  std::optional<std::string> convert(Atom target, double deadline) {
    // Deleted first so a value left from an earlier transfer is not taken for the answer.
    XDeleteProperty(d, win, atoms.clip_property);
    // Uses the latest input time as the request's timestamp.
    XConvertSelection(d, atoms.clipboard, target, atoms.clip_property, win, last_time);
    XFlush(d);
    XEvent ev;
    if (!wait_for(ev, deadline, [&](const XEvent& e) {
          return e.type == SelectionNotify && e.xselection.requestor == win &&
                 e.xselection.selection == atoms.clipboard;
        }))
      return std::nullopt;
    if (ev.xselection.property == None) return std::nullopt;
    Property p = read_property(d, win, atoms.clip_property, true, kClipboardMax);
    XFlush(d);
    // Reading the INCR property with remove already deleted it, which tells the owner to start
    // sending pieces.
    if (p.type == atoms.incr) return read_incremental(target);
    // Only 8-bit data within kClipboardMax is accepted.
    if (p.format != 8 || p.bytes.size() > kClipboardMax) return std::nullopt;
    return std::string(p.bytes.begin(), p.bytes.end());
  }

  // Each piece arrives as a new value of the property. Reading it with remove asks for the next
  // one, and an empty piece ends the transfer.
  std::optional<std::string> read_incremental(Atom) {
    std::string data;
    for (;;) {
      XEvent ev;
      // Each piece has its own kClipboardWait from now, so a long transfer may take longer than
      // one second in all.
      if (!wait_for(ev, steady_now() + kClipboardWait, [&](const XEvent& e) {
            return e.type == PropertyNotify && e.xproperty.window == win && e.xproperty.atom == atoms.clip_property &&
                   e.xproperty.state == PropertyNewValue;
          }))
        return std::nullopt;
      Property p = read_property(d, win, atoms.clip_property, true, kClipboardMax);
      XFlush(d);
      if (p.type == None) continue;  // a notice from before the transfer began
      if (p.bytes.empty()) return data;
      data.append(p.bytes.begin(), p.bytes.end());
      // The collected data passing kClipboardMax gives up the whole read.
      if (data.size() > kClipboardMax) return std::nullopt;
    }
  }

  // --- events ---

  void handle(XEvent& ev) {
    switch (ev.type) {
      case KeyPress: return key_press(ev.xkey);
      case KeyRelease: return key_release(ev.xkey);
      case ButtonPress: return button_press(ev.xbutton);
      case ButtonRelease: return button_release(ev.xbutton);
      case MotionNotify: return motion(ev.xmotion);
      case EnterNotify:
        // Entering updates the pointer at once, before any motion event.
        state.live_pointer = dips(ev.xcrossing.x, ev.xcrossing.y);
        state.inside = true;
        state.needs_frame = true;
        return;
      case LeaveNotify:
        // Crossings caused by grabs or ungrabs are ignored, so a grab does not look like leaving.
        if (ev.xcrossing.mode != NotifyNormal) return;
        state.inside = false;
        state.needs_frame = true;
        show_border_cursor(std::nullopt);
        return;
      case FocusIn:
      case FocusOut:
        // Pointer and inferior focus details are ignored; only real focus changes count.
        if (ev.xfocus.detail == NotifyPointer || ev.xfocus.detail == NotifyInferior) return;
        focused = ev.type == FocusIn;
        state.focused = focused;
        // A left press cannot be tracked across a focus change, so it is forgotten.
        state.primary_down = false;
        state.needs_frame = true;
        if (ic) focused ? XSetICFocus(ic) : XUnsetICFocus(ic);
        if (!focused) held_keys.clear();
        return;
      case Expose:
        if (drag_out && ev.xexpose.window == drag_out->card) {
          // count 0 marks the last Expose of a series, so each series causes one redraw.
          if (ev.xexpose.count == 0) redraw_card();
          return;
        }
        if (ev.xexpose.count == 0) state.needs_frame = true;
        return;
      case ConfigureNotify:
        // Configure events for other windows, such as the card, are ignored.
        if (ev.xconfigure.window != win) return;
        if (static_cast<std::uint32_t>(ev.xconfigure.width) != width ||
            static_cast<std::uint32_t>(ev.xconfigure.height) != height) {
          width = std::max(1, ev.xconfigure.width);
          height = std::max(1, ev.xconfigure.height);
          state.needs_frame = true;
        }
        return;
      case MapNotify:
      case UnmapNotify:
        // Map and unmap both reread the maximized and minimized state.
        refresh_state();
        state.needs_frame = true;
        return;
      case PropertyNotify:
        // A root property change matters only for RESOURCE_MANAGER, where a new Xft.dpi rescales
        // the minimum size and the frame.
        if (ev.xproperty.window == root) {
          if (ev.xproperty.atom == atoms.resource_manager) {
            const float now_dpi = read_dpi(d, atoms.resource_manager);
            if (now_dpi != dpi) {
              dpi = now_dpi;
              set_min_size();
              state.needs_frame = true;
            }
          }
          return;
        }
        if (ev.xproperty.window == win) {
          if (ev.xproperty.atom == atoms.net_wm_state || ev.xproperty.atom == atoms.wm_state) {
            const bool was_minimized = minimized, was_zoomed = zoomed;
            refresh_state();
            // A frame is requested only when minimized or zoomed actually changed.
            if (was_minimized != minimized || was_zoomed != zoomed) state.needs_frame = true;
          }
          return;
        }
        // Property changes on other windows can be an INCR requestor deleting a piece.
        continue_outgoing(ev.xproperty);
        return;
      case ClientMessage:
        if (dnd_message(ev.xclient)) return;
        if (ev.xclient.message_type == atoms.wm_protocols) {
          const Atom proto = static_cast<Atom>(ev.xclient.data.l[0]);
          if (proto == atoms.wm_delete) return close();
          // The ping is answered by sending it back to the root with the window field set to the
          // root.
          if (proto == atoms.net_wm_ping) {
            XEvent reply = ev;
            reply.xclient.window = root;
            XSendEvent(d, root, False, SubstructureNotifyMask | SubstructureRedirectMask, &reply);
            XFlush(d);
          }
        }
        return;
      case SelectionRequest:
        // Drag-and-drop selection requests are served first; the rest are clipboard requests.
        if (serve_drag_selection(ev.xselectionrequest)) return;
        return selection_request(ev.xselectionrequest);
      case SelectionClear:
        // Another client took CLIPBOARD, so its text is no longer ours to serve.
        if (ev.xselectionclear.selection == atoms.clipboard) owned.reset();
        return;
      case DestroyNotify:
        // The window vanished from the server, for instance destroyed by another client.
        if (ev.xdestroywindow.window == win) destroyed = true;
        return;
      default: return;
    }
  }

  // Handles the wake, a close request, the timer and every event waiting; true when anything was.
  bool drain() {
    bool handled = false;
    std::uint64_t count = 0;
    // The non-blocking read returns the whole count and resets it; with no wake it fails and
    // nothing happens.
    if (::read(signal->fd, &count, sizeof count) == sizeof count) {
      handled = true;
      state.needs_frame = true;
    }
    // exchange clears the flag in the same step it reads it, so each request closes once.
    if (signal->close_asked.exchange(false)) {
      handled = true;
      close();
      // A closed window stops the drain before it reads more events.
      if (destroyed) return true;
    }
    if (inbox) {
      const std::size_t before = state.queue.size();
      take_clicks();
      // The inbox counts as handled only when it queued a click.
      if (state.queue.size() != before) handled = true;
    }
    // Ends a drag that outlived its deadline, whether the whole drag limit or the wait for a
    // drop's finish.
    if (drag_out && steady_now() >= drag_out->deadline) {
      end_drag_out();
      handled = true;
    }
    if (timer_due && steady_now() >= *timer_due) {
      timer_due.reset();
      handled = true;
      state.needs_frame = true;
    }
    while (!broken && !destroyed && XPending(d)) {
      XEvent ev;
      XNextEvent(d, &ev);
      handled = true;
      // The input method sees each event first; events it consumes never reach handle.
      if (XFilterEvent(&ev, None)) continue;
      handle(ev);
    }
    return handled;
  }
};

// Order matters: the eventfd and display open before any window work, and a failure returns an
// error with no window made.
std::expected<std::unique_ptr<X11Window>, std::string> X11Window::create(WindowState& state,
                                                                          const WindowOptions& options) {
  auto name = os::get_env_nonempty("DISPLAY");
  if (!name) return std::unexpected(std::string("no display"));
  auto impl = std::make_unique<Impl>(state);
  Impl& w = *impl;
  w.signal->fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (w.signal->fd < 0) return std::unexpected(std::string("no event counter: ") + std::strerror(errno));
  w.d = XOpenDisplay(name->c_str());
  if (!w.d) return std::unexpected("cannot open display " + *name);
  Display* d = w.d;
  // An I/O error marks this window broken instead of ending the program.
  XSetIOErrorExitHandler(
      d, [](Display*, void* user) { static_cast<Impl*>(user)->broken = true; }, &w);
  w.screen = DefaultScreen(d);
  w.root = RootWindow(d, w.screen);
  w.atoms = intern_atoms(d);
  w.dnd = intern_dnd_atoms(d);
  char host[256] = {};
  // One byte short of the buffer, so the name always ends in a NUL.
  if (::gethostname(host, sizeof host - 1) == 0) w.host_name = host;
  w.dpi = read_dpi(d, w.atoms.resource_manager);
  w.width = std::max<std::uint32_t>(options.width, 1);
  w.height = std::max<std::uint32_t>(options.height, 1);

  XSetWindowAttributes attrs{};
  // No background: the server leaves exposed areas as they are instead of filling them before a
  // frame is drawn.
  attrs.background_pixmap = None;
  attrs.event_mask = KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask |
                     EnterWindowMask | LeaveWindowMask | FocusChangeMask | StructureNotifyMask | ExposureMask |
                     PropertyChangeMask;
  // Off-screen and popup windows bypass the window manager entirely.
  attrs.override_redirect = options.offscreen || options.popup ? True : False;
  w.win = XCreateWindow(d, w.root, options.x, options.y, w.width, w.height, 0, CopyFromParent, InputOutput,
                        CopyFromParent, CWBackPixmap | CWEventMask | CWOverrideRedirect, &attrs);
  if (!w.win) {
    XCloseDisplay(d);
    return std::unexpected(std::string("cannot create the window"));
  }
  // Watching the root is how RESOURCE_MANAGER changes, and so dpi changes, arrive.
  XSelectInput(d, w.root, PropertyChangeMask);

  // No system frame: the application draws its own.
  long motif[5] = {2, 0, 0, 0, 0};  // flags: decorations; decorations: none
  XChangeProperty(d, w.win, w.atoms.motif_hints, w.atoms.motif_hints, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(motif), 5);
  Atom protocols[] = {w.atoms.wm_delete, w.atoms.net_wm_ping};
  // Closing comes as WM_DELETE_WINDOW and liveness checks as _NET_WM_PING, both handled in handle.
  XSetWMProtocols(d, w.win, protocols, 2);
  long pid = ::getpid();
  XChangeProperty(d, w.win, w.atoms.net_wm_pid, XA_CARDINAL, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&pid),
                  1);
  // The same string is used for both the instance and the class name.
  XClassHint klass{const_cast<char*>(options.wm_class.c_str()), const_cast<char*>(options.wm_class.c_str())};
  XSetClassHint(d, w.win, &klass);
  XWMHints* wm = XAllocWMHints();
  if (wm) {
    wm->flags = InputHint | StateHint;
    // Off-screen windows ask not to take keyboard focus.
    wm->input = options.offscreen ? False : True;
    wm->initial_state = NormalState;
    XSetWMHints(d, w.win, wm);
    XFree(wm);
  }
  // _NET_WM_ICON data starts with width and height, so fewer than two values are not set. Values
  // are widened to long, as Xlib takes format-32 data.
  if (options.icon.size() >= 2) {
    std::vector<long> icon(options.icon.begin(), options.icon.end());
    XChangeProperty(d, w.win, w.atoms.net_wm_icon, XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(icon.data()), static_cast<int>(icon.size()));
  }
  if (XSizeHints* hints = XAllocSizeHints()) {
    // A position is given only for windows that are placed or off-screen; others are left to the
    // window manager.
    if (options.placed || options.offscreen) {
      hints->flags = USPosition | PPosition;
      hints->x = options.x;
      hints->y = options.y;
    }
    XSetWMNormalHints(d, w.win, hints);
    XFree(hints);
  }
  // Runs after the normal hints so the position flags set just above are kept.
  w.set_min_size();
  // Off-screen windows are marked utility type, skip the taskbar and stay below others.
  if (options.offscreen) {
    long type = static_cast<long>(w.atoms.wm_type_utility);
    XChangeProperty(d, w.win, w.atoms.wm_type, XA_ATOM, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&type), 1);
    long states[2] = {static_cast<long>(w.atoms.skip_taskbar), static_cast<long>(w.atoms.state_below)};
    XChangeProperty(d, w.win, w.atoms.net_wm_state, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(states), 2);
  }
  w.set_title(options.title);
  // Popups and off-screen windows are not shown to assistive technology.
  w.a11y_on = !options.offscreen && !options.popup && a11y::provider_wanted();
  // The callback holds its own reference to the signal, so a late click after the window closes
  // still wakes safely.
  if (w.a11y_on) w.inbox = std::make_shared<a11y::ClickInbox>([signal = w.signal] { signal->wake(); });

  // Keyboard: repeats come without releases; text through the input method.
  Bool detectable = False;
  // Held keys then repeat presses without releases, which held_keys relies on to flag repeats.
  XkbSetDetectableAutoRepeat(d, True, &detectable);
  // Text comes through the input method, whose compose rules follow the character-type locale: a
  // process still in the "C" locale only composes Latin-1, so take the environment's, else C.UTF-8.
  const char* ctype = std::setlocale(LC_CTYPE, nullptr);
  // Only a process still in C or POSIX changes locale. It tries the environment's locale; if that
  // is also C or POSIX, or Xlib does not support it, it tries C.UTF-8; and if Xlib rejects that
  // too, it falls back to C.
  if (ctype == nullptr || std::strcmp(ctype, "C") == 0 || std::strcmp(ctype, "POSIX") == 0) {
    const char* from_env = std::setlocale(LC_CTYPE, "");
    if (from_env == nullptr || std::strcmp(from_env, "C") == 0 || std::strcmp(from_env, "POSIX") == 0 ||
        !XSupportsLocale())
      std::setlocale(LC_CTYPE, "C.UTF-8");
    if (!XSupportsLocale()) std::setlocale(LC_CTYPE, "C");
  }
  w.find_num_lock_mask();
  // An empty modifier string makes Xlib take the input method from XMODIFIERS.
  XSetLocaleModifiers("");
  w.im = XOpenIM(d, nullptr, nullptr, nullptr);
  if (w.im) {
    // Preedit and status set to nothing: the input method draws any composition itself.
    w.ic = XCreateIC(w.im, XNInputStyle, XIMPreeditNothing | XIMStatusNothing, XNClientWindow, w.win, XNFocusWindow,
                     w.win, nullptr);
    if (w.ic) {
      long filter = 0;
      XGetICValues(w.ic, XNFilterEvents, &filter, nullptr);
      // Adds the events the input method needs to the window's mask.
      XSelectInput(d, w.win, attrs.event_mask | filter);
    }
  }

  // The order matches the Cursor values 0–3 that apply_cursor indexes by; border shapes are
  // indexed by Zone.
  const unsigned frame_shapes[4] = {XC_left_ptr, XC_hand2, XC_xterm, XC_sb_h_double_arrow};
  for (int i = 0; i < 4; ++i) w.shapes[i] = XCreateFontCursor(d, frame_shapes[i]);
  const std::pair<Zone, unsigned> borders[] = {
      {Zone::Top, XC_top_side},         {Zone::Bottom, XC_bottom_side},           {Zone::Left, XC_left_side},
      {Zone::Right, XC_right_side},     {Zone::TopLeft, XC_top_left_corner},      {Zone::TopRight, XC_top_right_corner},
      {Zone::BottomLeft, XC_bottom_left_corner}, {Zone::BottomRight, XC_bottom_right_corner}};
  for (auto [z, shape] : borders) w.border_shapes[static_cast<int>(z)] = XCreateFontCursor(d, shape);
  XDefineCursor(d, w.win, w.shapes[0]);

  XMapWindow(d, w.win);
  // Off-screen windows are pushed to the bottom of the stack.
  if (options.offscreen) XLowerWindow(d, w.win);
  if (options.popup) {
    // A press anywhere, and the keys, come to the menu while it is open.
    XSync(d, False);
    constexpr unsigned mask = ButtonPressMask | ButtonReleaseMask | PointerMotionMask | EnterWindowMask | LeaveWindowMask;
    for (int i = 0; i < 100; ++i) {
      if (XGrabPointer(d, w.win, True, mask, GrabModeAsync, GrabModeAsync, None, None, CurrentTime) == GrabSuccess) break;
      ::usleep(10'000);
    }
    // Grabbed once; the result is not checked.
    XGrabKeyboard(d, w.win, True, GrabModeAsync, GrabModeAsync, CurrentTime);
  }
  XFlush(d);
  state.cursor = Cursor::Arrow;
  std::unique_ptr<X11Window> window(new X11Window(std::move(impl)));
  // Registered in the state so the destructor can tell whether it is still the state's window.
  state.window = window.get();
  return window;
}

// Reads the Xft.dpi setting for a display the caller opened, the same way as a window does.
float display_dpi(_XDisplay* d) { return read_dpi(d, XInternAtom(d, "RESOURCE_MANAGER", False)); }

X11Window::X11Window(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

X11Window::~X11Window() {
  Impl& w = *impl_;
  // The state is reset only if it still points to this window.
  if (w.state.window == this) {
    w.state.window = nullptr;
    w.state.gfx.reset();  // its scene lives on this display
  }
  if (w.a11y_published) a11y::remove_window(w.win);
  w.a11y_published = false;
  // On a broken connection only XCloseDisplay runs; freeing cursors or closing the input method
  // would use the dead connection.
  if (!w.broken) {
    w.destroy();
    for (::Cursor c : w.shapes)
      if (c) XFreeCursor(w.d, c);
    for (::Cursor c : w.border_shapes)
      if (c) XFreeCursor(w.d, c);
    if (w.im) XCloseIM(w.im);
  }
  XCloseDisplay(w.d);
}

float X11Window::dpi() const { return impl_->dpi; }
std::array<std::uint32_t, 2> X11Window::client_size() const { return {impl_->width, impl_->height}; }
bool X11Window::is_foreground() const { return impl_->focused; }
bool X11Window::is_zoomed() const { return impl_->zoomed; }
bool X11Window::is_minimized() const { return impl_->minimized; }
// 0 once the window is destroyed, so callers do not use a stale id.
unsigned long X11Window::xid() const { return impl_->destroyed ? 0 : impl_->win; }
const LoopStats& X11Window::stats() const { return impl_->stats; }

std::expected<std::unique_ptr<gfx::Gfx>, std::string> X11Window::create_gfx(std::uint32_t width, std::uint32_t height,
                                                                           float dpi) {
  Impl& w = *impl_;
  // Gives an error once the window is gone or the connection broke.
  if (w.destroyed || w.broken) return std::unexpected(std::string("the window is gone"));
  XWindowAttributes attrs{};
  if (!XGetWindowAttributes(w.d, w.win, &attrs)) return std::unexpected(std::string("no window attributes"));
  // Draws through a shared-memory target matching the window's visual and depth.
  auto target = std::make_unique<gfx::XShmTarget>(w.d, w.win, attrs.visual, attrs.depth);
  auto made = gfx::CairoGfx::create(std::move(target), width, height, dpi);
  if (!made) return std::unexpected(made.error());
  return std::unique_ptr<gfx::Gfx>(std::move(*made));
}

// Replaces any earlier timer. For example, 16 ms gives a deadline of now + 0.016 s.
void X11Window::set_repaint_timer(std::uint32_t ms) { impl_->timer_due = steady_now() + ms / 1000.0; }

void X11Window::set_cursor(Cursor cursor) {
  Impl& w = *impl_;
  if (w.destroyed || w.broken) return;
  w.cursor = cursor;
  w.apply_cursor();
}

// Handles minimize, maximize toggling, close and title; any other request is ignored.
void X11Window::apply_window_command(const ShellRequest& request) {
  Impl& w = *impl_;
  if (w.destroyed || w.broken) return;
  if (std::holds_alternative<request::Minimize>(request)) {
    XIconifyWindow(w.d, w.win, w.screen);
    XFlush(w.d);
  } else if (std::holds_alternative<request::ToggleMaximize>(request)) {
    w.toggle_maximize();
  } else if (std::holds_alternative<request::Close>(request)) {
    w.close();
  } else if (const auto* t = std::get_if<request::SetTitle>(&request)) {
    w.set_title(t->title);
  }
}

void X11Window::wake() { impl_->signal->wake(); }

void X11Window::publish_a11y(const A11yFrame& frame) { impl_->publish_a11y(frame); }

void X11Window::drag_files_out(const std::vector<std::string>& paths) { impl_->start_drag_out(paths); }

// XdndAware with version 5 makes this window a target that find_target-style searches in other
// programs can find.
void X11Window::register_drop_target() {
  Impl& w = *impl_;
  if (w.destroyed || w.broken) return;
  long version = kDndVersion;
  XChangeProperty(w.d, w.win, w.dnd.aware, XA_ATOM, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&version), 1);
  XFlush(w.d);
}

std::shared_ptr<WindowSignal> X11Window::signal() { return impl_->signal; }

// With no wait, returns after the first drain that handled something. With a wait, returns when
// the time is up, handled or not. Returns false once the window is gone or broken.
bool X11Window::pump(std::optional<double> wait_seconds) {
  Impl& w = *impl_;
  const double start = steady_now();
  for (;;) {
    if (w.destroyed || w.broken) return false;
    const bool handled = w.drain();
    if (w.destroyed || w.broken) return false;
    const double now = steady_now();
    if (!wait_seconds && handled) return true;
    if (wait_seconds && now - start >= *wait_seconds) return true;
    // -1 means no limit, so poll waits until input or a wake.
    double limit = wait_seconds ? start + *wait_seconds : -1;
    // The earliest of the wait's end, the repaint timer and the drag deadline.
    if (w.timer_due && (limit < 0 || *w.timer_due < limit)) limit = *w.timer_due;
    if (w.drag_out && (limit < 0 || w.drag_out->deadline < limit)) limit = w.drag_out->deadline;
    XFlush(w.d);
    // Events Xlib already buffered do not show on the socket, so polling now could sleep with work
    // waiting.
    if (XPending(w.d)) continue;
    pollfd fds[2] = {{ConnectionNumber(w.d), POLLIN, 0}, {w.signal->fd, POLLIN, 0}};
    // Rounded up so a deadline under one millisecond away does not become a busy 0-ms poll.
    const int timeout = limit < 0 ? -1 : static_cast<int>(std::ceil(std::max(0.0, limit - now) * 1000));
    ::poll(fds, 2, timeout);
    ++w.stats.sleeps;
    // A hang-up or error on the connection marks it broken; the next pass returns false.
    if (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) {
      XPending(w.d);  // lets Xlib notice the broken connection
      if (!w.broken) w.broken = true;
    }
  }
}

std::optional<std::string> X11Window::clipboard_text() {
  Impl& w = *impl_;
  if (w.destroyed || w.broken) return std::nullopt;
  const ::Window owner = XGetSelectionOwner(w.d, w.atoms.clipboard);
  if (owner == None) return std::nullopt;
  // When this window owns the clipboard its own text is returned directly, since a conversion to
  // itself would wait out its deadline.
  if (owner == w.win) return w.owned;
  const double deadline = steady_now() + kClipboardWait;
  // UTF-8 first, then Latin-1, both within one kClipboardWait.
  if (auto utf8 = w.convert(w.atoms.utf8_string, deadline)) return qelt::text::decode_lossy(*utf8);
  if (steady_now() >= deadline) return std::nullopt;
  auto latin1 = w.convert(XA_STRING, deadline);
  if (!latin1) return std::nullopt;
  std::string out;
  // Each Latin-1 byte is one code point, re-encoded as UTF-8.
  for (unsigned char c : *latin1) qelt::text::append_utf8(out, c);
  return out;
}

bool X11Window::set_clipboard_text(std::string_view text) {
  Impl& w = *impl_;
  if (w.destroyed || w.broken) return false;
  w.owned = std::string(text);
  XSetSelectionOwner(w.d, w.atoms.clipboard, w.win, w.last_time);
  // Ownership is read back, because the server can keep another owner whose timestamp is later.
  if (XGetSelectionOwner(w.d, w.atoms.clipboard) != w.win) {
    w.owned.reset();
    return false;
  }
  return true;
}

}  // namespace qelt::ui::platform::x11

namespace qelt::ui::platform {

// Must run before any other Xlib call for Xlib to be usable from more than one thread.
void init_display_threads() { XInitThreads(); }

// Opens its own connection and closes it before returning; returns nothing without DISPLAY or a
// display.
std::optional<ScreenFacts> read_screen_facts() {
  auto name = os::get_env_nonempty("DISPLAY");
  if (!name) return std::nullopt;
  Display* d = XOpenDisplay(name->c_str());
  if (!d) return std::nullopt;
  const int screen = DefaultScreen(d);
  const ::Window root = RootWindow(d, screen);
  ScreenFacts f;
  f.dpi = x11::read_dpi(d, XInternAtom(d, "RESOURCE_MANAGER", False));
  f.root_width = DisplayWidth(d, screen);
  f.root_height = DisplayHeight(d, screen);
  // The primary output (else the first lit one, else the whole screen).
  int ox = 0, oy = 0, ow = f.root_width, oh = f.root_height;
  int rr_event = 0, rr_error = 0;
  if (XRRQueryExtension(d, &rr_event, &rr_error)) {
    if (XRRScreenResources* res = XRRGetScreenResourcesCurrent(d, root)) {
      const RROutput primary = XRRGetOutputPrimary(d, root);
      bool found = false;
      // The first pass looks only at the primary output, the second at every output. The first lit
      // output with a positive size wins; without one the whole screen stays.
      for (int pass = 0; pass < 2 && !found; ++pass)
        for (int i = 0; i < res->noutput && !found; ++i) {
          if (pass == 0 && res->outputs[i] != primary) continue;
          XRROutputInfo* out = XRRGetOutputInfo(d, res, res->outputs[i]);
          if (out && out->crtc) {
            if (XRRCrtcInfo* crtc = XRRGetCrtcInfo(d, res, out->crtc)) {
              if (crtc->width > 0 && crtc->height > 0) {
                ox = crtc->x, oy = crtc->y, ow = static_cast<int>(crtc->width), oh = static_cast<int>(crtc->height);
                found = true;
              }
              XRRFreeCrtcInfo(crtc);
            }
          }
          if (out) XRRFreeOutputInfo(out);
        }
      XRRFreeScreenResources(res);
    }
  }
  f.work_x = ox, f.work_y = oy, f.work_width = ow, f.work_height = oh;
  // The window manager's work area of the current desktop, when one runs.
  const Atom check = XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False);
  // The work area is used only when a window manager announces itself through
  // _NET_SUPPORTING_WM_CHECK.
  if (!x11::longs(x11::read_property(d, root, check, false)).empty()) {
    std::vector<long> area = x11::longs(x11::read_property(d, root, XInternAtom(d, "_NET_WORKAREA", False), false));
    std::vector<long> desk =
        x11::longs(x11::read_property(d, root, XInternAtom(d, "_NET_CURRENT_DESKTOP", False), false));
    // Each desktop has four values. For example, desktop 2 starts at index 8 and needs 12 values;
    // an index out of range falls back to desktop 0.
    std::size_t at = desk.empty() ? 0 : static_cast<std::size_t>(std::max(0L, desk[0])) * 4;
    if (at + 4 > area.size()) at = 0;
    if (area.size() >= at + 4) {
      // Intersects the output with the work area. For example, output 0,0 1920×1080 and area 0,32
      // 1920×1048 give 0,32 1920×1048.
      const long left = std::max<long>(ox, area[at]), top = std::max<long>(oy, area[at + 1]);
      const long right = std::min<long>(ox + ow, area[at] + area[at + 2]);
      const long bottom = std::min<long>(oy + oh, area[at + 1] + area[at + 3]);
      // With no overlap the output's rectangle is kept.
      if (right > left && bottom > top) {
        f.work_x = static_cast<std::int32_t>(left), f.work_y = static_cast<std::int32_t>(top);
        f.work_width = static_cast<std::int32_t>(right - left), f.work_height = static_cast<std::int32_t>(bottom - top);
      }
    }
  }
  XCloseDisplay(d);
  return f;
}

void register_drop_target(WindowState& state) {
  // Does nothing while the state has no window.
  if (state.window) state.window->register_drop_target();
}

std::expected<std::unique_ptr<Window>, std::string> create_window(WindowState& state, const WindowOptions& options) {
  // Without DISPLAY a headless window of the requested size at 96 dpi is returned instead of an
  // error.
  if (!os::get_env_nonempty("DISPLAY")) {
    return std::make_unique<headless::HeadlessWindow>(state, std::array<std::uint32_t, 2>{options.width, options.height},
                                                      96.0f);
  }
  auto made = x11::X11Window::create(state, options);
  if (!made) return std::unexpected(made.error());
  return std::unique_ptr<Window>(std::move(*made));
}

}  // namespace qelt::ui::platform
