#include "computer/ports.h"

#include <mutex>
#include <thread>

namespace qelt::computer {
namespace {

std::mutex g_lock;
Ports g_installed;

void real_sleep(std::chrono::milliseconds ms) { std::this_thread::sleep_for(ms); }

}  // namespace

void install_ports(Ports ports) {
  std::lock_guard guard(g_lock);
  g_installed = std::move(ports);
}

Ports ports() {
  Ports p;
  {
    std::lock_guard guard(g_lock);
    p = g_installed;
  }
  if (!p.screen) p.screen = platform_screen();
  if (!p.input) p.input = platform_input();
  if (!p.windows) p.windows = platform_windows();
  if (!p.sleep) p.sleep = real_sleep;
  return p;
}

}  // namespace qelt::computer
