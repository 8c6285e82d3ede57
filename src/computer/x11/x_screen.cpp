// Reading the screen from the X server: the root window through MIT-SHM (XShmGetImage), with
// XGetImage when shared memory cannot be had. Only the part of an area that lies on the root
// window is read; asking for more would fail with BadMatch.
#include <algorithm>
#include <cstring>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>

#include "computer/ports.h"
#include "computer/x11/x_display.h"
#include "os/screen.h"

namespace qelt::computer {
namespace {

// One shared-memory image of this thread's connection, kept between captures of one size.
struct ShmImage {
  Display* display = nullptr;
  XImage* image = nullptr;
  XShmSegmentInfo shm{};
  bool unusable = false;  // the server refused shared memory: XGetImage from now on

  // Drops the client's side of the image.
  void forget() {
    if (!image) return;
    shmdt(shm.shmaddr);
    image->data = nullptr;
    XDestroyImage(image);
    image = nullptr;
  }
  void release() {
    if (!image) return;
    XShmDetach(display, &shm);
    XSync(display, False);
    forget();
  }
  // At the thread's end the connection closes after this and detaches the server's side.
  ~ShmImage() { forget(); }

  XImage* get(Display* d, int width, int height) {
    if (unusable) return nullptr;
    if (display != d) {
      forget();  // a connection that is gone took the server's side with it
      display = d;
      if (!XShmQueryExtension(d)) unusable = true;
    }
    if (unusable) return nullptr;
    if (image && image->width == width && image->height == height) return image;
    release();
    const int screen = DefaultScreen(d);
    image = XShmCreateImage(d, DefaultVisual(d, screen), static_cast<unsigned>(DefaultDepth(d, screen)), ZPixmap,
                            nullptr, &shm, static_cast<unsigned>(width), static_cast<unsigned>(height));
    if (!image) return nullptr;
    shm.shmid = shmget(IPC_PRIVATE, static_cast<std::size_t>(image->bytes_per_line) * height, IPC_CREAT | 0600);
    void* addr = shm.shmid >= 0 ? shmat(shm.shmid, nullptr, 0) : reinterpret_cast<void*>(-1);
    bool attached = false;
    if (addr != reinterpret_cast<void*>(-1)) {
      shm.shmaddr = image->data = static_cast<char*>(addr);
      shm.readOnly = False;
      x11::ErrorTrap trap(d);
      XShmAttach(d, &shm);
      attached = !trap.failed();
      if (!attached) shmdt(addr);
    }
    if (shm.shmid >= 0) shmctl(shm.shmid, IPC_RMID, nullptr);  // freed once both sides detach
    if (!attached) {
      image->data = nullptr;
      XDestroyImage(image);
      image = nullptr;
      unusable = true;
    }
    return image;
  }
};
thread_local ShmImage t_shm;

int mask_shift(unsigned long mask) {
  int s = 0;
  while (mask && !(mask & 1)) {
    mask >>= 1;
    ++s;
  }
  return s;
}

// Copies the image into `out` at (ox, oy) of a buffer `stride_px` pixels wide, as blue, green,
// red, 0.
void copy_image(const XImage* img, std::uint8_t* out, int ox, int oy, int stride_px) {
  const bool direct = img->bits_per_pixel == 32 && img->byte_order == LSBFirst && img->red_mask == 0xff0000 &&
                      img->green_mask == 0xff00 && img->blue_mask == 0xff;
  for (int y = 0; y < img->height; ++y) {
    std::uint8_t* row = out + (static_cast<std::size_t>(oy + y) * stride_px + ox) * 4;
    if (direct) {
      std::memcpy(row, img->data + static_cast<std::size_t>(y) * img->bytes_per_line,
                  static_cast<std::size_t>(img->width) * 4);
      continue;
    }
    const int rs = mask_shift(img->red_mask), gs = mask_shift(img->green_mask), bs = mask_shift(img->blue_mask);
    const unsigned long rm = img->red_mask >> rs, gm = img->green_mask >> gs, bm = img->blue_mask >> bs;
    for (int x = 0; x < img->width; ++x) {
      const unsigned long px = XGetPixel(const_cast<XImage*>(img), x, y);
      auto scale = [](unsigned long v, unsigned long max) { return max ? static_cast<std::uint8_t>(v * 255 / max) : 0; };
      row[x * 4] = scale((px >> bs) & bm, bm);
      row[x * 4 + 1] = scale((px >> gs) & gm, gm);
      row[x * 4 + 2] = scale((px >> rs) & rm, rm);
    }
  }
}

class XScreen final : public ScreenPort {
 public:
  std::optional<Rect> primary() override {
    auto s = os::read_display_screen();
    if (!s) return std::nullopt;
    return Rect{s->x, s->y, static_cast<std::int32_t>(s->width), static_cast<std::int32_t>(s->height)};
  }

  bool read(Rect area, std::span<std::uint8_t> out) override {
    Display* d = x11::thread_display();
    if (!d) return false;
    x11::Deadline deadline(d);
    const Window root = DefaultRootWindow(d);
    XWindowAttributes attrs{};
    if (!XGetWindowAttributes(d, root, &attrs)) return false;
    // The part of the area on the root window, in root pixels.
    const std::int64_t x0 = std::max<std::int64_t>(area.x, 0), y0 = std::max<std::int64_t>(area.y, 0);
    const std::int64_t x1 = std::min<std::int64_t>(std::int64_t{area.x} + area.width, attrs.width);
    const std::int64_t y1 = std::min<std::int64_t>(std::int64_t{area.y} + area.height, attrs.height);
    if (x1 <= x0 || y1 <= y0) return true;  // wholly off the desktop: all zero
    const int w = static_cast<int>(x1 - x0), h = static_cast<int>(y1 - y0);
    const int ox = static_cast<int>(x0 - area.x), oy = static_cast<int>(y0 - area.y);

    if (XImage* img = t_shm.get(d, w, h)) {
      x11::ErrorTrap trap(d);
      const bool got = XShmGetImage(d, root, img, static_cast<int>(x0), static_cast<int>(y0), AllPlanes);
      if (got && !trap.failed()) {
        copy_image(img, out.data(), ox, oy, area.width);
        return true;
      }
    }
    x11::ErrorTrap trap(d);
    XImage* img = XGetImage(d, root, static_cast<int>(x0), static_cast<int>(y0), static_cast<unsigned>(w),
                            static_cast<unsigned>(h), AllPlanes, ZPixmap);
    if (!img || trap.failed()) {
      if (img) XDestroyImage(img);
      return false;
    }
    copy_image(img, out.data(), ox, oy, area.width);
    XDestroyImage(img);
    return true;
  }
};

}  // namespace

std::shared_ptr<ScreenPort> platform_screen() {
  static auto port = std::make_shared<XScreen>();
  return port;
}

}  // namespace qelt::computer
