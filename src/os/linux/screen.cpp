// The primary screen on X: the size and position of the primary output's mode when RandR names one, else the
// first lit output's, else the whole root window. Xlib waits on the server without a limit, so
// the reading runs on a helper thread and the caller waits for it at most READ_LIMIT: a frozen
// server gives the fixed size instead of stalling the turn.
#include "os/screen.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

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
      if (crtc->width > 0 && crtc->height > 0) size = ScreenSize{crtc->width, crtc->height, crtc->x, crtc->y};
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

std::optional<ScreenSize> query(const std::string& name) {
  Display* d = XOpenDisplay(name.c_str());
  if (!d) return std::nullopt;
  // A server that goes away mid-read ends this reading, not the process.
  XSetIOErrorExitHandler(d, [](Display*, void*) {}, nullptr);
  int screen = DefaultScreen(d);
  std::optional<ScreenSize> size = randr_primary(d, RootWindow(d, screen));
  if (!size) {
    int w = DisplayWidth(d, screen), h = DisplayHeight(d, screen);
    if (w > 0 && h > 0) size = ScreenSize{static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h)};
  }
  XCloseDisplay(d);
  return size;
}

constexpr auto READ_LIMIT = std::chrono::milliseconds(1000);

// One reading handed to a helper thread; whichever side finishes last frees it.
struct Reading {
  std::mutex lock;
  std::condition_variable done_cv;
  bool done = false;
  std::optional<ScreenSize> size;
};

// At most one helper waits on a server at a time: while one is stuck on a frozen server, later
// calls give up at once instead of leaving a thread behind each.
std::mutex g_stuck_lock;
std::weak_ptr<Reading> g_pending;

}  // namespace

std::optional<ScreenSize> read_display_screen() {
  // Without a display name there is nothing to ask (and Xlib would only try a default).
  auto name = get_env_nonempty("DISPLAY");
  if (!name) return std::nullopt;
  auto reading = std::make_shared<Reading>();
  {
    std::lock_guard guard(g_stuck_lock);
    if (auto pending = g_pending.lock()) {
      std::lock_guard g(pending->lock);
      if (!pending->done) return std::nullopt;
    }
    g_pending = reading;
  }
  std::thread([reading, display = *name] {
    auto size = query(display);
    std::lock_guard guard(reading->lock);
    reading->size = size;
    reading->done = true;
    reading->done_cv.notify_all();
  }).detach();
  std::unique_lock guard(reading->lock);
  if (!reading->done_cv.wait_for(guard, READ_LIMIT, [&] { return reading->done; })) return std::nullopt;
  return reading->size;
}

}  // namespace qelt::os
