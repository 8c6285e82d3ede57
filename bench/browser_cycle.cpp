// One browser cycle of a page capture, without the capture itself: start to attached, a
// Runtime.evaluate round trip, a 1440 × 900 screenshot through base64 and PNG decoding to the
// model's width, and the teardown. Goals: a round trip under 2 ms, a teardown under 200 ms.
// Runs the installed Chromium with every name lookup kept on this machine.
#include <benchmark/benchmark.h>

#include "bench_browser.h"
#include "design/browser.h"
#include "design/images.h"

#include <atomic>
#include <chrono>
#include <optional>

namespace {

using namespace qelt::design;
using qelt::bench::NO_STOP;
using qelt::bench::start_or_skip;
using Clock = std::chrono::steady_clock;

// A page with text and gradients, so that its screenshot is a PNG of ordinary size.
constexpr const char* PAGE =
    "data:text/html,<!doctype html><html><body style=\"margin:0;font:16px sans-serif;"
    "background:linear-gradient(135deg,%23f4f1ea,%231b4f72)\"><h1 style=\"padding:40px\">Design review</h1>"
    "<p style=\"padding:0 40px;max-width:700px\">A paragraph of text with a few words in it, set on a background "
    "that changes colour from one corner to the other.</p></body></html>";

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

void BM_StartToAttached(benchmark::State& state) {
  for (auto _ : state) {
    const auto t = Clock::now();
    Browser b = start_or_skip(state);
    state.SetIterationTime(ms_since(t) / 1000.0);
    if (!b.session) return;
  }
}
BENCHMARK(BM_StartToAttached)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_EvaluateRoundTrip(benchmark::State& state) {
  Browser b = start_or_skip(state);
  if (!b.session) return;
  for (auto _ : state) {
    auto v = b.session->evaluate("1 + 1", NO_STOP);
    if (!v) {
      state.SkipWithError(v.error().c_str());
      return;
    }
    benchmark::DoNotOptimize(v);
  }
}
BENCHMARK(BM_EvaluateRoundTrip)->Iterations(500)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_ScreenshotToModelImage(benchmark::State& state) {
  Browser b = start_or_skip(state);
  if (!b.session) return;
  if (auto e = b.session->emulate(BROWSER_WIDTH, BROWSER_HEIGHT, false, NO_STOP); !e) return state.SkipWithError(e.error().c_str());
  if (auto l = b.session->load_page(PAGE, NO_STOP); !l) return state.SkipWithError(l.error().c_str());
  std::size_t png_bytes = 0;
  for (auto _ : state) {
    auto shot = b.session->screenshot(NO_STOP);
    if (!shot) return state.SkipWithError(shot.error().c_str());
    auto img = decode_png(*shot, MODEL_IMAGE_WIDTH);
    if (!img || img->width != 1024 || img->height != 640) return state.SkipWithError("the screenshot did not decode");
    png_bytes = shot->size();
  }
  state.counters["png_kB"] = static_cast<double>(png_bytes) / 1024.0;
}
BENCHMARK(BM_ScreenshotToModelImage)->Iterations(20)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_Teardown(benchmark::State& state) {
  for (auto _ : state) {
    Browser b = start_or_skip(state);
    if (!b.session) return;
    if (auto l = b.session->load_page(PAGE, NO_STOP); !l) return state.SkipWithError(l.error().c_str());
    const auto t = Clock::now();
    b.session.reset();
    b.process.reset();
    state.SetIterationTime(ms_since(t) / 1000.0);
  }
}
BENCHMARK(BM_Teardown)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
