/*
 * Four fixed absolute paths of browser executables, returned in this order.
 */
#include "design/browser_candidates.h"

namespace qelt::design {

std::vector<std::filesystem::path> browser_candidates() {
  return {"/usr/bin/chromium", "/usr/bin/chromium-browser", "/usr/bin/google-chrome", "/usr/bin/microsoft-edge"};
}

}  // namespace qelt::design
