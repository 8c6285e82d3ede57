#include "os/client_windows.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include "os/env.h"
#include "os/x11/x_property.h"

namespace qelt::os {
using x11::long_property;

namespace {

// Errors of a window that closes while it is read are expected; they must not end the program.
// The error handler is one for the whole process, and another thread may be using its own
// connection meanwhile (the setup window while its job lists the agent's windows), so the
// handler is installed once and never swapped: it ignores the errors of this file's connections
// and hands every other one to the handler that was there before.
std::mutex quiet_lock;
std::vector<Display*> quiet_displays;
XErrorHandler previous_handler = nullptr;

int route_error(Display* d, XErrorEvent* e) {
  XErrorHandler previous = nullptr;
  {
    std::lock_guard guard(quiet_lock);
    if (std::find(quiet_displays.begin(), quiet_displays.end(), d) != quiet_displays.end()) return 0;
    previous = previous_handler;
  }
  return previous ? previous(d, e) : 0;
}

// One display connection for the length of a call, with its errors ignored.
class Connection {
 public:
  Connection() {
    if (!get_env_nonempty("DISPLAY")) return;
    prepare_client_windows();
    display_ = XOpenDisplay(nullptr);
    if (!display_) return;
    std::lock_guard guard(quiet_lock);
    quiet_displays.push_back(display_);
  }
  ~Connection() {
    if (!display_) return;
    XSync(display_, False);
    XCloseDisplay(display_);
    std::lock_guard guard(quiet_lock);
    std::erase(quiet_displays, display_);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  Display* get() const { return display_; }

 private:
  Display* display_ = nullptr;
};

}  // namespace

void prepare_client_windows() {
  static std::once_flag once;
  std::call_once(once, [] {
    XErrorHandler previous = XSetErrorHandler(route_error);
    std::lock_guard guard(quiet_lock);
    previous_handler = previous;
  });
}

namespace x11 {

std::vector<unsigned long> long_property(Display* d, Window w, const char* name, Atom type) {
  std::vector<unsigned long> out;
  Atom actual = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(d, w, XInternAtom(d, name, False), 0, 1 << 16, False, type, &actual, &format, &count, &after,
                         &data) == Success &&
      data && actual == type && format == 32) {
    auto* values = reinterpret_cast<unsigned long*>(data);
    out.assign(values, values + count);
  }
  if (data) XFree(data);
  return out;
}

}  // namespace x11

std::vector<ClientWindow> client_windows() {
  std::vector<ClientWindow> out;
  Connection c;
  Display* d = c.get();
  if (!d) return out;
  for (unsigned long w : long_property(d, DefaultRootWindow(d), "_NET_CLIENT_LIST", XA_WINDOW)) {
    XWindowAttributes attrs{};
    if (!XGetWindowAttributes(d, static_cast<Window>(w), &attrs) || attrs.map_state != IsViewable) continue;
    auto pid = long_property(d, static_cast<Window>(w), "_NET_WM_PID", XA_CARDINAL);
    if (pid.empty()) continue;
    out.push_back({w, static_cast<std::uint32_t>(pid[0])});
  }
  return out;
}

void close_client_window(std::uint64_t handle) {
  Connection c;
  Display* d = c.get();
  if (!d) return;
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = static_cast<Window>(handle);
  e.xclient.message_type = XInternAtom(d, "_NET_CLOSE_WINDOW", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = CurrentTime;
  e.xclient.data.l[1] = 2;  // a request from a pager or similar tool
  XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
  XFlush(d);
}

}  // namespace qelt::os
