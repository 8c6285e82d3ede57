/*
 * Reads and changes the main window's placement on an X display by asking the window manager
 * through EWMH properties and client messages sent to the root window. Each query (viewability,
 * WM_STATE, _NET_WM_STATE, frame extents, work area) is read fresh from the server, and nothing is
 * cached beyond the display and window handles. While the window is managed, changes go through
 * send_to_root. While it is hidden, they are written straight into its properties. place and
 * show_in_place then map a hidden window through map_and_wait, so that later steps reach a managed
 * window. Most methods end with XSync so the server has taken the requests before they return.
 */
#include "app/x11/x11_placement.h"

#include "toolkit/platform/x11/x11_window.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <optional>
#include <thread>
#include <vector>

#include "computer/x11/x_display.h"

namespace qelt::winctl::x11 {
namespace {

using computer::x11::atom;
using computer::x11::Deadline;
using computer::x11::long_property;

constexpr long NET_WM_STATE_REMOVE = 0, NET_WM_STATE_ADD = 1;

// A linear search of a property's atom list, used on the short _NET_WM_STATE list.
bool has(const std::vector<unsigned long>& list, Atom a) { return std::find(list.begin(), list.end(), a) != list.end(); }

// The monitors' rectangles (XRandR CRTCs that are lit); the whole screen without XRandR.
std::vector<Rect> monitors(Display* d) {
  std::vector<Rect> out;
  const ::Window root = DefaultRootWindow(d);
  int ev = 0, err = 0;
  if (XRRQueryExtension(d, &ev, &err)) {
    if (XRRScreenResources* res = XRRGetScreenResourcesCurrent(d, root)) {
      for (int i = 0; i < res->ncrtc; ++i)
        if (XRRCrtcInfo* c = XRRGetCrtcInfo(d, res, res->crtcs[i])) {
          // CRTCs without a mode or with a zero size are off and are skipped; each kept CRTC
          // becomes a rectangle whose right and bottom edges are exclusive.
          if (c->mode != None && c->width > 0 && c->height > 0)
            out.push_back({c->x, c->y, c->x + static_cast<std::int32_t>(c->width),
                           c->y + static_cast<std::int32_t>(c->height)});
          XRRFreeCrtcInfo(c);
        }
      XRRFreeScreenResources(res);
    }
  }
  // Without XRandR, or with no lit CRTC, the default screen becomes the only monitor, so callers
  // can always take front().
  if (out.empty()) {
    const int s = DefaultScreen(d);
    out.push_back({0, 0, DisplayWidth(d, s), DisplayHeight(d, s)});
  }
  return out;
}

// Squared distance from a point to a rectangle with exclusive right and bottom edges: 0 inside,
// and a point on the right edge counts as one pixel out. For example, r = {0,0,1920,1080} with x =
// 1920, y = 540 gives dx 1, dy 0 and result 1.
long long distance_sq(const Rect& r, long long x, long long y) {
  const long long dx = x < r.left ? r.left - x : x >= r.right ? x - r.right + 1 : 0;
  const long long dy = y < r.top ? r.top - y : y >= r.bottom ? y - r.bottom + 1 : 0;
  return dx * dx + dy * dy;
}

}  // namespace

// Each call to the server below is bounded on its own (a deadline per method, never across the
// waits for the window manager), so a slow but healthy server is not cut off.
long X11Placement::wm_state() {
  Deadline bound(d_);
  const Atom wm_state = atom(d_, "WM_STATE");
  auto v = long_property(d_, win_, "WM_STATE", wm_state);
  // Without a WM_STATE property the window counts as withdrawn; otherwise its first value is the
  // state.
  return v.empty() ? WithdrawnState : static_cast<long>(v[0]);
}

bool X11Placement::viewable() {
  Deadline bound(d_);
  XWindowAttributes a{};
  // A failed attribute query counts as not viewable.
  return XGetWindowAttributes(d_, win_, &a) && a.map_state == IsViewable;
}

// An iconified window is unmapped yet still counts as visible here; minimized below is that iconic
// case alone.
bool X11Placement::visible() { return viewable() || wm_state() == IconicState; }

bool X11Placement::minimized() { return !viewable() && wm_state() == IconicState; }

bool X11Placement::maximized() {
  Deadline bound(d_);
  auto state = long_property(d_, win_, "_NET_WM_STATE", XA_ATOM);
  // True only when both maximized atoms are present, so a window maximized vertically alone reads
  // as not maximized.
  return has(state, atom(d_, "_NET_WM_STATE_MAXIMIZED_VERT")) && has(state, atom(d_, "_NET_WM_STATE_MAXIMIZED_HORZ"));
}

bool X11Placement::in_front() {
  Deadline bound(d_);
  auto active = long_property(d_, DefaultRootWindow(d_), "_NET_ACTIVE_WINDOW", XA_WINDOW);
  // The root's active window must be this one and it must also be viewable, so an active entry
  // naming an unmapped window reads as not in front.
  return !active.empty() && active[0] == win_ && viewable();
}

float X11Placement::dpi() {
  Deadline bound(d_);
  return ui::platform::x11::display_dpi(d_);
}

Rect X11Placement::outer() {
  Deadline bound(d_);
  XWindowAttributes a{};
  int x = 0, y = 0;
  ::Window child = None;
  // Translates the client area's origin into root coordinates; if either query fails, an empty
  // Rect is returned.
  if (!XGetWindowAttributes(d_, win_, &a) || !XTranslateCoordinates(d_, win_, DefaultRootWindow(d_), 0, 0, &x, &y, &child))
    return {};
  auto f = long_property(d_, win_, "_NET_FRAME_EXTENTS", XA_CARDINAL);  // left, right, top, bottom
  const long l = f.size() == 4 ? static_cast<long>(f[0]) : 0, r = f.size() == 4 ? static_cast<long>(f[1]) : 0;
  const long t = f.size() == 4 ? static_cast<long>(f[2]) : 0, b = f.size() == 4 ? static_cast<long>(f[3]) : 0;
  // Frame extents grow the client rectangle outwards: a client at (100,50) of 800x600 with extents
  // 2,2,30,2 gives {98,20,902,652}. Without exactly four extent values the frame counts as zero.
  return {static_cast<std::int32_t>(x - l), static_cast<std::int32_t>(y - t),
          static_cast<std::int32_t>(x + a.width + r), static_cast<std::int32_t>(y + a.height + b)};
}

Rect X11Placement::work_area() {
  Deadline bound(d_);
  // The monitor nearest the window's centre.
  const Rect w = outer();
  // The centre is computed in 64 bits so that adding two int32 edges cannot overflow.
  const long long cx = (static_cast<long long>(w.left) + w.right) / 2, cy = (static_cast<long long>(w.top) + w.bottom) / 2;
  std::vector<Rect> all = monitors(d_);
  Rect mon = all.front();
  // Only a strictly nearer monitor replaces the pick, so on a tie the earlier one in XRandR order
  // wins.
  for (const Rect& m : all)
    if (distance_sq(m, cx, cy) < distance_sq(mon, cx, cy)) mon = m;
  // Within it, the window manager's work area of the current desktop.
  const ::Window root = DefaultRootWindow(d_);
  auto area = long_property(d_, root, "_NET_WORKAREA", XA_CARDINAL);
  auto desk = long_property(d_, root, "_NET_CURRENT_DESKTOP", XA_CARDINAL);
  // _NET_WORKAREA holds four cardinals (x, y, width, height) per desktop, so desktop 2 reads
  // entries 8 to 11. If the list is too short for the current desktop, desktop 0's entry is used.
  std::size_t at = desk.empty() ? 0 : static_cast<std::size_t>(desk[0]) * 4;
  if (at + 4 > area.size()) at = 0;
  if (area.size() >= at + 4) {
    const long left = std::max<long>(mon.left, static_cast<long>(area[at]));
    const long top = std::max<long>(mon.top, static_cast<long>(area[at + 1]));
    // The work area is intersected with the chosen monitor: monitor {1920,0,3840,1080} and area
    // {0,0,3840,1040} give {1920,0,3840,1040}.
    const long right = std::min<long>(mon.right, static_cast<long>(area[at] + area[at + 2]));
    const long bottom = std::min<long>(mon.bottom, static_cast<long>(area[at + 1] + area[at + 3]));
    if (right > left && bottom > top)
      return {static_cast<std::int32_t>(left), static_cast<std::int32_t>(top), static_cast<std::int32_t>(right),
              static_cast<std::int32_t>(bottom)};
  }
  // With no usable work area, or an empty intersection, the whole monitor is returned.
  return mon;
}

// EWMH requests go to the root window with both substructure masks. For _NET_WM_STATE the words
// are the action, two atoms and a source indication, and callers pass 2 as that source.
void X11Placement::send_to_root(unsigned long type, long a, long b, long c, long e) {
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = win_;
  ev.xclient.format = 32;
  ev.xclient.message_type = type;
  ev.xclient.data.l[0] = a;
  ev.xclient.data.l[1] = b;
  ev.xclient.data.l[2] = c;
  ev.xclient.data.l[3] = e;
  XSendEvent(d_, DefaultRootWindow(d_), False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
}

// A managed window changes its state through the window manager; a hidden one carries the state
// it will be mapped with.
void X11Placement::set_above(bool above) {
  Deadline bound(d_);
  const Atom state = atom(d_, "_NET_WM_STATE"), above_atom = atom(d_, "_NET_WM_STATE_ABOVE");
  if (visible()) {
    // While managed, the window manager is asked to add or remove the above state, and it updates
    // the property itself.
    send_to_root(state, above ? NET_WM_STATE_ADD : NET_WM_STATE_REMOVE, static_cast<long>(above_atom), 0, 2);
    return;
  }
  // While hidden, the property is rewritten directly. Any copy of the above atom is dropped first
  // so that it appears at most once.
  auto list = long_property(d_, win_, "_NET_WM_STATE", XA_ATOM);
  std::vector<long> kept;
  for (unsigned long a : list)
    if (a != above_atom) kept.push_back(static_cast<long>(a));
  if (above) kept.push_back(static_cast<long>(above_atom));
  // Xlib takes format-32 data as an array of long, hence the copy into a vector of long.
  XChangeProperty(d_, win_, state, XA_ATOM, 32, PropModeReplace, reinterpret_cast<unsigned char*>(kept.data()),
                  static_cast<int>(kept.size()));
}

void X11Placement::set_maximized(bool on) {
  Deadline bound(d_);
  // One message changes both maximized atoms together.
  send_to_root(atom(d_, "_NET_WM_STATE"), on ? NET_WM_STATE_ADD : NET_WM_STATE_REMOVE,
               static_cast<long>(atom(d_, "_NET_WM_STATE_MAXIMIZED_VERT")),
               static_cast<long>(atom(d_, "_NET_WM_STATE_MAXIMIZED_HORZ")), 2);
}

// Maps the window and waits (briefly, bounded) until the window manager shows it, so what
// follows (raising, states) reaches a managed window.
void X11Placement::map_and_wait() {
  {
    Deadline bound(d_);
    // The map request is synced before the wait. Only these calls fall under this deadline; the 2
    // s poll every 5 ms is outside it, and each viewable() check carries its own.
    XMapRaised(d_, win_);
    XSync(d_, False);
  }
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  // After 2 s it gives up without reporting, so callers do not learn whether the window appeared.
  while (!viewable() && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

void X11Placement::restore() {
  // Each step runs only when needed, so restoring a normal window just syncs.
  if (minimized()) unminimize();
  if (maximized()) set_maximized(false);
  Deadline bound(d_);
  XSync(d_, False);
}

void X11Placement::unminimize() { map_and_wait(); }

void X11Placement::place(const Rect& target, bool topmost) {
  std::optional<Deadline> bound(std::in_place, d_);
  // Clears any user time of 0 left by show_without_activating, so that request no longer applies
  // to this showing.
  XDeleteProperty(d_, win_, atom(d_, "_NET_WM_USER_TIME"));
  set_above(topmost);
  auto f = long_property(d_, win_, "_NET_FRAME_EXTENTS", XA_CARDINAL);
  const long l = f.size() == 4 ? static_cast<long>(f[0]) : 0, r = f.size() == 4 ? static_cast<long>(f[1]) : 0;
  const long t = f.size() == 4 ? static_cast<long>(f[2]) : 0, b = f.size() == 4 ? static_cast<long>(f[3]) : 0;
  // The target is the outer rectangle, so the client excludes the extents: a 1000x700 target with
  // extents 2,2,30,2 puts the client at (left+2, top+30) at 996x668. Each size is at least 1 and
  // is capped at INT_MAX.
  const long width = std::max(1L, target.width() - l - r), height = std::max(1L, target.height() - t - b);
  XMoveResizeWindow(d_, win_, static_cast<int>(target.left + l), static_cast<int>(target.top + t),
                    static_cast<unsigned>(std::min<long>(width, INT_MAX)), static_cast<unsigned>(std::min<long>(height, INT_MAX)));
  if (!viewable()) {
    XSync(d_, False);
    // The deadline is released around map_and_wait so it does not span the wait for the window
    // manager, then taken again for the calls that follow.
    bound.reset();
    map_and_wait();
    bound.emplace(d_);
    // The window manager may have placed it on mapping: the rectangle again, now managed.
    XMoveResizeWindow(d_, win_, static_cast<int>(target.left + l), static_cast<int>(target.top + t),
                      static_cast<unsigned>(std::min<long>(width, INT_MAX)),
                      static_cast<unsigned>(std::min<long>(height, INT_MAX)));
  }
  XSync(d_, False);
}

void X11Placement::show_in_place() {
  {
    Deadline bound(d_);
    XDeleteProperty(d_, win_, atom(d_, "_NET_WM_USER_TIME"));
    // Only the above state is cleared here; position and size stay as they were.
    set_above(false);
  }
  if (!viewable()) map_and_wait();
  Deadline bound(d_);
  XSync(d_, False);
}

void X11Placement::bring_to_front() {
  Deadline bound(d_);
  send_to_root(atom(d_, "_NET_ACTIVE_WINDOW"), 2, CurrentTime, 0, 0);  // 2: a pager, never refused
  XSync(d_, False);
}

void X11Placement::hide() {
  Deadline bound(d_);
  // XWithdrawWindow unmaps the window and also notifies the window manager, so it leaves the
  // managed state instead of being iconified.
  XWithdrawWindow(d_, win_, DefaultScreen(d_));
  XSync(d_, False);
}

void X11Placement::minimize() {
  Deadline bound(d_);
  // XIconifyWindow asks the window manager for the iconic state through a WM_CHANGE_STATE message.
  XIconifyWindow(d_, win_, DefaultScreen(d_));
  XSync(d_, False);
}

void X11Placement::show_without_activating() {
  Deadline bound(d_);
  long zero = 0;  // a user time of 0 asks the window manager not to focus the window on mapping
  XChangeProperty(d_, win_, atom(d_, "_NET_WM_USER_TIME"), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(&zero), 1);
  // Maps without raising, and unlike map_and_wait nothing here waits for the window manager.
  XMapWindow(d_, win_);
  XSync(d_, False);
}

}  // namespace qelt::winctl::x11
