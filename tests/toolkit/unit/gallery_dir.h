// Where the galleries write the PNGs a person looks at: QELT_GALLERY_DIR when set, else a folder of
// the test's own.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/sandbox.h"

namespace qelt::test {

inline std::filesystem::path gallery_dir(const std::string& name) {
  const char* env = std::getenv("QELT_GALLERY_DIR");
  return env && *env ? std::filesystem::path(env) : make_temp_dir(name);
}

}  // namespace qelt::test
