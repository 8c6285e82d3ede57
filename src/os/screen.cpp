#include "os/screen.h"

#include <mutex>

namespace qelt::os {
namespace {

std::mutex g_lock;
ScreenReader g_reader;

}  // namespace

void install_screen_reader(ScreenReader reader) {
  std::lock_guard guard(g_lock);
  g_reader = std::move(reader);
}

ScreenSize primary_screen_size() {
  ScreenReader reader;
  {
    std::lock_guard guard(g_lock);
    reader = g_reader;
  }
  std::optional<ScreenSize> size = reader ? reader() : read_display_screen();
  if (size && size->width > 0 && size->height > 0) return *size;
  return FALLBACK_SCREEN;
}

}  // namespace qelt::os
