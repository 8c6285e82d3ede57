/*
 * Creates a new folder below parent whose name is prefix plus six random characters, or returns
 * the system's error text.
 */
#include "os/unique_folder.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace qelt::os {

std::expected<std::filesystem::path, std::string> make_unique_folder(const std::filesystem::path& parent,
                                                                     std::string_view prefix) {
  std::string tmpl = (parent / std::string(prefix)).string() + "XXXXXX";
  // mkdtemp rewrites the trailing XXXXXX in place, so tmpl then holds the created path.
  if (::mkdtemp(tmpl.data()) == nullptr) return std::unexpected(std::string(std::strerror(errno)));
  return std::filesystem::path(tmpl);
}

}  // namespace qelt::os
