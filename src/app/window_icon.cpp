/*
 * Passes the logo module's window icon through unchanged.
 */
#include "app/window_icon.h"

#include "base/logo.h"

namespace qelt::app {

std::vector<std::uint32_t> window_icon() { return logo::window_icon(); }

}  // namespace qelt::app
