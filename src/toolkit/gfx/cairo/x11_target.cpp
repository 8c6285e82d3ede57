/*
 * Shows cairo frames in an X window without copying pixels. The cairo surface draws straight into
 * an XImage's memory. That memory is a SysV shared-memory segment attached to the server when
 * MIT-SHM works, and plain calloc memory otherwise. resize rebuilds the image and surface, and
 * present sends the image. A shared put runs asynchronously, so present and resize first call
 * wait_ready, which waits for the ShmCompletion of the previous put before the pixels are touched
 * again. release tears things down in a fixed order: cairo surface, then segment detach, then
 * XImage.
 */
#include "toolkit/gfx/cairo/x11_target.h"

#include <X11/Xutil.h>
#include <poll.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>

namespace qelt::ui::gfx {

namespace {

// Set by the temporary error handler around XShmAttach. Its value is only meaningful between
// installing the handler and restoring the old one.
bool x_error_seen = false;
int trap_x_error(Display*, XErrorEvent*) {
  x_error_seen = true;
  return 0;
}

// Bundled into one pointer for XCheckIfEvent's predicate argument.
struct CompletionMatch {
  int type;
  ::Window window;
  unsigned long serial;  // of the put request waited for
};

Bool is_completion(Display*, XEvent* event, XPointer arg) {
  const auto* match = reinterpret_cast<const CompletionMatch*>(arg);
  if (event->type != match->type) return False;
  const auto* done = reinterpret_cast<const XShmCompletionEvent*>(event);
  // The >= also accepts the completion of a later put to the same window.
  return done->drawable == match->window && done->serial >= match->serial ? True : False;
}

}  // namespace

XShmTarget::XShmTarget(Display* display, ::Window window, Visual* visual, int depth, bool use_shm)
    : display_(display), window_(window), visual_(visual), depth_(depth), allow_shm_(use_shm) {
  // One GC with default values serves both XShmPutImage and XPutImage. It is freed in the
  // destructor.
  gc_ = XCreateGC(display_, window_, 0, nullptr);
}

XShmTarget::~XShmTarget() {
  (void)wait_ready();
  release();
  if (gc_) XFreeGC(display_, gc_);
}

void XShmTarget::release() {
  // The surface goes first because it points into the image's memory.
  if (surface_) cairo_surface_destroy(surface_);
  surface_ = nullptr;
  if (!image_) return;
  if (shm_attached_) {
    XShmDetach(display_, &shm_);
    // The sync makes the server process the detach before the local mapping is removed.
    XSync(display_, False);
    shmdt(shm_.shmaddr);
    shm_attached_ = false;
  } else {
    // Fallback memory came from calloc. Nulling data afterwards stops XDestroyImage from freeing
    // it a second time, or from freeing a shared mapping.
    std::free(image_->data);
  }
  image_->data = nullptr;
  XDestroyImage(image_);
  image_ = nullptr;
}

std::expected<void, std::string> XShmTarget::resize(std::uint32_t w, std::uint32_t h) {
  // These checks come before any teardown, so a refused size leaves the current image and surface
  // in use.
  if (w > MAX_IMAGE_SIDE || h > MAX_IMAGE_SIDE) return std::unexpected(std::string("scene too large"));
  if (depth_ != 24 && depth_ != 32) return std::unexpected(std::string("the window's visual is not 24 or 32 bits deep"));
  // If the previous frame times out, resize fails here with the old image still in place.
  if (auto ready = wait_ready(); !ready) return ready;
  release();
  const unsigned width = w, height = h;
  if (allow_shm_ && XShmQueryExtension(display_)) {
    image_ = XShmCreateImage(display_, visual_, static_cast<unsigned>(depth_), ZPixmap, nullptr, &shm_, width, height);
    if (image_) {
      // The segment holds height rows of the server's line length. Mode 0600 limits access to the
      // owning user.
      shm_.shmid = shmget(IPC_PRIVATE, static_cast<std::size_t>(image_->bytes_per_line) * height, IPC_CREAT | 0600);
      // (void*)-1 is shmat's failure value. A failed shmget is routed onto the same path.
      void* addr = shm_.shmid >= 0 ? shmat(shm_.shmid, nullptr, 0) : reinterpret_cast<void*>(-1);
      if (addr != reinterpret_cast<void*>(-1)) {
        shm_.shmaddr = image_->data = static_cast<char*>(addr);
        shm_.readOnly = False;
        // The attach fails asynchronously (a server on another machine): trap it and sync.
        XSync(display_, False);
        XErrorHandler old = XSetErrorHandler(trap_x_error);
        x_error_seen = false;
        XShmAttach(display_, &shm_);
        XSync(display_, False);
        XSetErrorHandler(old);
        shm_attached_ = !x_error_seen;
        if (!shm_attached_) shmdt(addr);
      }
      // The removal mark is set whether or not the attach worked. A failed attach has already
      // detached above, so the segment disappears right away.
      if (shm_.shmid >= 0) shmctl(shm_.shmid, IPC_RMID, nullptr);  // gone once both sides detach
      if (!shm_attached_) {
        image_->data = nullptr;
        XDestroyImage(image_);
        image_ = nullptr;
      }
    }
    // The completion event's type number is relative to the extension's event base, which differs
    // between servers.
    completion_type_ = XShmGetEventBase(display_) + ShmCompletion;
  }
  if (!image_) {
    // Fallback: 4 bytes per pixel with a stride of width * 4, matching the 32-bit pad and line
    // length given to XCreateImage.
    char* data = static_cast<char*>(std::calloc(static_cast<std::size_t>(width) * height, 4));
    if (!data) return std::unexpected(std::string("out of memory for the scene"));
    image_ = XCreateImage(display_, visual_, static_cast<unsigned>(depth_), ZPixmap, 0, data, width, height, 32,
                          static_cast<int>(width * 4));
    if (!image_) {
      std::free(data);
      return std::unexpected(std::string("XCreateImage failed"));
    }
  }
  // Only 32-bit pixels stored low byte first, with blue in the lowest byte and red in the third,
  // match the surface's layout. Any other visual is refused, and everything just built is
  // released.
  if (image_->bits_per_pixel != 32 || image_->byte_order != LSBFirst || image_->blue_mask != 0xFF ||
      image_->red_mask != 0xFF0000) {
    release();
    return std::unexpected(std::string("the window's pixels are not 32-bit BGRA"));
  }
  // cairo draws into the XImage's own memory using its line length, so present sends these pixels
  // without a copy.
  surface_ = cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(image_->data), CAIRO_FORMAT_ARGB32,
                                                 static_cast<int>(w), static_cast<int>(h), image_->bytes_per_line);
  if (cairo_surface_status(surface_) != CAIRO_STATUS_SUCCESS) {
    const std::string error = cairo_status_to_string(cairo_surface_status(surface_));
    release();
    return std::unexpected("scene: " + error);
  }
  // The stored size changes only on success. present uses it for the put rectangle.
  width_ = w;
  height_ = h;
  return {};
}

// Checks the queue, and between checks sleeps in poll for at most 50 ms at a time, for at most 2
// seconds in all.
std::expected<void, std::string> XShmTarget::wait_ready() {
  if (!pending_) return {};
  CompletionMatch match{completion_type_, window_, put_serial_};
  XEvent event;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  for (;;) {
    // The completion itself, or (when the window's loop took it from the queue first) anything
    // the server sent after it handled the put request: either way it is done reading.
    const bool completed = XCheckIfEvent(display_, &event, is_completion, reinterpret_cast<XPointer>(&match));
    if (completed || LastKnownRequestProcessed(display_) >= put_serial_) {
      pending_ = false;
      return {};
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      // pending_ is cleared on timeout too, so the next frame does not wait for the same lost
      // completion again.
      pending_ = false;
      return std::unexpected(std::string("the X server did not finish showing the last frame"));
    }
    pollfd fd{ConnectionNumber(display_), POLLIN, 0};
    // Wakes when the connection becomes readable or after the shorter of 50 ms and the time left,
    // then checks again.
    poll(&fd, 1, static_cast<int>(std::min<long>(left.count(), 50)));
  }
}

std::expected<void, std::string> XShmTarget::present() {
  if (!image_) return std::unexpected(std::string("no scene"));
  if (auto ready = wait_ready(); !ready) return ready;  // one put in flight at a time
  cairo_surface_flush(surface_);
  if (shm_attached_) {
    // The serial of the next request, taken before the put, is the put's own serial. wait_ready
    // compares against it.
    put_serial_ = NextRequest(display_);
    // The final True asks the server to send ShmCompletion once it has read the segment.
    XShmPutImage(display_, window_, gc_, image_, 0, 0, 0, 0, width_, height_, True);
    pending_ = true;
  } else {
    // XPutImage carries the pixels inside the request, so cairo may draw again at once and
    // pending_ stays false.
    XPutImage(display_, window_, gc_, image_, 0, 0, 0, 0, width_, height_);
  }
  // Sends the buffered requests without waiting for the server.
  XFlush(display_);
  return {};
}

}  // namespace qelt::ui::gfx
