/*
 * Docks a small window into the system tray through the XEmbed tray protocol, paints the tray
 * picture into it and turns its button releases into the caller's callbacks. dock finds the tray's
 * selection owner, sends it a dock request and waits for the reparent. Only a docked window is
 * handed out; a failed dock destroys it. The connection's owner passes the icon's events to
 * handle, which repaints on exposure and resize. remove and the destructor destroy the window at
 * most once, with win_ set to None marking it gone.
 */
#include "app/x11/xembed_icon.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "app/winctl.h"
#include "computer/x11/x_display.h"

namespace qelt::winctl::x11 {
namespace {

using computer::x11::atom;

constexpr long SYSTEM_TRAY_REQUEST_DOCK = 0;
constexpr unsigned long BACKGROUND = 0x202024;  // the field behind the logo

}  // namespace

std::unique_ptr<XEmbedIcon> XEmbedIcon::dock(Display* d, std::function<void()> on_left_click,
                                             std::function<void(int, int)> on_right_click) {
  const int screen = DefaultScreen(d);
  // Each screen has its own tray selection, for example _NET_SYSTEM_TRAY_S0 for screen 0; no owner
  // means no tray is running.
  const std::string selection = "_NET_SYSTEM_TRAY_S" + std::to_string(screen);
  const ::Window owner = XGetSelectionOwner(d, atom(d, selection.c_str()));
  if (owner == None) return nullptr;

  // The window starts at 22x22; the tray may resize it, and handle learns of that through
  // ConfigureNotify.
  const ::Window w = XCreateSimpleWindow(d, RootWindow(d, screen), 0, 0, 22, 22, 0, 0, BACKGROUND);
  XSelectInput(d, w, ExposureMask | ButtonPressMask | ButtonReleaseMask | StructureNotifyMask);
  long info[2] = {0, 1};  // version 0, mapped
  const Atom xembed_info = atom(d, "_XEMBED_INFO");
  XChangeProperty(d, w, xembed_info, xembed_info, 32, PropModeReplace, reinterpret_cast<unsigned char*>(info), 2);
  XStoreName(d, w, "QELT");
  // Trays size their icons from the size hints.
  if (XSizeHints* hints = XAllocSizeHints()) {
    hints->flags = PMinSize | PBaseSize;
    hints->min_width = hints->base_width = 22;
    hints->min_height = hints->base_height = 22;
    XSetWMNormalHints(d, w, hints);
    XFree(hints);
  }
  XClassHint klass{const_cast<char*>("QELT.Desktop"), const_cast<char*>("QELT.Desktop")};
  XSetClassHint(d, w, &klass);

  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = owner;
  ev.xclient.message_type = atom(d, "_NET_SYSTEM_TRAY_OPCODE");
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = CurrentTime;
  ev.xclient.data.l[1] = SYSTEM_TRAY_REQUEST_DOCK;
  ev.xclient.data.l[2] = static_cast<long>(w);
  // The trap catches an error from the send, such as an owner that has just gone away; a failed
  // send skips the wait and the dock fails.
  computer::x11::ErrorTrap trap(d);
  XSendEvent(d, owner, False, NoEventMask, &ev);
  const bool sent = !trap.failed();

  // Docked once the tray has taken the window in (reparented it).
  bool docked = false;
  // Polls for up to 3 s in 10 ms steps. A ReparentNotify back to the root does not count as
  // docked, and the loop keeps waiting.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  while (sent && !docked && std::chrono::steady_clock::now() < end) {
    XEvent got;
    if (XCheckTypedWindowEvent(d, w, ReparentNotify, &got))
      docked = got.xreparent.parent != RootWindow(d, screen);
    else
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (!docked) {
    XDestroyWindow(d, w);
    XSync(d, False);
    return nullptr;
  }
  // The callbacks are attached only after a successful dock.
  std::unique_ptr<XEmbedIcon> icon(new XEmbedIcon(d, w));
  icon->left_ = std::move(on_left_click);
  icon->right_ = std::move(on_right_click);
  return icon;
}

XEmbedIcon::~XEmbedIcon() { remove(); }

void XEmbedIcon::remove() {
  // win_ is None after the first destroy or after forget, so later calls, including the
  // destructor's, do nothing.
  if (win_ == None) return;
  computer::x11::Deadline bound(d_);
  XDestroyWindow(d_, win_);
  XSync(d_, False);
  win_ = None;
}

void XEmbedIcon::paint() {
  computer::x11::Deadline bound(d_);
  XWindowAttributes a{};
  // Windows of depth below 24 are skipped, because the pixels are built from 8-bit channels packed
  // as 0xRRGGBB.
  if (!XGetWindowAttributes(d_, win_, &a) || a.width <= 0 || a.height <= 0 || a.depth < 24) return;
  const auto side = static_cast<std::uint32_t>(std::min(a.width, a.height));
  const std::vector<std::uint8_t> rgba = tray_picture(side);
  // The picture over the background, as 32-bit pixels the server takes in ZPixmap.
  const auto w = static_cast<std::uint32_t>(a.width), h = static_cast<std::uint32_t>(a.height);
  auto* data = static_cast<std::uint32_t*>(std::malloc(static_cast<std::size_t>(w) * h * 4));
  if (!data) return;
  // The square picture is centred: a 24x22 window gives side 22, ox 1 and oy 0, so columns 0 and
  // 23 keep the background.
  const std::uint32_t ox = (w - side) / 2, oy = (h - side) / 2;
  const std::uint32_t br = (BACKGROUND >> 16) & 0xFF, bg = (BACKGROUND >> 8) & 0xFF, bb = BACKGROUND & 0xFF;
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint32_t r = br, g = bg, b = bb;
      if (x >= ox && y >= oy && x - ox < side && y - oy < side) {
        const std::uint8_t* p = &rgba[((static_cast<std::size_t>(y - oy)) * side + (x - ox)) * 4];
        const std::uint32_t al = p[3];
        // A straight alpha blend over the background, truncated: channel 255 at alpha 128 over
        // 0x20 gives (255*128 + 32*127) / 255 = 143.
        r = (p[0] * al + br * (255 - al)) / 255;
        g = (p[1] * al + bg * (255 - al)) / 255;
        b = (p[2] * al + bb * (255 - al)) / 255;
      }
      data[static_cast<std::size_t>(y) * w + x] = r << 16 | g << 8 | b;
    }
  // A bytes_per_line of 0 lets Xlib work out the stride from the width and the 32-bit pad. Once
  // created, the image owns data, so only this failure path frees it by hand.
  XImage* img = XCreateImage(d_, a.visual, static_cast<unsigned>(a.depth), ZPixmap, 0, reinterpret_cast<char*>(data), w,
                             h, 32, 0);
  if (!img) {
    std::free(data);
    return;
  }
  GC gc = XCreateGC(d_, win_, 0, nullptr);
  XPutImage(d_, win_, gc, img, 0, 0, 0, 0, w, h);
  XFreeGC(d_, gc);
  XDestroyImage(img);  // frees the pixels
  XFlush(d_);
}

bool XEmbedIcon::handle(const XEvent& ev) {
  if (win_ == None || ev.xany.window != win_) return false;
  switch (ev.type) {
    case Expose:
      // Only the last Expose of a series repaints, since each paint redraws the whole window.
      if (ev.xexpose.count == 0) paint();
      break;
    // A resize by the tray changes the side, so the picture is drawn again.
    case ConfigureNotify: paint(); break;
    case ButtonRelease:
      if (ev.xbutton.button == 1 && left_) left_();
      // A right click passes the pointer's root coordinates.
      if (ev.xbutton.button == 3 && right_) right_(ev.xbutton.x_root, ev.xbutton.y_root);
      break;
    default: break;
  }
  // Every event of the icon's window counts as handled, even ignored types.
  return true;
}

}  // namespace qelt::winctl::x11
