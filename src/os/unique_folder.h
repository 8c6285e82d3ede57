// Folders with unguessable names in shared places such as the temporary folder.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace qelt::os {

// Creates a new folder named `prefix` followed by six random characters inside `parent`,
// exclusively (never an existing one) and readable by this user only. The error is the
// system's text.
std::expected<std::filesystem::path, std::string> make_unique_folder(const std::filesystem::path& parent,
                                                                     std::string_view prefix);

}  // namespace qelt::os
