#include "os/folders.h"

#include "os/env.h"

#include <fstream>
#include <string>
#include <system_error>

namespace qelt::os {

// A folder named by the environment counts only when set to an absolute path: an empty or
// relative value would put files (or deletions) below whatever the working folder happens to be.
static std::optional<std::filesystem::path> env_folder(std::string_view name) {
  auto v = get_env_nonempty(name);
  if (!v) return std::nullopt;
  std::filesystem::path p(*v);
  if (!p.is_absolute()) return std::nullopt;
  return p;
}

std::filesystem::path temp_folder() {
  if (auto t = env_folder("TMPDIR")) return *t;
  return "/tmp";
}

static std::optional<std::filesystem::path> home() { return env_folder("HOME"); }

std::optional<std::filesystem::path> xdg_data_home() {
  if (auto v = env_folder("XDG_DATA_HOME")) return v;
  if (auto h = home()) return *h / ".local" / "share";
  return std::nullopt;
}

std::optional<std::filesystem::path> xdg_config_home() {
  if (auto v = env_folder("XDG_CONFIG_HOME")) return v;
  if (auto h = home()) return *h / ".config";
  return std::nullopt;
}

std::filesystem::path local_app_data() {
  if (auto v = env_folder("LOCALAPPDATA")) return *v;
  if (auto v = xdg_data_home()) return *v;
  return temp_folder();
}

std::filesystem::path roaming_app_data() {
  if (auto v = env_folder("APPDATA")) return *v;
  if (auto v = xdg_config_home()) return *v;
  return temp_folder();
}

std::optional<std::filesystem::path> profile_folder() {
  if (auto v = env_folder("USERPROFILE")) return v;
  return home();
}

std::filesystem::path program_file() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  return exe;
}

std::filesystem::path program_folder() {
  auto exe = program_file();
  std::error_code ec;
  if (exe.empty()) return std::filesystem::current_path(ec);
  return exe.parent_path();
}

// The value of XDG_DESKTOP_DIR in user-dirs.dirs: a quoted text, "$HOME" at its start standing
// for the home folder. Nothing when the line is missing or not of that form.
static std::optional<std::filesystem::path> desktop_from_user_dirs(const std::filesystem::path& file,
                                                                   const std::filesystem::path& home_dir) {
  std::ifstream in(file);
  std::string line;
  constexpr std::string_view key = "XDG_DESKTOP_DIR=\"";
  while (std::getline(in, line)) {
    if (!line.starts_with(key) || line.size() < key.size() + 1 || line.back() != '"') continue;
    std::string value = line.substr(key.size(), line.size() - key.size() - 1);
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
      if (value[i] == '\\' && i + 1 < value.size()) ++i;
      out += value[i];
    }
    if (out.starts_with("$HOME")) {
      std::string rest = out.substr(5);
      if (!rest.empty() && rest[0] != '/') continue;
      return rest.empty() ? home_dir : home_dir / rest.substr(1);
    }
    std::filesystem::path p(out);
    if (p.is_absolute()) return p;
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> desktop_folder() {
  auto h = home();
  if (!h) return std::nullopt;
  if (auto config = xdg_config_home())
    if (auto d = desktop_from_user_dirs(*config / "user-dirs.dirs", *h)) return d;
  return *h / "Desktop";
}

}  // namespace qelt::os
