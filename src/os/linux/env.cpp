/*
 * Reads the environment and host name; get_env_nonempty counts an empty variable as unset.
 */
#include "os/env.h"

#include <cstdlib>
#include <string>
#include <unistd.h>

namespace qelt::os {

std::optional<std::string> get_env(std::string_view name) {
  const char* v = std::getenv(std::string(name).c_str());
  if (!v) return std::nullopt;
  return std::string(v);
}

std::optional<std::string> get_env_nonempty(std::string_view name) {
  auto v = get_env(name);
  if (!v || v->empty()) return std::nullopt;
  return v;
}

std::string host_name() {
  char buf[256] = {};
  // Any failure yields localhost; the zeroed last byte stays a terminator even when the name is
  // cut short.
  if (gethostname(buf, sizeof buf - 1) != 0) return "localhost";
  return buf;
}

}  // namespace qelt::os
