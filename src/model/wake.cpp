#include "model/wake.h"

#include <mutex>

namespace qelt::agent {
namespace {

std::mutex g_lock;
WakeFn g_wake;

}  // namespace

void install_wake(WakeFn fn) {
  std::lock_guard guard(g_lock);
  g_wake = std::move(fn);
}

void wake(WindowHandle window) {
  if (window == 0) return;
  WakeFn fn;
  {
    std::lock_guard guard(g_lock);
    fn = g_wake;
  }
  if (fn) fn(window);
}

}  // namespace qelt::agent
