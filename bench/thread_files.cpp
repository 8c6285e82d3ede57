// Thread files: the start-up load of 1,000 threads (22 messages each), the strict reader
// against the library's plain parse of one 5 MB thread file, and the save of that thread
// against the library's dump plus the same write.
// Goals: the load under 300 ms (also with 2 cores: taskset -c 0,1), the strict reader within
// 1.1x of the plain parse, the save within 1.2x of dump plus write.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/json.h"
#include "os/files.h"
#include "state/thread.h"

namespace {

namespace fs = std::filesystem;
using namespace qelt;

// A data folder of its own, made once for the whole run.
const fs::path& bench_folder() {
  static const fs::path folder = [] {
    std::string tmpl = (fs::temp_directory_path() / "qelt-bench-threads-XXXXXX").string();
    fs::path made = ::mkdtemp(tmpl.data());
    ::setenv("QELT_DATA_DIR", (made / "data").c_str(), 1);
    fs::create_directories(made / "data" / "threads");
    fs::create_directories(made / "work");
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(bench_folder(), ec);
    });
    return made;
  }();
  return folder;
}

// A thread of `messages` messages of about `bytes` in all, shaped like a conversation: text,
// tool calls with inputs and tool results.
Thread make_thread(std::size_t messages, std::size_t bytes, unsigned seed) {
  Thread t = Thread::create(bench_folder() / "work");
  t.title = "Bench thread " + std::to_string(seed);
  const std::size_t each = bytes / messages;
  std::string text;
  while (text.size() < each) text += "The build \"passes\" now; next: check é and the\ttabs.\n";
  text.resize(each);
  for (std::size_t i = 0; i < messages; ++i) {
    json::Value m = json::Value::object();
    if (i % 2 == 0) {
      m["role"] = "user";
      m["content"] = json::Value::array({json::Value{{"type", "tool_result"}, {"tool_use_id", "toolu_" + std::to_string(i)},
                                                     {"content", text}}});
    } else {
      m["role"] = "assistant";
      m["content"] = json::Value::array(
          {json::Value{{"type", "text"}, {"text", text.substr(0, each / 4)}},
           json::Value{{"type", "tool_use"}, {"id", "toolu_" + std::to_string(i)}, {"name", "read_file"},
                       {"input", json::Value{{"path", "src/a.cpp"}, {"offset", 10 + i}, {"limit", 200}}}}});
    }
    t.messages.push_back(std::move(m));
    t.items.push_back(item::Text{"step " + std::to_string(i)});
  }
  return t;
}

void BM_LoadAllThreads(benchmark::State& state) {
  static bool made = [] {
    for (unsigned i = 0; i < 1000; ++i) make_thread(22, 37000, i).save();
    return true;
  }();
  (void)made;
  for (auto _ : state) {
    auto threads = store::load_all_threads();
    if (threads.size() != 1000) state.SkipWithError("not every thread loaded");
    benchmark::DoNotOptimize(threads);
  }
}
BENCHMARK(BM_LoadAllThreads)->Unit(benchmark::kMillisecond)->UseRealTime();

const Thread& big_thread() {
  static const Thread t = make_thread(200, 5u << 20, 9999);
  return t;
}

const std::string& big_text() {
  static const std::string text = *big_thread().to_json();
  return text;
}

void BM_StrictParse5MB(benchmark::State& state) {
  for (auto _ : state) {
    auto v = json::parse(big_text(), 2 * json::DEFAULT_MAX_DEPTH);
    benchmark::DoNotOptimize(v);
  }
}
BENCHMARK(BM_StrictParse5MB)->Unit(benchmark::kMillisecond);

void BM_LibraryParse5MB(benchmark::State& state) {
  for (auto _ : state) {
    auto v = nlohmann::json::parse(big_text());
    benchmark::DoNotOptimize(v);
  }
}
BENCHMARK(BM_LibraryParse5MB)->Unit(benchmark::kMillisecond);

void BM_ReadThread5MB(benchmark::State& state) {
  for (auto _ : state) {
    auto t = store::read_thread(big_text());
    benchmark::DoNotOptimize(t);
  }
}
BENCHMARK(BM_ReadThread5MB)->Unit(benchmark::kMillisecond);

void BM_ThreadSave5MB(benchmark::State& state) {
  const Thread& t = big_thread();
  for (auto _ : state) t.save();
}
BENCHMARK(BM_ThreadSave5MB)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ThreadToJson5MB(benchmark::State& state) {
  const Thread& t = big_thread();
  for (auto _ : state) {
    auto text = t.to_json();
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_ThreadToJson5MB)->Unit(benchmark::kMillisecond);

// The same tree as the save writes (the record's fields in the file's order), dumped by the
// library and written through the same temporary-file save.
void BM_LibraryDumpPlusWrite5MB(benchmark::State& state) {
  const json::Value tree = json::Value::parse(big_text());
  const fs::path path = bench_folder() / "dump.json";
  for (auto _ : state) {
    std::string text = tree.dump();
    (void)os::save_via_temp(path, text, 0600);
  }
}
BENCHMARK(BM_LibraryDumpPlusWrite5MB)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
