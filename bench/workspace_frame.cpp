// One workspace frame of a long thread: the App in review mode over a data folder holding one
// thread of 1,000 items (200 exchanges of a request, thinking, two tool calls and a Markdown
// reply of about 600 bytes with a list and a code block), the conversation at its bottom, in a
// 1320 x 860 DIP window at 1x and 2x, the inspector off and on. Every frame goes through the
// toolkit's frame driver and is presented with XShmPutImage to an X window of a private Xvfb.
//
// Per frame, the thread CPU time of each stage: build (the App's frame), layout (from the end of
// the build to the start of drawing, image uploads included), paint (drawing the scene) and
// present (handing it to the X server); median and p99 over 2,000 frames, for each stage and for
// their sum. The goal is a p99 of the sum of at most 4 ms at 1x. BM_WorkspaceIdle counts the
// frames the window asks for over 2 s in which nothing happens.
#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/app.h"
#include "os/env.h"
#include "private_xvfb.h"
#include "state/thread.h"
#include "toolkit/gfx/cairo/cairo_gfx.h"
#include "toolkit/ui/frame.h"
#include "toolkit/ui/ui.h"
#include "toolkit/ui/window_state.h"

// Xlib last: it defines Status as a macro.
#include "toolkit/gfx/cairo/x11_target.h"
#include "mapped_window.h"

namespace {

namespace fs = std::filesystem;
using namespace qelt;

double thread_ms() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

const std::string& private_display() {
  static bench::PrivateXvfb server("2700x1800x24");
  return server.name;
}

std::string reply(int i) {
  return "Here is what changed in step " + std::to_string(i) +
         ", and what to look at next:\n\n"
         "- The **build** now passes on the release branch; the failing header was a stale include.\n"
         "- Two tests were flaky because they waited on a sleep; they wait on the event now.\n"
         "- The notes in `docs/RELEASE.md` are in the past tense and the duplicates are merged.\n\n"
         "```cpp\nint main() {\n  auto app = App::create();\n  return app->run();\n}\n```\n\n"
         "Run the suite once more before tagging the release, and check the installer's log for the "
         "shortcut it wrote. Nothing else needs your attention today.";
}

// A folder removed with everything in it when the program ends.
struct TempFolder {
  fs::path path;
  ~TempFolder() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

// The data folder with the one long thread, made once for the run and removed at exit (by its
// owner's destructor: a handler registered while the folder's static is made would run after
// that static is gone).
const fs::path& data_folder() {
  static const TempFolder made = [] {
    std::string tmpl = (fs::temp_directory_path() / "qelt-bench-workspace-XXXXXX").string();
    return TempFolder{::mkdtemp(tmpl.data())};
  }();
  static const fs::path folder = [] {
    const fs::path data = made.path / "data";
    ::setenv("QELT_DATA_DIR", data.c_str(), 1);
    ::setenv("QELT_REVIEW_VIEW", "", 1);
    fs::create_directories(data / "threads");
    Thread t;
    t.id = "1796000000000";
    t.title = "A long thread of work on the release";
    t.created = 1796000000000 - 3600000;
    t.updated = 1796000000000;
    t.workdir = made.path;
    for (int i = 0; i < 200; ++i) {
      const std::string n = std::to_string(i);
      t.items.emplace_back(item::User{"Please look at part " + n + " of the release and tell me what is left."});
      t.items.emplace_back(item::Thinking{"Read the notes for part " + n + " first, then run the build."});
      t.items.emplace_back(item::Tool{"toolu_a" + n, "read_file", "docs/RELEASE.md", ToolStatus::Done, "84 lines",
                                      "# Release\n...", R"({"path":"docs/RELEASE.md"})"});
      t.items.emplace_back(item::Tool{"toolu_b" + n, "run_shell", "cmake --build build", ToolStatus::Done, "exit 0",
                                      "[100%] Built target qelt", R"({"command":"cmake --build build"})"});
      t.items.emplace_back(item::Text{reply(i)});
    }
    t.save();
    return data;
  }();
  return folder;
}

// Stage times of the frame being drawn, in thread CPU milliseconds.
struct Stamps {
  double start = 0, built = 0, drawing = 0, presenting = 0, presented = 0;
};

// The X window's target, noting when drawing starts (the wait before it) and the present.
class TimedTarget final : public ui::gfx::Target {
 public:
  TimedTarget(std::unique_ptr<ui::gfx::XShmTarget> inner, Stamps& stamps) : inner_(std::move(inner)), stamps_(stamps) {}
  std::expected<void, std::string> resize(std::uint32_t w, std::uint32_t h) override { return inner_->resize(w, h); }
  cairo_surface_t* surface() override { return inner_->surface(); }
  std::expected<void, std::string> wait_ready() override {
    auto r = inner_->wait_ready();
    stamps_.drawing = thread_ms();
    return r;
  }
  std::expected<void, std::string> present() override {
    stamps_.presenting = thread_ms();
    auto r = inner_->present();
    stamps_.presented = thread_ms();
    return r;
  }

 private:
  std::unique_ptr<ui::gfx::XShmTarget> inner_;
  Stamps& stamps_;
};

using XWin = bench::MappedWindow;

class BenchClock final : public ui::platform::Clock {
 public:
  double now() const override { return t; }
  double t = 0;
};

// The toolkit's window over the X window, at a scale.
class BenchWindow final : public ui::platform::Window {
 public:
  BenchWindow(XWin& x, int scale, Stamps& stamps) : x_(x), scale_(scale), stamps_(stamps) {}
  float dpi() const override { return 96.0f * static_cast<float>(scale_); }
  std::array<std::uint32_t, 2> client_size() const override {
    return {1320u * static_cast<unsigned>(scale_), 860u * static_cast<unsigned>(scale_)};
  }
  bool is_foreground() const override { return true; }
  bool is_zoomed() const override { return false; }
  bool is_minimized() const override { return false; }
  std::expected<std::unique_ptr<ui::gfx::Gfx>, std::string> create_gfx(std::uint32_t w, std::uint32_t h,
                                                                       float dpi) override {
    const int s = DefaultScreen(x_.dpy);
    auto target = std::make_unique<ui::gfx::XShmTarget>(x_.dpy, x_.win, DefaultVisual(x_.dpy, s),
                                                         DefaultDepth(x_.dpy, s), true);
    auto made = ui::gfx::CairoGfx::create(std::make_unique<TimedTarget>(std::move(target), stamps_), w, h, dpi);
    if (!made) return std::unexpected(made.error());
    return std::unique_ptr<ui::gfx::Gfx>(std::move(*made));
  }
  void set_repaint_timer(std::uint32_t ms) override { timer = ms; }
  void set_cursor(ui::Cursor) override {}
  void apply_window_command(const ui::ShellRequest&) override {}
  void wake() override {}
  std::optional<std::uint32_t> timer;

 private:
  XWin& x_;
  int scale_;
  Stamps& stamps_;
};

// The App, its build timed.
class TimedApp final : public ui::AppHandler {
 public:
  TimedApp(std::unique_ptr<app::App> app, Stamps& stamps) : app_(std::move(app)), stamps_(stamps) {}
  void frame(ui::Ui& ui) override {
    stamps_.start = thread_ms();
    app_->frame(ui);
    stamps_.built = thread_ms();
  }
  bool close_requested() override { return true; }
  app::App& app() { return *app_; }

 private:
  std::unique_ptr<app::App> app_;
  Stamps& stamps_;
};

// The workspace in its window, settled at the bottom of the conversation.
struct Scene {
  Stamps stamps;
  BenchClock clock;
  std::unique_ptr<XWin> x;
  std::unique_ptr<BenchWindow> window;
  ui::WindowState state{clock, false};
  TimedApp* app = nullptr;

  bool open(int scale, bool inspector) {
    (void)data_folder();
    if (private_display().empty()) return false;
    x = std::make_unique<XWin>(private_display(), 1320u * scale, 860u * scale);
    if (!x->dpy) return false;
    ui::gfx::set_clear_color(ui::gfx::Color{9 / 255.0f, 9 / 255.0f, 11 / 255.0f, 1});
    window = std::make_unique<BenchWindow>(*x, scale, stamps);
    state.window = window.get();
    auto made = app::App::create(app::MainWindow{});
    made->settings.inspector = inspector;
    auto timed = std::make_unique<TimedApp>(std::move(made), stamps);
    app = timed.get();
    state.app = std::move(timed);
    for (int i = 0; i < 300; ++i) frame();  // the conversation glides to its bottom; springs rest
    return state.gfx != nullptr;
  }
  void frame() {
    clock.t += 1.0 / 60;
    ui::run_frame(state);
  }
};

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const auto i = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(i, v.size() - 1)];
}

void BM_WorkspaceFrame(benchmark::State& bench) {
  const int scale = static_cast<int>(bench.range(0));
  const bool inspector = bench.range(1) != 0;
  Scene scene;
  if (!scene.open(scale, inspector)) return bench.SkipWithError("no display or no graphics context");
  std::vector<double> build, layout, paint, present, sum;
  for (auto _ : bench) {
    for (int i = 0; i < 2000; ++i) {
      scene.frame();
      const Stamps& s = scene.stamps;
      build.push_back(s.built - s.start);
      layout.push_back(s.drawing - s.built);
      paint.push_back(s.presenting - s.drawing);
      present.push_back(s.presented - s.presenting);
      sum.push_back(s.presented - s.start);
    }
  }
  auto put = [&](const char* name, const std::vector<double>& v) {
    bench.counters[std::string(name) + "_p50_ms"] = percentile(v, 0.5);
    bench.counters[std::string(name) + "_p99_ms"] = percentile(v, 0.99);
  };
  put("build", build);
  put("layout", layout);
  put("paint", paint);
  put("present", present);
  put("sum", sum);
}

// Frames drawn over 2 s of idle: after the window has settled, a frame is drawn only when the
// last one asked for another (at once or after a delay), as the message loop does.
void BM_WorkspaceIdle(benchmark::State& bench) {
  Scene scene;
  if (!scene.open(1, bench.range(0) != 0)) return bench.SkipWithError("no display or no graphics context");
  std::int64_t frames = 0;
  for (auto _ : bench) {
    frames = 0;
    const double end = scene.clock.t + 2.0;
    for (;;) {
      double next = 0;
      if (scene.state.needs_frame)
        next = scene.clock.t + 1.0 / 60;
      else if (scene.window->timer)
        next = scene.clock.t + std::max<std::uint32_t>(*scene.window->timer, 10) / 1000.0;
      else
        break;
      if (next > end) break;
      scene.window->timer.reset();
      scene.clock.t = next - 1.0 / 60;
      scene.frame();
      ++frames;
    }
  }
  bench.counters["idle_frames_2s"] = static_cast<double>(frames);
}

BENCHMARK(BM_WorkspaceFrame)->ArgsProduct({{1, 2}, {0, 1}})->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WorkspaceIdle)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
