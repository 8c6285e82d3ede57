#include "agent/app_cells.h"

#include <mutex>

namespace qelt::app {

std::atomic<bool> START_HIDDEN{false};
std::atomic<bool> QUITTING{false};
std::atomic<bool> STILL_RUNNING_SHOWN{false};

}  // namespace qelt::app

namespace qelt::computer {

std::atomic<agent::WindowHandle> OWN_WINDOW{0};

}  // namespace qelt::computer

namespace qelt::agent {
namespace {

std::mutex g_lock;
CloseFn g_close;

}  // namespace

void install_close_main_window(CloseFn fn) {
  std::lock_guard guard(g_lock);
  g_close = std::move(fn);
}

void close_main_window() {
  CloseFn fn;
  {
    std::lock_guard guard(g_lock);
    fn = g_close;
  }
  if (fn) fn();
}

}  // namespace qelt::agent
