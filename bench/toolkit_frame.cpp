// Build + layout + paint-record of a 2,000-node tree, the toolkit's per-frame work without the
// renderer: a long scrolling list (mostly culled when painted) and a grid that is all on screen.
#include <benchmark/benchmark.h>

#include <string>

#include "toolkit/gfx/recording.h"
#include "toolkit/ui/window_state.h"
#include "toolkit/ui/layout.h"
#include "toolkit/ui/paint.h"
#include "toolkit/ui/ui.h"

namespace {

using namespace qelt::ui;

constexpr std::array<float, 2> kViewport{1280, 800};

// 400 rows of 5 nodes each in a scroll column: 2,002 nodes.
void build_list(Ui& ui, const std::vector<std::string>& labels) {
  NodeStyle list;
  list.id = child_id(root_id(), "list");
  list.scroll = true;
  list.height = SizeMode::fill(1);
  list.padding = {12, 12, 12, 12};
  list.gap = 2;
  list.clip = 0.0f;
  ui.node(list, [&](Ui& u) {
    for (std::uint64_t i = 0; i < 400; ++i) {
      NodeStyle row = NodeStyle::row();
      row.id = u.id("row", i);
      row.hit = HitKind::Normal;
      row.cursor = Cursor::Hand;
      row.gap = 8;
      row.padding = {8, 4, 8, 4};
      row.cross_align = CrossAlign::Center;
      u.node(row, [&](Ui& r) {
        r.paint(cmd::FillRect{gfx::Solid{1, 1, 1, 0.04f}, 6, 0});
        r.icon(static_cast<std::uint8_t>(i % 20), 16, {0.9f, 0.9f, 0.9f, 1});
        r.text(labels[i % labels.size()], TextStyle{});
        r.fill();
        TextStyle small;
        small.size = 12;
        r.text("12:04", small);
      });
    }
  });
}

// 50 cards of 40 nodes, all inside the viewport: 2,002 nodes.
void build_grid(Ui& ui, const std::vector<std::string>& labels) {
  NodeStyle grid = NodeStyle::row();
  grid.height = SizeMode::fill(1);
  grid.padding = {8, 8, 8, 8};
  grid.gap = 4;
  ui.node(grid, [&](Ui& g) {
    for (std::uint64_t c = 0; c < 10; ++c) {
      NodeStyle column;
      column.width = SizeMode::fill(1);
      column.gap = 4;
      g.node(column, [&](Ui& col) {
        for (std::uint64_t k = 0; k < 5; ++k) {
          NodeStyle card;
          card.id = col.id("card", k);
          card.padding = {6, 6, 6, 6};
          card.hit = HitKind::Normal;
          col.node(card, [&](Ui& u) {
            u.paint(cmd::FillRect{gfx::Solid{0.08f, 0.08f, 0.1f, 1}, 8, 0});
            u.paint_over(cmd::StrokeRect{gfx::Solid{1, 1, 1, 0.08f}, 8, 1, 0});
            for (int line = 0; line < 13; ++line) {
              NodeStyle row = NodeStyle::row();
              row.gap = 4;
              u.node(row, [&](Ui& r) {
                TextStyle t;
                t.size = 9;
                r.text(labels[(c + k + line) % labels.size()], t);
                r.fill();
              });
            }
          });
        }
      });
    }
  });
}

template <void (*Build)(Ui&, const std::vector<std::string>&)>
void frame_work(benchmark::State& bench) {
  WindowState state;
  gfx::RecordingGfx g;
  const std::vector<std::string> labels = {"Open the quarterly report", "Ask about the build", "Inbox",
                                           "Review design notes", "A much longer title that will be cut short"};
  std::size_t nodes = 0, hits = 0;
  for (auto _ : bench) {
    state.frame += 1;
    Ui ui(state, &g, kViewport);
    Build(ui, labels);
    layout::layout_frame(ui, g.text(), state.scrolls);
    (void)g.begin_frame();
    PaintOutput out = paint::paint_frame(ui, g);
    (void)g.end_frame();
    nodes = ui.nodes.size();
    hits = out.hits.size();
    benchmark::DoNotOptimize(out);
  }
  bench.counters["nodes"] = static_cast<double>(nodes);
  bench.counters["hits"] = static_cast<double>(hits);
  bench.counters["draw_calls"] = static_cast<double>(g.calls.size());
}

void BM_ToolkitFrameList(benchmark::State& s) { frame_work<build_list>(s); }
void BM_ToolkitFrameGrid(benchmark::State& s) { frame_work<build_grid>(s); }

BENCHMARK(BM_ToolkitFrameList)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ToolkitFrameGrid)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
