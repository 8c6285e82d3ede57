// The records a crew passes between the delegate tool and its workers.
#pragma once

#include <cstdint>
#include <string>

namespace qelt::crew {

// One part of a task handed to a worker.
struct CrewTask {
  std::string title;
  std::string brief;
  bool operator==(const CrewTask&) const = default;
};

// What one worker brought back, in task order.
struct CrewReport {
  std::string title;     // the task's title
  std::string report;    // the worker's final report
  double spend = 0.0;    // USD
  std::int32_t calls = 0;   // tool calls the worker attempted
  bool done = false;     // the worker finished its work
};

}  // namespace qelt::crew
