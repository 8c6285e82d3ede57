#include "computer/ports.h"

#include "base/installed.h"
#include <thread>

namespace qelt::computer {
namespace {

Installed<Ports> g_installed;

void real_sleep(std::chrono::milliseconds ms) { std::this_thread::sleep_for(ms); }

}  // namespace

void install_ports(Ports ports) { g_installed.set(std::move(ports)); }

Ports ports() {
  Ports p = g_installed.get();
  if (!p.screen) p.screen = platform_screen();
  if (!p.input) p.input = platform_input();
  if (!p.windows) p.windows = platform_windows();
  if (!p.sleep) p.sleep = real_sleep;
  return p;
}

}  // namespace qelt::computer
