// Requests per second of the local control and webhook server under wrk (16 connections, two
// threads, 5 s): /health, and a webhook delivery, which also saves the autonomy file and queues a
// wake. The server handles one request at a time, so the figures are those of a single thread.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include "autonomy/autonomy.h"
#include "autonomy/server.h"
#include "autonomy/wake.h"
#include "os/process.h"

namespace {

namespace fs = std::filesystem;
using namespace qelt;
using namespace std::chrono_literals;

// A data folder of its own with one hook, made once for the whole run.
const fs::path& bench_folder() {
  static const fs::path folder = [] {
    std::string tmpl = (fs::temp_directory_path() / "qelt-bench-server-XXXXXX").string();
    fs::path made = ::mkdtemp(tmpl.data());
    ::setenv("QELT_DATA_DIR", (made / "data").c_str(), 1);
    fs::create_directories(made / "data");
    autonomy::add_hook("h1", "bench", "T", "Look.", std::nullopt);
    std::ofstream(made / "deliver.lua") << "wrk.method = \"POST\"\nwrk.body = \"hello\"\n"
                                           "wrk.headers[\"X-QELT-Token\"] = \"T\"\n";
    return made;
  }();
  return folder;
}

// Runs wrk against the target and reports its requests per second.
void run_wrk(benchmark::State& state, const std::string& target, bool deliver) {
  const fs::path& folder = bench_folder();
  autonomy::ServerOptions o;
  o.port = 0;
  auto server = autonomy::LocalServer::start(o);
  if (!server) {
    state.SkipWithError(server.error().c_str());
    return;
  }
  std::vector<std::string> argv = {"wrk", "-t2", "-c16", "-d5s"};
  if (deliver) argv.insert(argv.end(), {"-s", (folder / "deliver.lua").string()});
  argv.push_back("http://127.0.0.1:" + std::to_string((*server)->port()) + target);
  double rps = 0;
  std::string errors;
  for (auto _ : state) {
    auto out = os::run_captured({argv, folder, {}}, 60s);
    if (!out || out->exit_code != 0) {
      state.SkipWithError(out ? out->err.c_str() : out.error().c_str());
      return;
    }
    std::smatch m;
    if (std::regex_search(out->out, m, std::regex(R"(Requests/sec:\s+([0-9.]+))"))) rps = std::stod(m[1]);
    if (std::regex_search(out->out, m, std::regex(R"(Non-2xx or 3xx responses: (\d+))"))) errors = m[1];
  }
  state.counters["requests_per_s"] = rps;
  if (!errors.empty()) state.SkipWithError(("answers that were not 2xx: " + errors).c_str());
  autonomy::WAKE_QUEUE.clear();
}

void BM_Health(benchmark::State& state) { run_wrk(state, "/health", false); }
void BM_Delivery(benchmark::State& state) { run_wrk(state, "/hooks/h1", true); }

BENCHMARK(BM_Health)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_Delivery)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
