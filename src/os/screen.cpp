/*
 * Answers the primary screen through the installed reader or, with none set, the platform display,
 * and falls back to FALLBACK_SCREEN when the answer is unusable.
 */
#include "os/screen.h"

#include "base/installed.h"

namespace qelt::os {
namespace {

Installed<ScreenReader> g_reader;

}  // namespace

void install_screen_reader(ScreenReader reader) { g_reader.set(std::move(reader)); }

ScreenSize primary_screen_size() {
  const ScreenReader reader = g_reader.get();
  std::optional<ScreenSize> size = reader ? reader() : read_display_screen();
  // A zero width or height counts as no answer, the same as an empty optional.
  if (size && size->width > 0 && size->height > 0) return *size;
  return FALLBACK_SCREEN;
}

}  // namespace qelt::os
