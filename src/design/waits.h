// The clock and sleep that every wait of the page capture goes through, and the stop-aware
// wait itself. Tests replace the clock and the sleep so that long waits pass at once.
#pragma once

#include <atomic>
#include <chrono>
#include <expected>
#include <functional>
#include <string>
#include <thread>
#include <cstdint>

namespace qelt::design {

// The text every long operation of the capture gives up with when the turn is stopped.
inline constexpr const char* STOPPED = "Stopped.";

struct Waits {
  using Clock = std::chrono::steady_clock;
  // A monotonic clock.
  std::function<Clock::time_point()> now = [] { return Clock::now(); };
  // Blocks the calling thread for about the given time.
  std::function<void(std::chrono::milliseconds)> sleep = [](std::chrono::milliseconds d) {
    std::this_thread::sleep_for(d);
  };
  // The longest real time one wait for a browser message lasts before the stop flag and the
  // command's deadline are looked at again.
  std::chrono::milliseconds read_slice{200};
};

// Waits `ms` milliseconds, looking at the stop flag every 50 ms. The time is checked before the
// flag, so a wait whose time is up ends without error even when the flag was set meanwhile.
// The error is "Stopped.".
std::expected<void, std::string> wait_ms(std::uint64_t ms, const std::atomic<bool>& stop, const Waits& waits = {});

}  // namespace qelt::design
