#include "base/logo.h"

extern "C" {
extern const unsigned char qelt_logo_png[], qelt_logo_png_end[];
}

namespace qelt::logo {

std::string_view png_bytes() {
  return {reinterpret_cast<const char*>(qelt_logo_png), static_cast<std::size_t>(qelt_logo_png_end - qelt_logo_png)};
}

}  // namespace qelt::logo
