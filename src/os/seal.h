// Sealing secrets for the current user (the stand-in for the system's data protection): a
// sealed text can be opened only with this user's key. Here the key is a random 32-byte file,
// mode 0600, kept outside the data folder (in the user's configuration folder), made on first
// use.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace qelt::os {

// Seals the bytes; the result is binary. The error is a short reason.
std::expected<std::string, std::string> seal(std::string_view plain);

// Opens bytes made by seal with this user's key; fails when they were sealed with another key,
// were changed, or the key is missing.
std::expected<std::string, std::string> unseal(std::string_view sealed);

// Where the key file lies: QELT's folder under the user's configuration folder.
std::filesystem::path seal_key_path();

}  // namespace qelt::os
