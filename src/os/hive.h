// The per-user settings hive that stands in for the registry: keys named by their full path,
// each holding named values of a type, in the order they were first written. Kept as JSON in
// $XDG_CONFIG_HOME/qelt/hive.json (mode 0600, replaced whole on every change). A hive that
// cannot be read as one is moved aside and counts as empty.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace qelt::os::hive {

enum class Type : std::uint8_t { Sz, Dword };  // REG_SZ, REG_DWORD

struct Value {
  std::string name;
  Type type = Type::Sz;
  std::string text;          // Sz
  std::uint32_t number = 0;  // Dword
};

// The hive's file; nothing when there is no configuration folder.
std::optional<std::filesystem::path> hive_path();

// Opens the key (creating it) and writes the values in order: an existing value of the same name
// is replaced where it stands, a new one is added at the end; other values stay.
std::expected<void, std::error_code> set_values(std::string_view key, const std::vector<Value>& values);

// The value, or nothing when the key, the value or the hive is missing.
std::optional<Value> get_value(std::string_view key, std::string_view name);

// True when the key exists.
bool key_exists(std::string_view key);

// Deletes the key with all its values and sub-keys. A missing key is no error.
std::expected<void, std::error_code> delete_key(std::string_view key);

}  // namespace qelt::os::hive
