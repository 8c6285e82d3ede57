#include "os/folders.h"

#include "os/env.h"

#include <system_error>

namespace qelt::os {

std::filesystem::path temp_folder() {
  if (auto t = get_env_nonempty("TMPDIR")) return *t;
  return "/tmp";
}

static std::optional<std::filesystem::path> home() {
  if (auto h = get_env_nonempty("HOME")) return std::filesystem::path(*h);
  return std::nullopt;
}

std::filesystem::path local_app_data() {
  if (auto v = get_env_nonempty("LOCALAPPDATA")) return *v;
  if (auto v = get_env_nonempty("XDG_DATA_HOME")) return *v;
  if (auto h = home()) return *h / ".local" / "share";
  return temp_folder();
}

std::filesystem::path roaming_app_data() {
  if (auto v = get_env_nonempty("APPDATA")) return *v;
  if (auto v = get_env_nonempty("XDG_CONFIG_HOME")) return *v;
  if (auto h = home()) return *h / ".config";
  return temp_folder();
}

std::optional<std::filesystem::path> profile_folder() {
  if (auto v = get_env_nonempty("USERPROFILE")) return std::filesystem::path(*v);
  return home();
}

std::filesystem::path program_folder() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::filesystem::current_path(ec);
  return exe.parent_path();
}

}  // namespace qelt::os
