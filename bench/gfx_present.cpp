// Showing a full frame in an X window: XShmPutImage (waiting for its completion) against
// XPutImage (waiting for the server to take it), side by side in one run at 1x and 2x; and the
// default backdrop's one-time build against its per-frame copy. Starts a private Xvfb.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>

#include "private_xvfb.h"
#include "toolkit/gfx/cairo/cairo_gfx.h"
#include "toolkit/gfx/cairo/x11_target.h"
#include "mapped_window.h"

namespace {

using namespace qelt;
using namespace qelt::ui;
using Clock = std::chrono::steady_clock;

const std::string& private_display() {
  static bench::PrivateXvfb server("2700x1800x24");
  return server.name;
}

using Window = bench::MappedWindow;

std::unique_ptr<gfx::CairoGfx> context_for(Window& w, unsigned width, unsigned height, int scale, bool shm) {
  const int s = DefaultScreen(w.dpy);
  auto made = gfx::CairoGfx::create(
      std::make_unique<gfx::XShmTarget>(w.dpy, w.win, DefaultVisual(w.dpy, s), DefaultDepth(w.dpy, s), shm), width,
      height, 96.0f * scale);
  return made ? std::move(*made) : nullptr;
}

// One full frame presented by each path per iteration; counters give each path's mean time and
// the ratio XPutImage / XShmPutImage.
void BM_PresentShmVsPut(benchmark::State& state) {
  const int scale = static_cast<int>(state.range(0));
  const unsigned w = 1320 * scale, h = 860 * scale;
  if (private_display().empty()) return state.SkipWithError("no Xvfb");
  Window win(private_display(), w, h);
  if (!win.dpy) return state.SkipWithError("no display");
  gfx::set_clear_color(std::nullopt);
  auto shm = context_for(win, w, h, scale, true);
  auto put = context_for(win, w, h, scale, false);
  if (!shm || !put || !static_cast<gfx::XShmTarget&>(shm->target()).shared()) return state.SkipWithError("no context");
  for (auto* g : {shm.get(), put.get()}) {  // a real picture in both scenes
    (void)g->begin_frame();
    (void)g->end_frame();
  }
  double shm_s = 0, put_s = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    (void)shm->target().present();
    (void)shm->target().wait_ready();  // the server has read the segment
    auto t1 = Clock::now();
    (void)put->target().present();
    XSync(win.dpy, False);  // the server has taken the image
    auto t2 = Clock::now();
    shm_s += std::chrono::duration<double>(t1 - t0).count();
    put_s += std::chrono::duration<double>(t2 - t1).count();
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["shm_ms"] = 1000 * shm_s / n;
  state.counters["put_ms"] = 1000 * put_s / n;
  state.counters["put_over_shm"] = put_s / shm_s;
}
BENCHMARK(BM_PresentShmVsPut)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// The backdrop rendered for a size (glows, rings, the blurred ring pass).
void BM_BackdropBuild(benchmark::State& state) {
  const int scale = static_cast<int>(state.range(0));
  auto made = gfx::CairoGfx::create(std::make_unique<gfx::ImageTarget>(), 1320 * scale, 860 * scale, 96.0f * scale);
  if (!made) return state.SkipWithError("no context");
  for (auto _ : state) benchmark::DoNotOptimize((*made)->build_backdrop());
}
BENCHMARK(BM_BackdropBuild)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// A frame's background when the backdrop is cached: one nearest-neighbour source copy.
void BM_BackdropCopy(benchmark::State& state) {
  const int scale = static_cast<int>(state.range(0));
  gfx::set_clear_color(std::nullopt);
  auto made = gfx::CairoGfx::create(std::make_unique<gfx::ImageTarget>(), 1320 * scale, 860 * scale, 96.0f * scale);
  if (!made) return state.SkipWithError("no context");
  gfx::CairoGfx& g = **made;
  (void)g.begin_frame();  // builds it once
  (void)g.end_frame();
  for (auto _ : state) {
    (void)g.begin_frame();
    (void)g.end_frame();
  }
}
BENCHMARK(BM_BackdropCopy)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
