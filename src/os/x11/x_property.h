// Reading window properties shared by the platform layer and the core's X11 code.
#pragma once

#include <vector>

#include <X11/Xlib.h>

namespace qelt::os::x11 {

// The 32-bit items of a window property of the given type; empty when it is missing, of
// another type or format.
std::vector<unsigned long> long_property(Display* d, Window w, const char* name, Atom type);

}  // namespace qelt::os::x11
