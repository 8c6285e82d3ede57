// The credential of a model request: the saved account's token, else the developer's API key.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace qelt::claude {

// The credential for a model request: "qelt-account:" and the saved account's token, else the
// API key, else nothing.
std::optional<std::string> choose_credential();

// The developer's API key: ANTHROPIC_API_KEY, else an "ANTHROPIC_API_KEY=" line in the data
// folder's .env, then in the .env of the program's folder and each folder above it.
std::optional<std::string> find_api_key();

// find_api_key with the data folder and the program's folder given (nothing when the program's
// path is unknown).
std::optional<std::string> find_api_key_in(const std::filesystem::path& data_folder,
                                           const std::optional<std::filesystem::path>& program_folder);

}  // namespace qelt::claude
