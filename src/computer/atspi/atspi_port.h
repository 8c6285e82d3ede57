// The accessibility port over AT-SPI. Every libatspi call runs on the accessibility thread
// (os/a11y_thread.h): the library is not thread-safe and, called from elsewhere, returns cut
// trees without an error.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "computer/access_port.h"
#include "os/a11y_thread.h"

namespace qelt::uia::atspi {

// Whether an accessibility bus can be reached: AT_SPI_BUS_ADDRESS, the root window's
// AT_SPI_BUS, or org.a11y.Bus answering GetAddress. The library ends the process when it
// starts without one, so this is asked first. The failure says what is missing.
std::expected<void, std::string> bus_available();

// The role word of an AT-SPI role (its numeric value), with the element's editable flag for
// text roles.
std::string_view role_word(int atspi_role, bool editable);

// The number of calls that ran out of time since the process started (one per frozen program
// and walk).
std::uint64_t timeouts();

// Whether the port is registered for the bus's focus events (while someone follows the focus).
bool following_focus();

// Whether a look takes what it can from the program's cache (on unless turned off); off, every
// element is asked for one by one, as for a program that keeps no cache.
void use_cache(bool on);

// Runs `job` on the accessibility thread and gives its answer; none when the thread did not
// run it within `limit`. The job owns what it touches: a late run writes only into shared state.
template <class T>
std::optional<T> on_thread(std::function<T()> job, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  struct Box {
    std::mutex m;
    std::optional<T> value;
  };
  auto box = std::make_shared<Box>();
  const bool ran = os::a11y_thread::run(
      [box, job = std::move(job)] {
        T v = job();
        std::lock_guard g(box->m);
        box->value = std::move(v);
      },
      limit);
  if (!ran) return std::nullopt;
  std::lock_guard g(box->m);
  return std::move(box->value);
}

}  // namespace qelt::uia::atspi
