// Build + layout + paint-record of a 2,000-node tree, the toolkit's per-frame work without the
// renderer: a long scrolling list (mostly culled when painted) scrolled by the wheel every frame,
// with its scroll bar, and a grid that is all on screen.
//
// Then the renderer: a representative 1320 x 860 frame drawn through the Cairo context's image
// target at 1x and 2x (about 230 rounded rectangles, 246 text layouts, 29 icons, clips, images and
// three glass panels with shadows over the backdrop). Reported: median and p99 of the thread CPU
// time per frame, the first frame, the font start-up and a breakdown by kind of drawing.
// QELT_BENCH_PNG=<folder> also writes the frame at both scales as PNG files.
#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <variant>

#include "toolkit/gfx/cairo/cairo_gfx.h"
#include "toolkit/gfx/cairo/png.h"
#include "toolkit/text/pango_text.h"

#include "toolkit/gfx/recording.h"
#include "toolkit/ui/layout.h"
#include "toolkit/ui/paint.h"
#include "toolkit/ui/ui.h"
#include "toolkit/ui/window_state.h"
#include "toolkit/widgets/scroll_area.h"

namespace {

using namespace qelt::ui;

// The list's pointer position in frame_work is the centre of this viewport, so the pointer rests
// over the list and the wheel events reach it.
constexpr std::array<float, 2> kViewport{1280, 800};

// 400 rows of 5 nodes each in a scroll column, its wheel step and its bar: 2,003 nodes.
void build_list(Ui& ui, const std::vector<std::string>& labels) {
  // One id ties together the wheel step, the scroll node and the scroll bar, so the scroll offset
  // kept in WindowState under this id carries from frame to frame.
  const Id list_id = child_id(root_id(), "list");
  wheel_delta(ui, list_id);
  NodeStyle list;
  list.id = list_id;
  list.scroll = true;
  list.height = SizeMode::fill(1);
  list.padding = {12, 12, 12, 12};
  list.gap = 2;
  list.clip = 0.0f;
  ui.node(list, [&](Ui& u) {
    // Row labels cycle through the five strings by i % labels.size(), so the long label appears on
    // every fifth row.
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
  // The bar is built after the list node closes, as a sibling that refers to the list only through
  // list_id.
  scrollbar(ui, list_id);
}

// 50 cards of 40 nodes, all inside the viewport: 2,002 nodes.
void build_grid(Ui& ui, const std::vector<std::string>& labels) {
  NodeStyle grid = NodeStyle::row();
  grid.height = SizeMode::fill(1);
  grid.padding = {8, 8, 8, 8};
  grid.gap = 4;
  // Ten fill-width columns of five cards each give the 50 cards.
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
            // Each card holds 13 text rows; the label index (c + k + line) % labels.size() shifts
            // per column and card, so neighbouring cards do not show the same sequence.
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

// Build is a template parameter, so each benchmark gets its own instantiation with the tree
// builder called directly.
template <void (*Build)(Ui&, const std::vector<std::string>&)>
void frame_work(benchmark::State& bench) {
  // WindowState outlives the loop on purpose: scroll offsets, hits and rects written in one frame
  // feed the next frame's Ui, as in a running window.
  WindowState state;
  gfx::RecordingGfx g;
  const std::vector<std::string> labels = {"Open the quarterly report", "Ask about the build", "Inbox",
                                           "Review design notes", "A much longer title that will be cut short"};
  std::size_t nodes = 0, hits = 0;
  std::uint64_t n = 0;
  for (auto _ : bench) {
    state.frame += 1;
    Ui ui(state, &g, kViewport);
    // The pointer rests over the list; a wheel notch arrives every frame, five down then five up.
    ui.pointer = {640, 400};
    // Trace: frames 0 to 4 give (n / 5) % 2 == 0 and a +102 step, frames 5 to 9 give 1 and -102,
    // so the offset returns to its start every ten frames.
    ui.events.push_back(event::Scroll{0, (n++ / 5) % 2 ? -102.0f : 102.0f});
    Build(ui, labels);
    // Layout runs before begin_frame; it measures text through g.text() and does not need an open
    // frame.
    layout::layout_frame(ui, g.text(), state.scrolls);
    (void)g.begin_frame();
    PaintOutput out = paint::paint_frame(ui, g);
    (void)g.end_frame();
    // Only the last frame's node and hit counts survive the loop; they are reported as counters
    // below.
    nodes = ui.nodes.size();
    hits = out.hits.size();
    // Handing hits and rects back to the state is part of the per-frame cost being measured.
    state.hits = std::move(out.hits);
    state.rects = std::move(out.rects);
  }
  bench.counters["nodes"] = static_cast<double>(nodes);
  bench.counters["hits"] = static_cast<double>(hits);
  // The draw-call counter is whatever the recording context holds after the final frame.
  bench.counters["draw_calls"] = static_cast<double>(g.calls.size());
}

void BM_ToolkitFrameList(benchmark::State& s) { frame_work<build_list>(s); }
void BM_ToolkitFrameGrid(benchmark::State& s) { frame_work<build_grid>(s); }

BENCHMARK(BM_ToolkitFrameList)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ToolkitFrameGrid)->Unit(benchmark::kMicrosecond);

// ------------------------------------------------------------------ the representative frame

double thread_ms() {
  // Thread CPU time leaves out time this thread spends off the processor and work done on other
  // threads.
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// One drawing call of the frame, kept so the frame can be drawn in order or grouped by kind.
enum Kind { kFills, kText, kIcons, kImages, kGlass, kClip, kKinds };
struct Fill { gfx::Rect r; float radius; gfx::Paint paint; float stroke; };
struct Text { std::string s; TextStyle style; gfx::Rect r; };
struct Icon { std::uint8_t kind; gfx::Rect r; gfx::Color c; };
struct Image { std::uint64_t key; gfx::Rect r; float radius; };
struct Glass { gfx::Rect r; gfx::GlassStyle style; };
struct Shadow { gfx::Rect r; gfx::Color c; float blur; };
struct Clip { std::optional<gfx::Rect> r; };  // none: pop
using Op = std::variant<Fill, Text, Icon, Image, Glass, Shadow, Clip>;

// The cases follow the order of Op's alternatives; index 4 (Glass) and index 5 (Shadow) both fall
// to the default, so shadows are timed together with glass.
Kind kind_of(const Op& op) {
  switch (op.index()) {
    case 0: return kFills;
    case 1: return kText;
    case 2: return kIcons;
    case 3: return kImages;
    case 6: return kClip;
    default: return kGlass;
  }
}

// Counts tallies each kind of call as representative_frame adds it, to be reported beside the
// timings.
struct Counts { int rects = 0, texts = 0, icons = 0, images = 0, glass = 0; };

// The frame: a sidebar of threads, a header, a conversation of cards and tool chips, an
// inspector, tags, the composer's pill, an open popup menu with its shadow and a tooltip.
std::vector<Op> representative_frame(Counts& n) {
  std::vector<Op> ops;
  const gfx::Color ink{0.93f, 0.93f, 0.94f, 1}, dim{0.64f, 0.64f, 0.67f, 1};
  // A Fill with stroke 0 is filled and one with stroke 1 is stroked one unit wide; run_op chooses
  // by stroke > 0.
  auto fill = [&](gfx::Rect r, float radius, gfx::Color c) { ops.push_back(Fill{r, radius, gfx::solid(c), 0}); ++n.rects; };
  auto stroke = [&](gfx::Rect r, float radius, gfx::Color c) { ops.push_back(Fill{r, radius, gfx::solid(c), 1}); ++n.rects; };
  // Family, wrap and uppercase come in as small integers: family is cast to FontFamily, and wrap
  // and upper are true when non-zero.
  auto text = [&](std::string s, float size, std::uint16_t weight, std::uint8_t family, gfx::Rect r, gfx::Color c,
                  std::uint8_t wrap = 0, float tracking = 0, std::uint8_t upper = 0) {
    TextStyle t;
    t.size = size;
    t.weight = weight;
    t.family = static_cast<FontFamily>(family);
    t.color = c;
    t.wrap = wrap != 0;
    t.tracking = tracking;
    t.uppercase = upper != 0;
    ops.push_back(Text{std::move(s), t, r});
    ++n.texts;
  };
  auto icon = [&](std::uint8_t k, gfx::Rect r) { ops.push_back(Icon{k, r, dim}); ++n.icons; };
  auto label = [](const char* base, int i) { return std::string(base) + " " + std::to_string(i); };

  // Sidebar: panel, section labels, 20 threads (hover fill, icon, title, time).
  fill({0, 0, 264, 860}, 0, {0.04f, 0.04f, 0.06f, 0.72f});
  // Strokes sit half a unit inside their fill's edge, which centres a one-unit line on pixel
  // centres at 1x.
  stroke({263.5f, 0, 1, 860}, 0, {1, 1, 1, 0.06f});
  text("Recent threads", 11, 600, 0, {16, 56, 200, 16}, dim, 0, 0.06f, 1);
  text("Pinned", 11, 600, 0, {16, 20, 200, 16}, dim, 0, 0.06f, 1);
  // Every Clip with a rect is matched by an empty Clip that pops it, here and around the
  // conversation.
  ops.push_back(Clip{gfx::Rect{0, 80, 264, 760}});
  for (int i = 0; i < 20; ++i) {
    // Thread rows are 36 apart and 32 tall, so row 19 starts at y = 84 + 19 * 36 = 768.
    const float y = 84 + i * 36.0f;
    // Only row 3 takes the brighter fill, the hovered thread.
    fill({8, y, 248, 32}, 8, {1, 1, 1, i == 3 ? 0.08f : 0.03f});
    stroke({8.5f, y + 0.5f, 247, 31}, 8, {1, 1, 1, 0.04f});
    icon(static_cast<std::uint8_t>(i % 20), {18, y + 8, 16, 16});
    text(label("Summarise the quarterly numbers and draft a note", i), 13, 500, 0, {42, y + 7, 160, 18}, ink);
    text(std::to_string(i + 1) + "h", 12, 400, 0, {212, y + 8, 36, 16}, dim);
  }
  ops.push_back(Clip{});
  // Header with three buttons.
  text("Quarterly report", 15, 600, 0, {288, 18, 400, 20}, ink);
  for (int i = 0; i < 3; ++i) {
    const float x = 1010 + i * 100.0f;
    fill({x, 12, 92, 30}, 15, {1, 1, 1, 0.05f});
    stroke({x + 0.5f, 12.5f, 91, 29}, 15, {1, 1, 1, 0.08f});
    icon(static_cast<std::uint8_t>(20 + i), {x + 10, 19, 16, 16});
    text(i == 0 ? "Share" : i == 1 ? "Files" : "Inspect", 13, 500, 0, {x + 32, 18, 56, 18}, ink);
  }
  // Conversation: tags, 10 cards with a name, a time and a wrapped paragraph, 30 tool chips.
  ops.push_back(Clip{gfx::Rect{272, 56, 720, 734}});
  for (int i = 0; i < 40; ++i) {
    // Forty tags in four rows of ten: tag 13 lands at x = 288 + 3 * 70 = 498, y = 60 + 18 = 78.
    const float x = 288 + (i % 10) * 70.0f, y = 60 + (i / 10) * 18.0f;
    fill({x, y, 64, 15}, 7.5f, {1, 1, 1, 0.05f});
    text(label("tag", i), 10, 500, 0, {x + 8, y + 1, 52, 13}, dim);
  }
  for (int i = 0; i < 10; ++i) {
    // Cards step by 56: card 9 starts at y = 136 + 9 * 56 = 640 and ends at 694.
    const float y = 136 + i * 56.0f;
    fill({288, y, 680, 54}, 12, {0.08f, 0.08f, 0.1f, 0.86f});
    stroke({288.5f, y + 0.5f, 679, 53}, 12, {1, 1, 1, 0.06f});
    text(i % 2 ? "QELT" : "You", 12, 600, 0, {300, y + 6, 80, 16}, dim);
    // i % 10 runs 0 to 9, so the times read 12:00 to 12:09.
    text("12:0" + std::to_string(i % 10), 11, 400, 1, {900, y + 6, 60, 16}, dim);
    text(label("The report covers revenue, costs and the outlook for the next quarter; the numbers for March "
               "are still preliminary and the chart on page four needs the corrected baseline. Message",
               i),
         12, 400, 0, {300, y + 18, 656, 36}, ink, 1);
  }
  for (int i = 0; i < 30; ++i) {
    // Thirty chips in five rows of six, 113 apart across and 18 down, so the last row sits at y =
    // 698 + 4 * 18 = 770.
    const float x = 288 + (i % 6) * 113.0f, y = 698 + (i / 6) * 18.0f;
    fill({x, y, 108, 16}, 8, {0.55f, 0.36f, 1, 0.12f});
    stroke({x + 0.5f, y + 0.5f, 107, 15}, 8, {0.55f, 0.36f, 1, 0.3f});
    text(label("read_file", i), 11, 400, 1, {x + 10, y + 1, 92, 14}, ink);
  }
  ops.push_back(Clip{});
  // Status line.
  for (int i = 0; i < 3; ++i) {
    fill({16 + i * 80.0f, 812, 72, 22}, 11, {1, 1, 1, 0.05f});
    icon(static_cast<std::uint8_t>(40 + i), {22 + i * 80.0f, 815, 16, 16});
    text(i == 0 ? "Online" : i == 1 ? "3 tasks" : "Synced", 11, 500, 0, {40 + i * 80.0f, 816, 46, 14}, dim);
  }
  text("12 messages, 4 files", 12, 400, 0, {288, 38, 300, 16}, dim);
  text("Edited 4 minutes ago", 12, 400, 0, {420, 38, 200, 16}, dim);
  fill({272, 56, 720, 1}, 0, {1, 1, 1, 0.06f});
  // Inspector: 40 key/value rows.
  fill({1000, 56, 320, 804}, 0, {0.04f, 0.04f, 0.06f, 0.6f});
  text("Inspector", 11, 600, 0, {1016, 64, 200, 16}, dim, 0, 0.06f, 1);
  // The three section titles are 240 apart, matching the three inspector dividers drawn further
  // down.
  for (int i = 0; i < 3; ++i) text(i == 0 ? "Model" : i == 1 ? "Tools" : "Memory", 11, 600, 0, {1240, 64 + i * 240.0f, 70, 16}, dim);
  text("Context 42%", 11, 400, 1, {1016, 818, 200, 16}, dim);
  for (int i = 0; i < 40; ++i) {
    const float y = 88 + i * 18.0f;
    fill({1008, y, 304, 17}, 4, {1, 1, 1, i % 2 ? 0.02f : 0.04f});
    text(label("setting", i), 12, 400, 0, {1016, y + 1, 120, 15}, dim);
    text(label("/home/person/code/project/value", i), 12, 400, 1, {1140, y + 1, 164, 15}, ink);
  }
  // Dividers.
  for (int i = 0; i < 11; ++i) fill({288, 134 + i * 56.0f, 680, 1}, 0, {1, 1, 1, 0.04f});
  for (int i = 0; i < 3; ++i) fill({1008, 86 + i * 240.0f, 304, 1}, 0, {1, 1, 1, 0.06f});
  // Avatars.
  for (int i = 0; i < 4; ++i) {
    // Image keys 100 to 103 must match the keys make_context uploads, or these calls draw nothing
    // that was uploaded.
    ops.push_back(Image{static_cast<std::uint64_t>(100 + i), {960 - i * 30.0f, 16, 24, 24}, 12});
    ++n.images;
  }
  // Composer: the pill with its focus glow, placeholder, two icons.
  const gfx::Rect pill{300, 800, 660, 42};
  // The glow's rectangle is the pill shrunk by 8 on every side, so its blur spreads out from under
  // the pill.
  ops.push_back(Shadow{{pill.x + 8, pill.y + 8, pill.w - 16, pill.h - 16}, {0.545f, 0.361f, 1, 0.5f}, 26});
  ops.push_back(Glass{pill, {21, 3, {1, 1, 1, 0.02f}, 1.7f, 1.25f, 6, 1.6f, 0.7f, 0}});
  ++n.glass;
  text("Ask QELT to do something", 13, 400, 0, {330, 812, 500, 20}, {0.43f, 0.43f, 0.47f, 1});
  icon(30, {310, 813, 15, 15});
  icon(31, {930, 813, 15, 15});
  // The focus ring is stroked last so it lies above the glass and the pill's contents.
  stroke({pill.x + 0.5f, pill.y + 0.5f, pill.w - 1, pill.h - 1}, 21, {0.545f, 0.361f, 1, 0.6f});
  // Popup menu: shadow, glass, 8 items (one hovered), a divider.
  const gfx::Rect menu{1040, 50, 240, 300};
  // The menu's shadow is inset by 10 and dropped 18 further down than the menu itself.
  ops.push_back(Shadow{{menu.x + 10, menu.y + 18 + 10, menu.w - 20, menu.h - 20}, {0, 0, 0, 0.7f}, 50});
  ops.push_back(Glass{menu, {14, 24, {10 / 255.f, 10 / 255.f, 15 / 255.f, 0.8f}, 1.9f, 1.1f, 12, 1.2f, 0.9f, 0}});
  ++n.glass;
  for (int i = 0; i < 8; ++i) {
    const float y = menu.y + 8 + i * 34.0f;
    // Item 2 alone gets the hover fill and item 0 alone gets an icon.
    if (i == 2) fill({menu.x + 6, y, menu.w - 12, 32}, 8, {1, 1, 1, 0.08f});
    if (i < 1) icon(static_cast<std::uint8_t>(50 + i), {menu.x + 14, y + 8, 16, 16});
    text(label("Menu item", i), 13, 400, 0, {menu.x + 40, y + 7, 180, 18}, ink);
  }
  fill({menu.x + 12, menu.y + 150, menu.w - 24, 1}, 0, {1, 1, 1, 0.08f});
  // Tooltip.
  const gfx::Rect tip{700, 20, 150, 28};
  ops.push_back(Glass{tip, {9, 24, {10 / 255.f, 10 / 255.f, 15 / 255.f, 0.8f}, 1.9f, 1.1f, 0, 1.2f, 0.9f, 0}});
  ++n.glass;
  text("Open in a new window", 12, 400, 0, {tip.x + 10, tip.y + 6, 130, 16}, ink);
  return ops;
}

void run_op(gfx::CairoGfx& g, const Op& op) {
  std::visit(
      [&](const auto& o) {
        using T = std::decay_t<decltype(o)>;
        if constexpr (std::is_same_v<T, Fill>) {
          // Both rounded-rect calls share one Op type, so fills and strokes fall in the same
          // breakdown group.
          if (o.stroke > 0) g.stroke_rounded_rect(o.r, o.radius, o.stroke, o.paint);
          else g.fill_rounded_rect(o.r, o.radius, o.paint);
        } else if constexpr (std::is_same_v<T, Text>) {
          g.draw_text(o.s, o.style, o.r);
        } else if constexpr (std::is_same_v<T, Icon>) {
          g.draw_icon(o.kind, o.r, o.c, 1.5f);
        } else if constexpr (std::is_same_v<T, Image>) {
          g.draw_image(o.key, o.r, o.radius, 1);
        } else if constexpr (std::is_same_v<T, Glass>) {
          g.draw_glass(o.r, o.style);
        } else if constexpr (std::is_same_v<T, Shadow>) {
          g.draw_shadow(o.r, o.c, o.blur);
        } else {
          // An empty rect means pop, which keeps a push and its pop within the same list of ops.
          if (o.r) g.push_clip(*o.r, 0);
          else g.pop_clip();
        }
      },
      op);
}

std::unique_ptr<gfx::CairoGfx> make_context(float scale) {
  // Pixel size and resolution both scale, so 2x draws the same layout at 2640 x 1720 and 192 dpi.
  auto made = gfx::CairoGfx::create(std::make_unique<gfx::ImageTarget>(), static_cast<std::uint32_t>(1320 * scale),
                                    static_cast<std::uint32_t>(860 * scale), 96 * scale);
  if (!made) return nullptr;
  auto g = std::move(*made);
  // A 64 x 64 RGBA pattern uploaded under keys 100 to 103, the keys the avatar Image ops use.
  std::vector<std::uint8_t> px(64 * 64 * 4);
  for (std::size_t i = 0; i < px.size(); i += 4) {
    px[i] = static_cast<std::uint8_t>(i % 255);
    px[i + 1] = 120;
    px[i + 2] = static_cast<std::uint8_t>(255 - i % 255);
    px[i + 3] = 255;
  }
  for (std::uint64_t k = 100; k < 104; ++k) (void)g->upload_image(k, 64, 64, px);
  return g;
}

// Takes the vector by value, so sorting leaves the caller's samples untouched.
double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  // The index is clamped to the last element: with 299 samples, p = 0.99 gives 296 and p = 0.5
  // gives 149.
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

// Wall-clock time, so the font start-up measurement also counts time spent waiting, not only CPU
// time.
double wall_ms() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

void representative(benchmark::State& bench, float scale) {
  // Font start-up on its own: decoding, the private folder, the font map, the first layout.
  double fonts_ms = 0;
  {
    const double w0 = wall_ms();
    auto fonts = text::load_fonts();
    // One layout is made so the measured start-up includes the first real text shaping, not just
    // loading.
    if (fonts) (void)(*fonts)->text_layout("Hello", TextStyle{}, std::nullopt);
    fonts_ms = wall_ms() - w0;
  }
  const double t0 = thread_ms();
  auto g = make_context(scale);
  // Measured in thread CPU time, unlike fonts_ms, and taken before the context is checked, so a
  // failed create is timed too.
  const double startup = thread_ms() - t0;  // the context and its fonts
  if (!g) {
    bench.SkipWithError("no context");
    return;
  }
  Counts n;
  const std::vector<Op> ops = representative_frame(n);
  std::vector<double> frames;
  double first = 0;
  for (auto _ : bench) {
    const double a = thread_ms();
    (void)g->begin_frame();
    for (const Op& op : ops) run_op(*g, op);
    (void)g->end_frame();
    const double ms = thread_ms() - a;
    // The first iteration is kept apart as the first frame; later ones are the samples, so 1x
    // yields 299 samples and 2x yields 149.
    if (frames.empty() && first == 0) first = ms;
    else frames.push_back(ms);
    // With manual timing, the reported per-iteration time is this thread CPU time, converted to
    // seconds.
    bench.SetIterationTime(ms / 1e3);
  }
  // Guarantees percentile below never sees an empty vector, for example when only one iteration
  // ran.
  if (frames.empty()) frames.push_back(first);
  // Breakdown: the same calls grouped by kind, each group timed (the stacking differs, the work
  // is the same).
  double by_kind[kKinds] = {};
  // Each kind's time is summed over 40 rounds and divided by 40 when reported.
  const int rounds = 40;
  for (int r = 0; r < rounds; ++r) {
    double a = thread_ms();
    (void)g->begin_frame();
    // begin_frame and end_frame costs, backdrop included, are charged to the fills group.
    double backdrop = thread_ms() - a;
    by_kind[kFills] += backdrop;
    for (int k = 0; k < kKinds; ++k) {
      // Clip ops are never run in the breakdown, so pushes and pops stay balanced and every group
      // draws unclipped.
      if (k == kClip) continue;
      a = thread_ms();
      for (const Op& op : ops)
        if (kind_of(op) == k) run_op(*g, op);
      by_kind[k] += thread_ms() - a;
    }
    a = thread_ms();
    (void)g->end_frame();
    by_kind[kFills] += thread_ms() - a;
  }
  bench.counters["median_ms"] = percentile(frames, 0.5);
  bench.counters["p99_ms"] = percentile(frames, 0.99);
  bench.counters["first_ms"] = first;
  bench.counters["startup_ms"] = startup;
  bench.counters["fonts_ms"] = fonts_ms;
  bench.counters["text_ms"] = by_kind[kText] / rounds;
  bench.counters["glass_ms"] = by_kind[kGlass] / rounds;
  bench.counters["fills_ms"] = by_kind[kFills] / rounds;
  bench.counters["icons_ms"] = by_kind[kIcons] / rounds;
  bench.counters["images_ms"] = by_kind[kImages] / rounds;
  bench.counters["rects"] = n.rects;
  bench.counters["texts"] = n.texts;
  bench.counters["icons"] = n.icons;
  bench.counters["glass"] = n.glass;
  // Runs only when the variable names a non-empty folder; the file name comes from the integer
  // scale, giving frame_1x.png or frame_2x.png.
  if (const char* dir = std::getenv("QELT_BENCH_PNG"); dir && *dir) {
    (void)g->begin_frame();
    for (const Op& op : ops) run_op(*g, op);
    (void)g->end_frame();
    (void)gfx::write_png(g->scene(), std::string(dir) + "/frame_" + std::to_string(static_cast<int>(scale)) + "x.png");
  }
}

void BM_RepresentativeFrame1x(benchmark::State& s) { representative(s, 1); }
void BM_RepresentativeFrame2x(benchmark::State& s) { representative(s, 2); }

// Fixed iteration counts keep the sample sizes steady for the median and p99 counters.
BENCHMARK(BM_RepresentativeFrame1x)->UseManualTime()->Iterations(300)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RepresentativeFrame2x)->UseManualTime()->Iterations(150)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
