// The window manager's windows through EWMH on the root window: the client list in stacking
// order, each window's title, process, frame and state, the active window, and activation.
#include <algorithm>
#include <climits>
#include <unistd.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XRes.h>

#include "base/text.h"
#include "computer/ports.h"
#include "computer/x11/x_display.h"

namespace qelt::computer {
namespace {

using x11::atom;
using x11::long_property;

// Latin-1 bytes (a STRING property) as UTF-8.
std::string latin1_to_utf8(const std::string& s) {
  std::string out;
  for (unsigned char c : s) text::append_utf8(out, c);
  return out;
}

std::string window_title(Display* d, Window w) {
  if (auto name = x11::text_property(d, w, atom(d, "_NET_WM_NAME")); name && !name->empty())
    return text::decode_lossy(*name);
  Atom type = None;
  auto name = x11::text_property(d, w, XA_WM_NAME, &type);
  if (!name) return {};
  return type == XA_STRING ? latin1_to_utf8(*name) : text::decode_lossy(*name);
}

// The file name of the process's program; empty when it cannot be read.
std::string program_name(long pid) {
  if (pid <= 0) return {};
  char buf[PATH_MAX];
  const std::string link = "/proc/" + std::to_string(pid) + "/exe";
  const ssize_t n = ::readlink(link.c_str(), buf, sizeof buf - 1);
  if (n <= 0) return {};
  std::string path(buf, static_cast<std::size_t>(n));
  // A program file replaced while it runs reads as "<path> (deleted)".
  constexpr std::string_view deleted = " (deleted)";
  if (path.ends_with(deleted)) path.resize(path.size() - deleted.size());
  const auto slash = path.rfind('/');
  return text::decode_lossy(slash == std::string::npos ? path : path.substr(slash + 1));
}

// The process of the client that made the window, from the server itself: for programs that
// do not name their process on the window.
std::int32_t client_pid(Display* d, Window w) {
  int event_base = 0, error_base = 0;
  if (!XResQueryExtension(d, &event_base, &error_base)) return 0;
  XResClientIdSpec spec{w, XRES_CLIENT_ID_PID_MASK};
  long count = 0;
  XResClientIdValue* values = nullptr;
  if (XResQueryClientIds(d, 1, &spec, &count, &values) != Success) return 0;
  std::int32_t pid = 0;
  for (long i = 0; i < count; ++i)
    if (XResGetClientIdType(&values[i]) == XRES_CLIENT_ID_PID) pid = static_cast<std::int32_t>(XResGetClientPid(&values[i]));
  XResClientIdsDestroy(count, values);
  return pid > 0 ? pid : 0;
}

bool has_atom(const std::vector<unsigned long>& list, Atom a) {
  return std::find(list.begin(), list.end(), a) != list.end();
}

DesktopWindow describe(Display* d, Window w) {
  DesktopWindow out;
  out.info.handle = w;
  out.info.title = window_title(d, w);
  if (auto pid = long_property(d, w, "_NET_WM_PID", XA_CARDINAL); !pid.empty())
    out.pid = static_cast<std::int32_t>(pid[0]);
  else
    out.pid = client_pid(d, w);
  out.info.app = program_name(out.pid);
  XWindowAttributes attrs{};
  int x = 0, y = 0;
  Window child = None;
  if (XGetWindowAttributes(d, w, &attrs) &&
      XTranslateCoordinates(d, w, DefaultRootWindow(d), 0, 0, &x, &y, &child)) {
    auto frame = long_property(d, w, "_NET_FRAME_EXTENTS", XA_CARDINAL);  // left, right, top, bottom
    const long l = frame.size() == 4 ? static_cast<long>(frame[0]) : 0, r = frame.size() == 4 ? static_cast<long>(frame[1]) : 0;
    const long t = frame.size() == 4 ? static_cast<long>(frame[2]) : 0, b = frame.size() == 4 ? static_cast<long>(frame[3]) : 0;
    out.info.x = static_cast<std::int32_t>(x - l);
    out.info.y = static_cast<std::int32_t>(y - t);
    out.info.width = static_cast<std::int32_t>(attrs.width + l + r);
    out.info.height = static_cast<std::int32_t>(attrs.height + t + b);
  }
  const auto state = long_property(d, w, "_NET_WM_STATE", XA_ATOM);
  out.info.minimized = has_atom(state, atom(d, "_NET_WM_STATE_HIDDEN"));
  const auto types = long_property(d, w, "_NET_WM_WINDOW_TYPE", XA_ATOM);
  const bool ordinary = types.empty() || has_atom(types, atom(d, "_NET_WM_WINDOW_TYPE_NORMAL")) ||
                        has_atom(types, atom(d, "_NET_WM_WINDOW_TYPE_DIALOG"));
  out.desktop = has_atom(types, atom(d, "_NET_WM_WINDOW_TYPE_DESKTOP"));
  out.tool = (!ordinary && !out.desktop) || has_atom(state, atom(d, "_NET_WM_STATE_SKIP_TASKBAR"));
  return out;
}

class XWindows final : public WindowPort {
 public:
  std::vector<DesktopWindow> windows() override {
    std::vector<DesktopWindow> out;
    Display* d = x11::thread_display();
    if (!d) return out;
    x11::Deadline deadline(d);
    auto stack = long_property(d, DefaultRootWindow(d), "_NET_CLIENT_LIST_STACKING", XA_WINDOW);
    for (auto it = stack.rbegin(); it != stack.rend(); ++it) {
      // A window that closes while it is read is left out.
      x11::ErrorTrap trap(d);
      DesktopWindow w = describe(d, static_cast<Window>(*it));
      if (!trap.failed()) out.push_back(std::move(w));
    }
    return out;
  }

  std::uint64_t active() override {
    Display* d = x11::thread_display();
    if (!d) return 0;
    x11::Deadline deadline(d);
    auto active = long_property(d, DefaultRootWindow(d), "_NET_ACTIVE_WINDOW", XA_WINDOW);
    return active.empty() ? 0 : active[0];
  }

  void activate(std::uint64_t handle) override {
    Display* d = x11::thread_display();
    if (!d) return;
    x11::Deadline deadline(d);
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = static_cast<Window>(handle);
    ev.xclient.format = 32;
    ev.xclient.message_type = atom(d, "_NET_ACTIVE_WINDOW");
    ev.xclient.data.l[0] = 2;  // a pager: not subject to focus-stealing rules
    ev.xclient.data.l[1] = CurrentTime;
    x11::ErrorTrap trap(d);
    XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
    (void)trap.failed();
  }
};

}  // namespace

std::shared_ptr<WindowPort> platform_windows() {
  static auto port = std::make_shared<XWindows>();
  return port;
}

}  // namespace qelt::computer
