// The fixed cost of one shell command: run_shell("true") and run_captured of the same shell
// against spawning that shell directly and waiting for it with a blocking wait.
// Goal: run_shell("true") within 1.5x of the direct spawn.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "os/platform_text.h"
#include "os/process.h"
#include "tools/procs/shell.h"

namespace {

namespace fs = std::filesystem;
using namespace qelt;

void spawn_and_wait(benchmark::State& state, std::string script) {
  char bash[] = "bash", c[] = "-c";
  char* argv[] = {bash, c, script.data(), nullptr};
  for (auto _ : state) {
    pid_t pid = -1;
    if (::posix_spawnp(&pid, "bash", nullptr, nullptr, argv, environ) != 0) std::abort();
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
    }
  }
}

void BM_DirectSpawnBashTrue(benchmark::State& state) { spawn_and_wait(state, "true"); }
BENCHMARK(BM_DirectSpawnBashTrue)->Unit(benchmark::kMillisecond)->UseRealTime();

// The very script run_shell hands the shell (its prelude sets the locale and a few variables),
// spawned directly: what is left between this and run_shell is the tool's own cost.
void BM_DirectSpawnShellScript(benchmark::State& state) {
  spawn_and_wait(state, os::shell_argv(std::string(os::platform_texts().shell_prelude) + "true")[2]);
}
BENCHMARK(BM_DirectSpawnShellScript)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RunShellTrue(benchmark::State& state) {
  std::atomic<bool> stop{false};
  const fs::path folder = fs::temp_directory_path();
  for (auto _ : state) {
    auto out = tools::run_shell("true", folder, 30, stop);
    if (out.is_error) std::abort();
  }
}
BENCHMARK(BM_RunShellTrue)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RunCapturedBashTrue(benchmark::State& state) {
  for (auto _ : state) {
    auto out = os::run_captured({.argv = {"bash", "-c", "true"}}, std::chrono::seconds(30));
    if (!out || out->exit_code != 0) std::abort();
  }
}
BENCHMARK(BM_RunCapturedBashTrue)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
