// The tray icon as an XEmbed client docked with the owner of the system tray selection.
#pragma once

#include <X11/Xlib.h>

#include <functional>
#include <memory>

namespace qelt::winctl::x11 {

class XEmbedIcon {
 public:
  // Docks a new icon window with the tray; null when no tray owns the selection or it does not
  // take the icon in time.
  static std::unique_ptr<XEmbedIcon> dock(Display* d, std::function<void()> on_left_click,
                                          std::function<void(int root_x, int root_y)> on_right_click);
  ~XEmbedIcon();
  XEmbedIcon(const XEmbedIcon&) = delete;
  XEmbedIcon& operator=(const XEmbedIcon&) = delete;

  ::Window window() const { return win_; }
  // Handles an event of the icon's window; false when it was not one.
  bool handle(const XEvent& ev);
  // Takes the icon out of the tray.
  void remove();
  // Its connection went away, and the window with it: nothing is left to destroy.
  void forget() { win_ = None; }

 private:
  XEmbedIcon(Display* d, ::Window w) : d_(d), win_(w) {}
  void paint();

  Display* d_;
  ::Window win_;
  std::function<void()> left_;
  std::function<void(int, int)> right_;
};

}  // namespace qelt::winctl::x11
