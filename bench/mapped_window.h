// A window to present benchmark frames into. Include it after the toolkit's headers: Xlib
// defines Status as a macro.
#pragma once

#include <string>

#include <X11/Xlib.h>

namespace qelt::bench {

// An override-redirect window of w x h pixels at the top left of `display`, mapped; dpy is null
// when the display cannot be opened.
struct MappedWindow {
  Display* dpy = nullptr;
  ::Window win = 0;
  MappedWindow(const std::string& display, unsigned w, unsigned h) {
    dpy = XOpenDisplay(display.c_str());
    if (!dpy) return;
    XSetWindowAttributes attrs{};
    attrs.override_redirect = True;
    attrs.event_mask = StructureNotifyMask;
    win = XCreateWindow(dpy, DefaultRootWindow(dpy), 0, 0, w, h, 0, CopyFromParent, InputOutput, CopyFromParent,
                        CWOverrideRedirect | CWEventMask, &attrs);
    XMapRaised(dpy, win);
    XEvent ev;
    do XWindowEvent(dpy, win, StructureNotifyMask, &ev);
    while (ev.type != MapNotify);
  }
  ~MappedWindow() {
    if (!dpy) return;
    XDestroyWindow(dpy, win);
    XCloseDisplay(dpy);
  }
  MappedWindow(const MappedWindow&) = delete;
  MappedWindow& operator=(const MappedWindow&) = delete;
};

}  // namespace qelt::bench
