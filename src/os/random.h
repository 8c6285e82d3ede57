// The system's random source.
#pragma once

#include <cstddef>

namespace qelt::os {

// Fills the buffer with random bytes; false when the source fails.
bool random_bytes(void* out, std::size_t len);

}  // namespace qelt::os
