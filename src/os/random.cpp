/*
 * Fills buffers from libsodium's generator, initialising the library first.
 */
#include "os/random.h"

#include <sodium.h>

namespace qelt::os {

bool random_bytes(void* out, std::size_t len) {
  // A negative result means the library could not be initialised.
  if (sodium_init() < 0) return false;
  randombytes_buf(out, len);
  return true;
}

}  // namespace qelt::os
