// Where this platform's browsers for page capture are installed, in the order they are tried.
#pragma once

#include <filesystem>
#include <vector>

namespace qelt::design {

std::vector<std::filesystem::path> browser_candidates();

}  // namespace qelt::design
