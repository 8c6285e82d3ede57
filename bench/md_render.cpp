// The chat Markdown on every frame a reply is on screen: md::render (parse, build) and the
// layout of its nodes with the real text system, for a representative long reply (about 20 KB
// of prose, three fenced blocks of 100 lines and a 400-line diff) and for a code block holding
// one minified line of 50,000 characters. Reported: time per call and the nodes it adds. The
// "cached parse" case builds from blocks parsed once, as a view keeping the parse would.
#include <benchmark/benchmark.h>

#include <string>

#include "app/md.h"
#include "toolkit/gfx/cairo/cairo_gfx.h"
#include "toolkit/ui/layout.h"
#include "toolkit/ui/ui.h"
#include "toolkit/ui/window_state.h"

namespace {

using namespace qelt::ui;

constexpr std::array<float, 2> kViewport{1320, 860};

std::string long_reply() {
  std::string s = "# Findings\n\n";
  const std::string sentence =
      "The build now links the toolkit once, and the **views** read the `settings` through one helper; "
      "see [the notes](docs/notes.md) for the details. ";
  for (int p = 0; s.size() < 20000; ++p) {
    if (p % 6 == 0) s += "## Part " + std::to_string(p / 6 + 1) + "\n";
    if (p % 4 == 1) {
      s += "- " + sentence + "\n- [x] " + sentence + "\n";
    } else {
      for (int k = 0; k < 3; ++k) s += sentence;
      s += "\n\n";
    }
  }
  const char* tags[] = {"py", "rust", "sh"};
  for (const char* tag : tags) {
    s += std::string("```") + tag + "\n";
    for (int i = 0; i < 100; ++i)
      s += "    let value_" + std::to_string(i) + " = compute(\"item\", " + std::to_string(i) + ") * 1.5; // note\n";
    s += "```\n\n";
  }
  s += "```diff\n--- a/src/app.cpp\n+++ b/src/app.cpp\n";
  for (int i = 0; i < 397; ++i) {
    const char mark = i % 3 == 0 ? '+' : i % 3 == 1 ? '-' : ' ';
    s += std::string(1, mark) + "  int line_" + std::to_string(i) + " = old_value + " + std::to_string(i) + ";\n";
  }
  s += "```\n";
  return s;
}

std::string minified_line() {
  std::string s = "```js\n";
  for (int i = 0; i < 25000; ++i) s += "a,";
  return s + "\n```\n";
}

struct Context {
  Context() {
    auto made = gfx::CairoGfx::create(std::make_unique<gfx::ImageTarget>(), 1320, 860, 96.0f);
    if (made) g = std::move(*made);
  }
  WindowState state;
  std::unique_ptr<gfx::CairoGfx> g;
};

template <typename Build>
void run(benchmark::State& bench, Build&& build, bool lay_out = true) {
  Context c;
  if (!c.g) {
    bench.SkipWithError("no Cairo context");
    return;
  }
  std::size_t nodes = 0;
  for (auto _ : bench) {
    c.state.frame += 1;
    Ui ui(c.state, c.g.get(), kViewport);
    NodeStyle column;
    column.width = SizeMode::fixed(760);
    ui.node(column, [&](Ui& u) { build(u); });
    if (lay_out) layout::layout_frame(ui, c.g->text(), c.state.scrolls);
    nodes = ui.nodes.size();
    benchmark::DoNotOptimize(ui.nodes.back().h);
  }
  bench.counters["nodes"] = static_cast<double>(nodes);
}

void BM_MdRenderLongReply(benchmark::State& s) {
  const std::string text = long_reply();
  s.counters["bytes"] = static_cast<double>(text.size());
  run(s, [&](Ui& ui) { qelt::md::render(ui, text); });
}

void BM_MdRenderLongReplyCachedParse(benchmark::State& s) {
  const auto blocks = qelt::md::parse(long_reply());
  run(s, [&](Ui& ui) { qelt::md::render_blocks(ui, blocks); });
}

void BM_MdBuildOnlyLongReplyCachedParse(benchmark::State& s) {
  const auto blocks = qelt::md::parse(long_reply());
  run(s, [&](Ui& ui) { qelt::md::render_blocks(ui, blocks); }, false);
}

void BM_MdParseLongReply(benchmark::State& s) {
  const std::string text = long_reply();
  for (auto _ : s) benchmark::DoNotOptimize(qelt::md::parse(text));
}

void BM_MdRenderMinifiedLine(benchmark::State& s) {
  const std::string text = minified_line();
  run(s, [&](Ui& ui) { qelt::md::render(ui, text); });
}

BENCHMARK(BM_MdRenderLongReply)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MdRenderLongReplyCachedParse)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MdBuildOnlyLongReplyCachedParse)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MdParseLongReply)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MdRenderMinifiedLine)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
