// X keysyms as the toolkit's key codes: the named keys, A-Z and 0-9 as characters, and every
// other key as Other with the matching virtual-key code of the Windows keyboard where one exists
// (0 where none does). Pure: no display is needed.
#pragma once

#include <cstdint>

#include "toolkit/ui/input.h"

namespace qelt::ui::platform::x11 {

// The key of a keysym, taken from the key's first level (so Shift+1 is still the key 1).
Key key_from_keysym(std::uint32_t keysym);

// Shift, Control, Alt (and AltGr) themselves: pressing them alone queues nothing.
bool is_modifier_keysym(std::uint32_t keysym);

}  // namespace qelt::ui::platform::x11
