/*
 * Stores the settings hive as one JSON object whose member names are full key paths and whose
 * members are arrays of {name, type, data} entries. Each public call loads the whole file, changes
 * the object in memory and, if anything changed, writes the whole file back. Readers treat a
 * missing configuration folder or an unreadable file as an absent value, while writers report both
 * as errors.
 */
#include "os/hive.h"

#include <cerrno>

#include "base/json.h"
#include "os/files.h"
#include "os/folders.h"
#include "os/replace_file.h"
#include "os/time.h"

namespace qelt::os::hive {
namespace {

constexpr std::string_view SZ = "REG_SZ";
constexpr std::string_view DWORD = "REG_DWORD";

// A hive of the expected shape: an object of keys, each an array of {name, type, data}.
bool well_formed(const json::Value& v) {
  // One bad entry rejects the whole hive: a fourth field fails, and so does a REG_DWORD of
  // 4294967296, one past 0xFFFFFFFF.
  if (!v.is_object()) return false;
  for (const auto& [key, values] : v.items()) {
    if (!values.is_array()) return false;
    for (const auto& e : values) {
      if (!e.is_object() || e.size() != 3 || !e.contains("name") || !e["name"].is_string() || !e.contains("type") ||
          !e.contains("data"))
        return false;
      if (e["type"] == SZ) {
        if (!e["data"].is_string()) return false;
      } else if (e["type"] == DWORD) {
        if (!e["data"].is_number_unsigned() || e["data"].get<std::uint64_t>() > 0xFFFFFFFFu) return false;
      } else {
        return false;
      }
    }
  }
  return true;
}

// The hive as stored; an empty one when there is none yet or it was unreadable as a hive.
std::expected<json::Value, std::error_code> load(const std::filesystem::path& path) {
  auto bytes = read_whole_file(path);
  if (!bytes) {
    // Only a missing file reads as an empty hive; other read errors are passed on, so a writer
    // does not overwrite a file it could not read.
    if (bytes.error().value() == ENOENT) return json::Value::object();
    return std::unexpected(bytes.error());
  }
  auto v = json::parse(*bytes);
  // Text that does not parse, or parses to another shape, is renamed aside before an empty hive is
  // returned, so the next save does not destroy it; a failed rename is ignored.
  if (v && well_formed(*v)) return *v;
  (void)move_aside(path, system_now_ms());
  return json::Value::object();
}

std::expected<void, std::error_code> save(const std::filesystem::path& path, const json::Value& v) {
  // Folders get mode 0700; when create_dirs fails, std::filesystem::create_directories is tried
  // before giving up.
  if (auto made = create_dirs(path.parent_path(), 0700); !made) {
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) return std::unexpected(ec);
  }
  auto text = json::write_pretty(v);
  if (!text) return std::unexpected(std::error_code{EINVAL, std::generic_category()});
  return replace_file(path, *text + "\n", 0600);
}

std::expected<std::filesystem::path, std::error_code> path_or_error() {
  auto p = hive_path();
  if (!p) return std::unexpected(std::error_code{ENOENT, std::generic_category()});
  return *p;
}

json::Value entry(const Value& v) {
  json::Value e = json::Value::object();
  e["name"] = v.name;
  if (v.type == Type::Sz) {
    e["type"] = SZ;
    e["data"] = v.text;
  } else {
    e["type"] = DWORD;
    e["data"] = v.number;
  }
  return e;
}

}  // namespace

std::optional<std::filesystem::path> hive_path() {
  auto config = xdg_config_home();
  if (!config) return std::nullopt;
  return *config / "qelt" / "hive.json";
}

std::expected<void, std::error_code> set_values(std::string_view key, const std::vector<Value>& values) {
  auto path = path_or_error();
  if (!path) return std::unexpected(path.error());
  auto hive = load(*path);
  if (!hive) return std::unexpected(hive.error());
  // A missing key is added here, so set_values with no values still saves an empty key that
  // key_exists then finds.
  json::Value& list = (*hive)[std::string(key)];
  if (!list.is_array()) list = json::Value::array();
  for (const Value& v : values) {
    bool replaced = false;
    // Matching also sees entries added earlier in this call, so a name given twice ends as one
    // entry holding the later value.
    for (auto& e : list)
      if (e["name"] == v.name) {
        e = entry(v);
        replaced = true;
        break;
      }
    if (!replaced) list.push_back(entry(v));
  }
  return save(*path, *hive);
}

std::optional<Value> get_value(std::string_view key, std::string_view name) {
  auto path = hive_path();
  if (!path) return std::nullopt;
  auto hive = load(*path);
  if (!hive) return std::nullopt;
  auto it = hive->find(std::string(key));
  if (it == hive->end()) return std::nullopt;
  for (const auto& e : *it) {
    if (e["name"] != name) continue;
    Value v;
    v.name = e["name"].get<std::string>();
    // load only returns well-formed hives, so any type other than REG_SZ is REG_DWORD with data
    // that fits 32 bits.
    if (e["type"] == SZ) {
      v.text = e["data"].get<std::string>();
    } else {
      v.type = Type::Dword;
      v.number = e["data"].get<std::uint32_t>();
    }
    return v;
  }
  return std::nullopt;
}

bool key_exists(std::string_view key) {
  auto path = hive_path();
  if (!path) return false;
  auto hive = load(*path);
  // Only the exact key counts: with just A\B stored, key_exists("A") is false.
  return hive && hive->contains(std::string(key));
}

std::expected<void, std::error_code> delete_key(std::string_view key) {
  auto path = path_or_error();
  if (!path) return std::unexpected(path.error());
  auto hive = load(*path);
  if (!hive) return std::unexpected(hive.error());
  // The separator stops partial-name matches: deleting A\B removes A\B and A\B\C but keeps A\BC.
  const std::string prefix = std::string(key) + "\\";
  std::vector<std::string> doomed;
  for (const auto& [name, values] : hive->items())
    if (name == key || name.starts_with(prefix)) doomed.push_back(name);
  if (doomed.empty()) return {};
  for (const auto& name : doomed) hive->erase(name);
  return save(*path, *hive);
}

}  // namespace qelt::os::hive
