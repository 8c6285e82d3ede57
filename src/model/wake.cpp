/*
 * Holds the installed wake poster and calls it only for a non-zero window handle.
 */
#include "model/wake.h"

#include "base/installed.h"

namespace qelt::agent {
namespace {

Installed<WakeFn> g_wake;

}  // namespace

void install_wake(WakeFn fn) { g_wake.set(std::move(fn)); }

void wake(WindowHandle window) {
  if (window == 0) return;
  if (WakeFn fn = g_wake.get()) fn(window);
}

}  // namespace qelt::agent
