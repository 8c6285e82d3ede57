// The page capture's own work: both page scripts on a generated page of 6,000 elements, and the
// model copies of a capture's five shots. Goals: the two scripts together under 1 s, one model
// copy under 50 ms. Runs the installed Chromium with every name lookup kept on this machine.
#include <benchmark/benchmark.h>

#include "bench_browser.h"
#include "design/browser.h"
#include "design/capture.h"
#include "design/page_scripts.h"

#include <fmt/format.h>

#include <atomic>
#include <string>
#include <vector>

namespace {

using namespace qelt::design;
using qelt::bench::NO_STOP;
using qelt::bench::start_or_skip;

// 1,000 sections of six elements each, with varied colours, type, borders, radii and spacing.
std::string generated_page() {
  std::string html = "<style>:root{--brand:#1b4f72;--gap:12px} section{display:grid;gap:8px;padding:16px;"
                     "margin:0 auto;max-width:960px;transition:opacity .2s ease} a{border-radius:999px}</style>";
  // Each pass adds one section holding five children, so 1,000 passes give the 6,000 elements the
  // count check below expects; for i = 300 the background is rgb(44,52,60) and the heading 18 +
  // 300 % 30 = 18 px.
  for (int i = 0; i < 1000; ++i)
    html += fmt::format(
        "<section style=\"background:rgb({0},{1},{2});border-bottom:1px solid rgb({2},{1},{0})\">"
        "<h2 style=\"font-size:{3}px;letter-spacing:-0.5px\">Section {4}</h2><p style=\"color:rgb({1},{0},{2})\">"
        "Some words of body text for section {4}.</p><a href=\"#\" style=\"background:rgb(20,20,{0});padding:10px "
        "18px\">Go</a><span style=\"box-shadow:0 1px 3px rgba(0,0,0,.2)\">tag</span><div>note</div></section>",
        i % 256, (i * 7) % 256, (i * 13) % 256, 18 + i % 30, i);
  return html;
}

void BM_PageScriptsOn6000Elements(benchmark::State& state) {
  Browser b = start_or_skip(state);
  if (!b.session) return;
  (void)b.session->emulate(DESKTOP_WIDTH, DESKTOP_HEIGHT, false, NO_STOP);
  // The page goes into the script as a JSON string literal, so its quotes are escaped, and the
  // script's last expression, the element count, is what evaluate returns.
  const std::string write = fmt::format("document.open(); document.write({}); document.close(); "
                                        "document.querySelectorAll('body *').length",
                                        qelt::json::Value(generated_page()).dump());
  auto count = b.session->evaluate(write, NO_STOP);
  // A failed evaluation or any count other than 6,000 means the page the scripts measure is not
  // the intended one, so the benchmark is skipped rather than timed.
  if (!count || *count != 6000) {
    state.SkipWithError("the generated page did not load");
    return;
  }
  // The page is written once, so every iteration runs both scripts against the same document; one
  // iteration's time is their sum, the figure the 1 s goal refers to.
  for (auto _ : state) {
    auto m = b.session->evaluate(MEASURE_SCRIPT, NO_STOP);
    auto t = b.session->evaluate(TECHNIQUES_SCRIPT, NO_STOP);
    if (!m || !t) {
      state.SkipWithError("a page script failed");
      return;
    }
  }
}
BENCHMARK(BM_PageScriptsOn6000Elements)->Iterations(5)->Unit(benchmark::kMillisecond);

// The shots are taken inside a block so that the browser is torn down before the loop, and the
// timings hold only model_copy.
void BM_ModelCopyOfAShot(benchmark::State& state) {
  std::vector<std::string> shots;
  {
    Browser b = start_or_skip(state);
    if (!b.session) return;
    (void)b.session->emulate(DESKTOP_WIDTH, DESKTOP_HEIGHT, false, NO_STOP);
    (void)b.session->evaluate(fmt::format("document.open(); document.write({}); document.close(); true",
                                          qelt::json::Value(generated_page()).dump()),
                              NO_STOP);
    // Four desktop shots scrolled to 0, 900, 1800 and 2700, then one phone shot: the capture's
    // five.
    for (int i = 0; i < 4; ++i) {
      (void)b.session->evaluate(fmt::format("window.scrollTo(0,{})", i * 900), NO_STOP);
      auto png = b.session->screenshot(NO_STOP);
      // A failed shot is dropped here; the size check below then skips the benchmark.
      if (png) shots.push_back(std::move(*png));
    }
    (void)b.session->emulate(PHONE_WIDTH, PHONE_HEIGHT, true, NO_STOP);
    auto phone = b.session->screenshot(NO_STOP);
    if (phone) shots.push_back(std::move(*phone));
  }
  if (shots.size() != 5) {
    state.SkipWithError("the shots could not be taken");
    return;
  }
  std::size_t i = 0;
  // The index cycles through the five shots, so 25 iterations copy each shot five times.
  for (auto _ : state) benchmark::DoNotOptimize(model_copy(shots[i++ % shots.size()]));
}
BENCHMARK(BM_ModelCopyOfAShot)->Iterations(25)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
