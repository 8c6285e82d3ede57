// One keystroke frame of a focused text field: a character typed, the tree built, laid out and
// painted through the Cairo context's image target at 1x, for a field holding 100 and 10,000
// characters, in the plain style and as a glass pill. Reported: CPU time per frame (the goal for
// 10,000 characters is 1 ms).
#include <benchmark/benchmark.h>

#include <string>

#include "toolkit/gfx/cairo/cairo_gfx.h"
#include "toolkit/ui/layout.h"
#include "toolkit/ui/paint.h"
#include "toolkit/ui/ui.h"
#include "toolkit/ui/window_state.h"
#include "toolkit/widgets/text_field.h"

namespace {

using namespace qelt::ui;

constexpr Id kField = 0xbe7f;
constexpr std::array<float, 2> kView{640, 120};

std::string sample(std::size_t n) {
  const std::string words = "the quick brown fox jumps over the lazy dog, ";
  std::string s;
  while (s.size() < n) s += words;
  s.resize(n);
  return s;
}

void BM_TextFieldKeystrokeFrame(benchmark::State& bench) {
  auto made = gfx::CairoGfx::create(std::make_unique<gfx::ImageTarget>(), 640, 120, 96.0f);
  if (!made) {
    bench.SkipWithError(made.error().c_str());
    return;
  }
  gfx::CairoGfx& g = **made;
  WindowState state;
  state.focus = kField;
  const std::string base = sample(static_cast<std::size_t>(bench.range(0)));
  std::string text = base;
  TextFieldOptions options;
  options.placeholder = "Ask anything";
  options.width = SizeMode::fill(1);
  options.height = 42;
  options.pill = bench.range(1) != 0;
  double time = 0;
  std::uint32_t typed = 0;

  auto frame = [&] {
    (void)g.begin_frame();
    state.frame += 1;
    Ui ui(state, &g, kView);
    time += 1.0 / 60;
    ui.time = time;
    ui.events.push_back(event::Text{'a' + typed++ % 26});
    NodeStyle pad;
    pad.padding = {20, 20, 20, 20};
    ui.node(pad, [&](Ui& u) { (void)text_field(u, kField, text, options); });
    layout::layout_frame(ui, g.text(), state.scrolls);
    PaintOutput out = paint::paint_frame(ui, g);
    state.hits = std::move(out.hits);
    state.rects = std::move(out.rects);
    (void)g.end_frame();
    if (text.size() > base.size() + 200) text = base;
  };
  for (int i = 0; i < 5; ++i) frame();
  for (auto _ : bench) frame();
  bench.SetLabel(std::to_string(base.size()) + " characters" + (options.pill ? ", glass pill" : ""));
}

BENCHMARK(BM_TextFieldKeystrokeFrame)->Args({100, 0})->Args({10000, 0})->Args({100, 1})->Args({10000, 1})->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
