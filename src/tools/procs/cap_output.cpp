/*
 * Wraps the whole text as one KeptText whose two ends both hold all of it, then caps that.
 */
#include "tools/procs/cap_output.h"

#include "tools/procs/kept_output.h"

namespace qelt::tools {

std::string cap_output(std::string_view text) {
  KeptText whole{std::string(text), std::string(text), text.size()};
  return cap_output_of({&whole, 1});
}

}  // namespace qelt::tools
