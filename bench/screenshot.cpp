// A whole screenshot of a 1920 × 1080 screen (a private Xvfb with a busy picture on it): reading
// the root through MIT-SHM against XGetImage side by side in one run, then each stage of the
// capture (read, downscale, PNG) and the whole capture. Goal: a whole screenshot under 60 ms.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sys/ipc.h>
#include <sys/shm.h>

#include "private_xvfb.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>

#include "computer/capture.h"
#include "computer/image.h"
#include "computer/ports.h"

namespace {

using namespace qelt;
using Clock = std::chrono::steady_clock;
constexpr int W = 1920, H = 1080;

// Gradients with text-like speckles: compresses about as well as a desktop does.
void paint(const std::string& name) {
  Display* d = XOpenDisplay(name.c_str());
  if (!d) return;
  const int s = DefaultScreen(d);
  char* data = static_cast<char*>(std::malloc(std::size_t{W} * H * 4));
  unsigned seed = 7;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      seed = seed * 1103515245 + 12345;
      const bool speck = (y / 14) % 3 == 0 && ((seed >> 16) & 7) == 0;
      auto* p = reinterpret_cast<std::uint8_t*>(data) + (std::size_t{y} * W + x) * 4;
      p[0] = speck ? 20 : static_cast<std::uint8_t>(x * 255 / W);
      p[1] = speck ? 20 : static_cast<std::uint8_t>(y * 255 / H);
      p[2] = speck ? 20 : static_cast<std::uint8_t>(128 + (x + y) % 64);
      p[3] = 0;
    }
  XImage* img = XCreateImage(d, DefaultVisual(d, s), DefaultDepth(d, s), ZPixmap, 0, data, W, H, 32, W * 4);
  Pixmap pm = XCreatePixmap(d, DefaultRootWindow(d), W, H, DefaultDepth(d, s));
  XPutImage(d, pm, DefaultGC(d, s), img, 0, 0, 0, 0, W, H);
  XSetWindowBackgroundPixmap(d, DefaultRootWindow(d), pm);
  XClearWindow(d, DefaultRootWindow(d));
  XSync(d, False);
  XDestroyImage(img);
  XFreePixmap(d, pm);
  XCloseDisplay(d);
}

// The server, with DISPLAY naming it and the picture on its root.
const std::string& private_display() {
  static bench::PrivateXvfb server("1920x1080x24");
  static bool painted = [] {
    if (server.name.empty()) return false;
    setenv("DISPLAY", server.name.c_str(), 1);
    paint(server.name);
    return true;
  }();
  (void)painted;
  return server.name;
}

// Reading the whole root once per iteration by each path; the ratio XGetImage / XShmGetImage.
void BM_ReadShmVsGetImage(benchmark::State& state) {
  if (private_display().empty()) return state.SkipWithError("no Xvfb");
  Display* d = XOpenDisplay(private_display().c_str());
  if (!d) return state.SkipWithError("no display");
  const int s = DefaultScreen(d);
  XShmSegmentInfo shm{};
  XImage* img = XShmCreateImage(d, DefaultVisual(d, s), DefaultDepth(d, s), ZPixmap, nullptr, &shm, W, H);
  shm.shmid = shmget(IPC_PRIVATE, std::size_t(img->bytes_per_line) * H, IPC_CREAT | 0600);
  shm.shmaddr = img->data = static_cast<char*>(shmat(shm.shmid, nullptr, 0));
  XShmAttach(d, &shm);
  XSync(d, False);
  shmctl(shm.shmid, IPC_RMID, nullptr);
  double shm_s = 0, get_s = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    XShmGetImage(d, DefaultRootWindow(d), img, 0, 0, AllPlanes);
    auto t1 = Clock::now();
    XImage* got = XGetImage(d, DefaultRootWindow(d), 0, 0, W, H, AllPlanes, ZPixmap);
    auto t2 = Clock::now();
    XDestroyImage(got);
    shm_s += std::chrono::duration<double>(t1 - t0).count();
    get_s += std::chrono::duration<double>(t2 - t1).count();
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["shm_ms"] = 1000 * shm_s / n;
  state.counters["getimage_ms"] = 1000 * get_s / n;
  state.counters["getimage_over_shm"] = get_s / shm_s;
  XShmDetach(d, &shm);
  shmdt(shm.shmaddr);
  img->data = nullptr;
  XDestroyImage(img);
  XCloseDisplay(d);
}
BENCHMARK(BM_ReadShmVsGetImage)->Unit(benchmark::kMillisecond);

// The capture's stages one after the other on the same pixels: the port's read (MIT-SHM and the
// copy into the buffer), the downscale to 1456 × 819 and the PNG.
void BM_ScreenshotStages(benchmark::State& state) {
  if (private_display().empty()) return state.SkipWithError("no Xvfb");
  auto screen = computer::platform_screen();
  std::vector<std::uint8_t> pixels(std::size_t{W} * H * 4);
  double read_s = 0, scale_s = 0, png_s = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    if (!screen->read({0, 0, W, H}, pixels)) return state.SkipWithError("read failed");
    auto t1 = Clock::now();
    auto small = computer::downscale(pixels, W, H, 1456, 819);
    auto t2 = Clock::now();
    auto png = computer::encode_png(small, 1456, 819);
    auto t3 = Clock::now();
    benchmark::DoNotOptimize(png);
    read_s += std::chrono::duration<double>(t1 - t0).count();
    scale_s += std::chrono::duration<double>(t2 - t1).count();
    png_s += std::chrono::duration<double>(t3 - t2).count();
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["read_ms"] = 1000 * read_s / n;
  state.counters["downscale_ms"] = 1000 * scale_s / n;
  state.counters["png_ms"] = 1000 * png_s / n;
}
BENCHMARK(BM_ScreenshotStages)->Unit(benchmark::kMillisecond);

// The whole screenshot as the tool takes it (screen size, read, downscale, map, last shot, PNG).
void BM_WholeScreenshot(benchmark::State& state) {
  if (private_display().empty()) return state.SkipWithError("no Xvfb");
  for (auto _ : state) {
    auto shot = computer::capture_screen(std::nullopt);
    if (!shot) return state.SkipWithError(shot.error().c_str());
    state.counters["png_kb"] = static_cast<double>(shot->png.size()) / 1024;
  }
}
BENCHMARK(BM_WholeScreenshot)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
