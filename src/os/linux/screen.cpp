// The primary screen's size on X: the primary output's mode when RandR names one, else the
// first lit output's, else the whole root window.
#include "os/screen.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include "os/env.h"

namespace qelt::os {
namespace {

std::optional<ScreenSize> crtc_size(Display* d, XRRScreenResources* res, RROutput output) {
  XRROutputInfo* info = XRRGetOutputInfo(d, res, output);
  if (!info) return std::nullopt;
  std::optional<ScreenSize> size;
  if (info->connection == RR_Connected && info->crtc != 0)
    if (XRRCrtcInfo* crtc = XRRGetCrtcInfo(d, res, info->crtc)) {
      if (crtc->width > 0 && crtc->height > 0) size = ScreenSize{crtc->width, crtc->height};
      XRRFreeCrtcInfo(crtc);
    }
  XRRFreeOutputInfo(info);
  return size;
}

std::optional<ScreenSize> randr_primary(Display* d, Window root) {
  int event_base = 0, error_base = 0;
  if (!XRRQueryExtension(d, &event_base, &error_base)) return std::nullopt;
  XRRScreenResources* res = XRRGetScreenResourcesCurrent(d, root);
  if (!res) return std::nullopt;
  std::optional<ScreenSize> size;
  if (RROutput primary = XRRGetOutputPrimary(d, root)) size = crtc_size(d, res, primary);
  for (int i = 0; !size && i < res->noutput; ++i) size = crtc_size(d, res, res->outputs[i]);
  XRRFreeScreenResources(res);
  return size;
}

}  // namespace

std::optional<ScreenSize> read_display_screen() {
  // Without a display name there is nothing to ask (and Xlib would only try a default).
  auto name = get_env_nonempty("DISPLAY");
  if (!name) return std::nullopt;
  Display* d = XOpenDisplay(name->c_str());
  if (!d) return std::nullopt;
  int screen = DefaultScreen(d);
  std::optional<ScreenSize> size = randr_primary(d, RootWindow(d, screen));
  if (!size) {
    int w = DisplayWidth(d, screen), h = DisplayHeight(d, screen);
    if (w > 0 && h > 0) size = ScreenSize{static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h)};
  }
  XCloseDisplay(d);
  return size;
}

}  // namespace qelt::os
