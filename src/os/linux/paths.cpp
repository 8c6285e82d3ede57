#include "os/paths.h"

#include "base/text.h"

namespace qelt::os {

// Paths here are bytes; show them as UTF-8 with ill-formed bytes replaced.
std::string display_path(const std::filesystem::path& path) { return text::decode_lossy(path.native()); }

}  // namespace qelt::os
