// look over the accessibility bus at a window of about 1,000 elements (the fixture program's
// form with 990 extra buttons, GTK 3 on a private display with the accessibility bus): the first
// look at the window (numbers handed out afresh) and a second look (every element found again
// among the entries). Counters: elements walked, milliseconds per element. Goal: at most 0.5 ms
// per element.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <unistd.h>

#include <fmt/format.h>

#include "computer/uia.h"
#include "computer/windows.h"
#include "os/process.h"

// Xlib last: its macros (Status, None) clash with names above.
#include <X11/Xlib.h>

#include "computer/x11/x_display.h"

namespace {

using namespace qelt;
using namespace std::chrono_literals;

constexpr const char* TITLE = "Thousand buttons";
constexpr int EXTRA_BUTTONS = 990;

bool eventually(const std::function<bool()>& ok, std::chrono::milliseconds limit = 60s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!ok()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

// The accessibility bus and the fixture window, started once for the run.
struct Scene {
  std::unique_ptr<os::Child> bus, form;
  std::string error;
  Scene() {
    auto launcher = os::Child::spawn({.argv = {"/usr/libexec/at-spi-bus-launcher", "--launch-immediately"}, .null_output = true});
    if (!launcher) {
      error = launcher.error();
      return;
    }
    bus = std::move(*launcher);
    if (!eventually([] {
          Display* d = computer::x11::thread_display();
          auto v = d ? computer::x11::text_property(d, DefaultRootWindow(d), computer::x11::atom(d, "AT_SPI_BUS"))
                     : std::nullopt;
          return v && !v->empty();
        })) {
      error = "the accessibility bus did not start";
      return;
    }
    const auto log = std::filesystem::temp_directory_path() / fmt::format("qelt-bench-form-{}.log", ::getpid());
    auto child = os::Child::spawn({.argv = {"/usr/bin/python3", QELT_SOURCE_DIR "/tests/support/display/fixture_app.py",
                                            "--title", TITLE, "--log", log.string(), "--form", "--buttons",
                                            std::to_string(EXTRA_BUTTONS)},
                                   .null_output = true});
    if (!child) {
      error = child.error();
      return;
    }
    form = std::move(*child);
    if (!eventually([] {
          auto r = uia::look(TITLE, std::nullopt, 600);
          return r && r->shown + 0 >= 600;
        }))
      error = "the fixture window never showed its buttons";
  }
  ~Scene() {
    if (form) form->kill_tree();
    if (bus) bus->kill_tree();
  }
};

Scene& scene() {
  static Scene s;
  return s;
}

void forget() {
  std::lock_guard g(uia::LAST_LOOK.lock);
  uia::LAST_LOOK.look.reset();
}

std::size_t entries() {
  std::lock_guard g(uia::LAST_LOOK.lock);
  return uia::LAST_LOOK.look ? uia::LAST_LOOK.look->entries.size() : 0;
}

void run(benchmark::State& state, bool second) {
  if (!scene().error.empty()) {
    state.SkipWithError(scene().error.c_str());
    return;
  }
  std::size_t walked = 0;
  double total_ms = 0;
  for (auto _ : state) {
    state.PauseTiming();
    forget();
    if (second) (void)uia::look(TITLE, std::nullopt, 600);
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    auto r = uia::look(TITLE, std::nullopt, 600);
    total_ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (!r) {
      state.SkipWithError(r.error().c_str());
      return;
    }
    // Listed and counted past the limit: every element the look would list.
    walked = r->shown + (r->text.find(" more not shown") != std::string::npos
                             ? std::stoul(r->text.substr(r->text.rfind("… ") + std::string_view("… ").size()))
                             : 0);
  }
  const double per_look = total_ms / static_cast<double>(state.iterations());
  state.counters["elements"] = static_cast<double>(walked);
  state.counters["entries"] = static_cast<double>(entries());
  state.counters["ms_per_look"] = per_look;
  state.counters["ms_per_element"] = walked ? per_look / static_cast<double>(walked) : 0;
}

void BM_LookFirst(benchmark::State& state) { run(state, false); }
void BM_LookSecond(benchmark::State& state) { run(state, true); }
BENCHMARK(BM_LookFirst)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_LookSecond)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

// Runs itself again under a private display (scripts/with-display) unless it already is.
int main(int argc, char** argv) {
  if (!std::getenv("QELT_BENCH_UNDER_DISPLAY")) {
    ::setenv("QELT_BENCH_UNDER_DISPLAY", "1", 1);
    std::vector<char*> args{const_cast<char*>("bash"), const_cast<char*>(QELT_SOURCE_DIR "/scripts/with-display")};
    for (int i = 0; i < argc; ++i) args.push_back(argv[i]);
    args.push_back(nullptr);
    ::execv("/bin/bash", args.data());
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
