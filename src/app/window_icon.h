// The window's icon, from the logo.
#pragma once

#include <cstdint>
#include <vector>

namespace qelt::app {

// Width, height, then ARGB pixels (straight alpha) row by row; empty when the logo does not decode.
std::vector<std::uint32_t> window_icon();

}  // namespace qelt::app
