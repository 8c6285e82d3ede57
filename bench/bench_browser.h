// The browser of the capture benchmarks: the installed Chromium with every name lookup kept on
// this machine; a start that fails skips the benchmark with its error.
#pragma once

#include <benchmark/benchmark.h>

#include "design/browser.h"

#include <atomic>

namespace qelt::bench {

inline const std::atomic<bool> NO_STOP{false};

inline design::BrowserSetup browser_setup() {
  design::BrowserSetup s;
  s.extra_args = {"--disable-background-networking", "--disable-component-update",
                  "--host-resolver-rules=MAP * ~NOTFOUND , EXCLUDE localhost , EXCLUDE 127.0.0.1"};
  return s;
}

inline design::Browser start_or_skip(benchmark::State& state) {
  auto b = design::start_browser(NO_STOP, browser_setup());
  if (!b) state.SkipWithError(b.error().c_str());
  return b ? std::move(*b) : design::Browser{};
}

}  // namespace qelt::bench
