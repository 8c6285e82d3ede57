// A target that shows frames in an X window: the scene is an X image in an MIT-SHM segment,
// shown with XShmPutImage; when the server cannot attach the segment (a remote display, or the
// fallback forced), a plain X image shown with XPutImage.
#pragma once

#include "toolkit/gfx/cairo/cairo_gfx.h"

// Xlib defines Status as a macro: below, gfx::Status is spelled out.
#include <X11/Xlib.h>
#include <X11/extensions/XShm.h>

namespace qelt::ui::gfx {

class XShmTarget final : public Target {
 public:
  // Draws for the window, whose visual must be 24 or 32 bits deep with 32-bit pixels in the
  // order blue, green, red (the scene's format). With use_shm false the XPutImage path is taken.
  XShmTarget(Display* display, ::Window window, Visual* visual, int depth, bool use_shm = true);
  ~XShmTarget() override;
  XShmTarget(const XShmTarget&) = delete;
  XShmTarget& operator=(const XShmTarget&) = delete;

  std::expected<void, std::string> resize(std::uint32_t width, std::uint32_t height) override;
  cairo_surface_t* surface() override { return surface_; }
  // Waits for the server to finish reading the last frame (ShmCompletion). Other events stay
  // queued for the window's loop. Fails after two seconds without it.
  std::expected<void, std::string> wait_ready() override;
  std::expected<void, std::string> present() override;

  // Whether frames go through the shared segment (else XPutImage).
  bool shared() const { return shm_attached_; }

 private:
  void release();

  Display* display_;
  ::Window window_;
  Visual* visual_;
  int depth_;
  bool allow_shm_;
  GC gc_ = nullptr;
  XImage* image_ = nullptr;
  XShmSegmentInfo shm_{};
  bool shm_attached_ = false;
  bool pending_ = false;  // a ShmCompletion is still to come
  unsigned long put_serial_ = 0;  // request number of the last XShmPutImage
  int completion_type_ = 0;
  cairo_surface_t* surface_ = nullptr;
  std::uint32_t width_ = 0, height_ = 0;
};

}  // namespace qelt::ui::gfx
