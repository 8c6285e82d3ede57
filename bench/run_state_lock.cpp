// The longest time the run-state lock is held during a tool round of a large thread: a probe
// thread takes and releases the lock in a loop, as a window reading the state every frame
// would, and records its longest wait, while the tool round runs one call and saves the thread.
// Threads of 1,000 messages at several sizes show whether the hold grows with the thread's bytes.
// Goal: under 1 ms for 5 MB, the same for every size.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "agent/tool_round.h"
#include "agent/run_state.h"
#include "state/thread.h"

namespace {

namespace fs = std::filesystem;
using namespace qelt;
using Clock = std::chrono::steady_clock;

constexpr std::size_t MESSAGES = 1000;

// A data folder of its own, made once for the whole run.
const fs::path& bench_folder() {
  static const fs::path folder = [] {
    std::string tmpl = (fs::temp_directory_path() / "qelt-bench-lock-XXXXXX").string();
    fs::path made = ::mkdtemp(tmpl.data());
    ::setenv("QELT_DATA_DIR", (made / "data").c_str(), 1);
    fs::create_directories(made / "data" / "threads");
    fs::create_directories(made / "work");
    return made;
  }();
  return folder;
}

Thread make_thread(std::size_t bytes) {
  Thread t = Thread::create(bench_folder() / "work");
  t.title = "Lock bench";
  std::string text(bytes / MESSAGES, 'x');
  for (std::size_t i = 0; i < MESSAGES; ++i) {
    json::Value m = json::Value::object();
    m["role"] = i % 2 == 0 ? "user" : "assistant";
    m["content"] = text;
    t.messages.push_back(std::move(m));
  }
  t.items.push_back(item::User{"start"});
  t.items.push_back(item::Tool{"call-1", "list_dir", "list", ToolStatus::Running, "", "", "{}"});
  return t;
}

void BM_LockHoldDuringToolRound(benchmark::State& state) {
  const std::size_t bytes = static_cast<std::size_t>(state.range(0)) << 20;
  auto shared = std::make_shared<agent::SharedState>();
  Thread thread = make_thread(bytes);
  const std::string id = thread.id;
  shared->threads.push_back(std::move(thread));
  auto stop = std::make_shared<std::atomic<bool>>(false);

  agent::ToolRound round;
  round.thread_id = id;
  json::Value input = json::Value::object();
  input["path"] = (bench_folder() / "work").string();
  round.calls.push_back(claude::ToolCall{"call-1", "list_dir", input});
  round.gate.stop = stop.get();
  round.gate.mode = Mode::Full;
  round.workdir = bench_folder() / "work";
  round.budget = 1000.0;
  round.model = "claude-haiku-5-5";

  double worst_us = 0.0;
  std::vector<double> round_worst;  // each round's longest wait
  for (auto _ : state) {
    std::atomic<bool> done{false};
    double longest = 0.0;
    std::thread probe([&] {
      while (!done.load(std::memory_order_relaxed)) {
        auto t0 = Clock::now();
        { std::lock_guard guard(shared->mutex); }
        longest = std::max(longest, std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
        std::this_thread::yield();
      }
    });
    agent::RoundEnd end = agent::run_tool_round(*shared, round);
    benchmark::DoNotOptimize(end);
    done = true;
    probe.join();
    worst_us = std::max(worst_us, longest);
    round_worst.push_back(longest);
    state.PauseTiming();
    {
      // Back to the same thread for the next round: drop the results message, rerun the row.
      std::lock_guard guard(shared->mutex);
      Thread* t = shared->find_thread(id);
      t->messages.pop_back();
      // Builds against threads of plain items too, to measure the code before shared items.
      auto rerun = [](auto& last) {
        if constexpr (requires { last.edit(); })
          std::get<item::Tool>(last.edit()).status = ToolStatus::Running;
        else
          std::get<item::Tool>(last).status = ToolStatus::Running;
      };
      rerun(t->items.back());
    }
    state.ResumeTiming();
  }
  // The worst wait includes the times the scheduler preempted a lock holder on a busy machine;
  // the median round's worst shows the hold itself.
  std::sort(round_worst.begin(), round_worst.end());
  state.counters["max_lock_hold_us"] = worst_us;
  state.counters["median_round_max_us"] = round_worst.empty() ? 0.0 : round_worst[round_worst.size() / 2];
  state.counters["thread_MB"] = static_cast<double>(bytes >> 20);
}

BENCHMARK(BM_LockHoldDuringToolRound)->Arg(1)->Arg(5)->Arg(20)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

BENCHMARK_MAIN();
