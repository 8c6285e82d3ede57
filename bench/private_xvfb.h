// A private Xvfb for a benchmark run, started on first use and stopped when the program ends.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "os/process.h"

namespace qelt::bench {

struct PrivateXvfb {
  std::unique_ptr<os::Child> child;
  std::string name;  // ":N"; empty when it could not start
  explicit PrivateXvfb(const std::string& geometry) {
    auto spawned = os::Child::spawn({{"Xvfb", "-displayfd", "1", "-screen", "0", geometry, "-nolisten", "tcp", "-noreset"},
                                     std::filesystem::temp_directory_path(),
                                     {}});
    if (!spawned) return;
    child = std::move(*spawned);
    os::Pipe out = child->take_stdout();
    std::string number;
    char c = 0;
    for (;;) {
      auto r = out.read(&c, 1, std::chrono::seconds(10));
      if (r.status != os::Pipe::Status::data || c == '\n') break;
      number += c;
    }
    if (!number.empty()) name = ":" + number;
  }
  ~PrivateXvfb() {
    if (!child) return;
    child->kill_tree();
    child->wait_exit(std::chrono::seconds(5));
  }
};

}  // namespace qelt::bench
