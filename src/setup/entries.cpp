// The menu, desktop and start entries (desktop entry files) and the install record (values in
// the settings hive).
#include <algorithm>
#include <system_error>

#include <fmt/format.h>

#include "base/text.h"
#include "os/files.h"
#include "os/folders.h"
#include "os/hive.h"
#include "os/platform_text.h"
#include "os/replace_file.h"
#include "os/time.h"
#include "setup/ops.h"

namespace qelt::ops {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view RUN_KEY_NAME = "QELT";

// One file name serves the menu, desktop and autostart entries, so each of them can be found again
// by it.
std::string shortcut_name() { return std::string(os::platform_texts().shortcut_file); }

// The escapes every string value of a desktop entry takes.
std::string escape_value(std::string_view s) {
  // Spaces are left as they are, while unescape_value also reads "\s"; for example, a\b becomes
  // a\\b.
  std::string out;
  for (char c : s) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
  return out;
}

// Reverses escape_value and also reads "\s" as a space; an unknown escape such as "\x" stays as
// the two characters, and a lone trailing backslash is kept.
std::string unescape_value(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\' || i + 1 == s.size()) {
      out += s[i];
      continue;
    }
    switch (s[++i]) {
      case 's': out += ' '; break;
      case 'n': out += '\n'; break;
      case 't': out += '\t'; break;
      case 'r': out += '\r'; break;
      case '\\': out += '\\'; break;
      default: out += '\\'; out += s[i];
    }
  }
  return out;
}

// The entry's Path value: the profile folder, or the temporary folder when there is no profile
// folder.
std::string working_folder() {
  auto p = os::profile_folder();
  return (p ? *p : os::temp_folder()).string();
}

// Exec is not passed through escape_value here because exec_value already escapes its result; the
// icon is the logo file beside the target.
std::string entry_text(const fs::path& target, std::string_view more_args) {
  const fs::path icon = target.parent_path() / std::string(LOGO_FILE);
  return fmt::format(
      "[Desktop Entry]\nType=Application\nName={}\nComment={}\nExec={}\nPath={}\nIcon={}\nStartupWMClass={}\n", PRODUCT,
      SHORTCUT_DESCRIPTION, exec_value(target, more_args), escape_value(working_folder()), escape_value(icon.string()),
      APP_ID);
}

// The Exec value of a desktop entry file's main group, unescaped; nothing when there is none.
std::optional<std::string> read_exec(std::string_view file) {
  // Each group header switches in_main on or off, so an Exec key under any other group is skipped;
  // only the first Exec in the main group counts.
  bool in_main = false;
  std::size_t pos = 0;
  // The "<=" also reads a last line that has no newline; after a final newline it reads one empty
  // line, which matches no key.
  while (pos <= file.size()) {
    auto end = file.find('\n', pos);
    if (end == std::string_view::npos) end = file.size();
    std::string_view line = file.substr(pos, end - pos);
    // Past the last line this becomes size() + 1, which ends the loop.
    pos = end + 1;
    if (line.starts_with('[')) {
      in_main = line == "[Desktop Entry]";
      continue;
    }
    if (!in_main) continue;
    const auto eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view key = line.substr(0, eq);
    while (!key.empty() && key.back() == ' ') key.remove_suffix(1);
    if (key != "Exec") continue;
    std::string_view value = line.substr(eq + 1);
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    // Spaces before the key's "=" and after it are trimmed, but trailing spaces of the value are
    // kept.
    return unescape_value(value);
  }
  return std::nullopt;
}

std::string error_text(const std::error_code& ec) { return os::os_error_text(ec); }

// Counts UTF-16 code units of UTF-8 text: continuation bytes add nothing and a four-byte lead
// (0xF0 and up) adds two, so "é" counts 1 and an emoji counts 2.
std::size_t utf16_units(std::string_view s) {
  std::size_t n = 0;
  for (unsigned char c : s) {
    if ((c & 0xC0) == 0x80) continue;
    n += c >= 0xF0 ? 2 : 1;
  }
  return n;
}

}  // namespace

std::string exec_value(const fs::path& program, std::string_view more_args) {
  std::string quoted = "\"";
  for (char c : program.string()) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    if (c == '%') quoted += '%';
    quoted += c;
  }
  quoted += '"';
  if (!more_args.empty()) {
    quoted += ' ';
    quoted += more_args;
  }
  return escape_value(quoted);
}

// Inverse of exec_value: unescapes the value, then reads a quoted first argument up to its closing
// quote, undoing the backslash escapes and %%, or an unquoted one up to the first space. For
// "/a\$b" --background the result is /a$b.
std::optional<std::string> exec_program(std::string_view value) {
  const std::string s = unescape_value(value);
  std::string out;
  std::size_t i = 0;
  if (!s.empty() && s[0] == '"') {
    for (i = 1; i < s.size() && s[i] != '"'; ++i) {
      if (s[i] == '\\' && i + 1 < s.size() && std::string_view("\"`$\\").find(s[i + 1]) != std::string_view::npos) ++i;
      else if (s[i] == '%' && i + 1 < s.size() && s[i + 1] == '%') ++i;
      out += s[i];
    }
    if (i >= s.size()) return std::nullopt;  // no closing quote
  } else {
    for (; i < s.size() && s[i] != ' '; ++i) {
      if (s[i] == '%' && i + 1 < s.size() && s[i + 1] == '%') ++i;
      out += s[i];
    }
  }
  // An empty program, such as from "" or a value starting with a space, gives nothing.
  if (out.empty()) return std::nullopt;
  return out;
}

std::optional<fs::path> start_menu_shortcut_path() {
  auto data = os::xdg_data_home();
  if (!data) return std::nullopt;
  return *data / "applications" / shortcut_name();
}

std::optional<fs::path> desktop_shortcut_path() {
  auto desktop = os::desktop_folder();
  if (!desktop) return std::nullopt;
  return *desktop / shortcut_name();
}

// An error from creating the folder is ignored; if the folder is still missing, replace_file fails
// and reports it.
std::expected<void, std::string> create_shortcut(const fs::path& shortcut, const fs::path& target) {
  std::error_code ec;
  fs::create_directories(shortcut.parent_path(), ec);
  auto written = os::replace_file(shortcut, entry_text(target, {}), 0644);
  if (!written) return std::unexpected(error_text(written.error()));
  return {};
}

// Only entries whose Exec program equals the agent's path, ignoring ASCII case, are deleted; an
// unreadable entry or one for another program is left in place, and removal errors are ignored.
void remove_agent_shortcuts(const fs::path& agent) {
  for (const auto& path : {start_menu_shortcut_path(), desktop_shortcut_path()}) {
    if (!path) continue;
    auto file = os::read_whole_file(*path);
    if (!file) continue;
    auto exec = read_exec(*file);
    if (!exec) continue;
    auto program = exec_program(*exec);
    if (!program || !text::ascii_iequal(*program, agent.string())) continue;
    std::error_code ec;
    fs::remove(*path, ec);
  }
}

// EstimatedSize is in KiB, rounded down: the setup copy's size (0 when it can't be read) plus the
// agent's. For example, 3 MiB plus 5 MiB gives 8192; the total is capped at 0xFFFFFFFF to fit the
// Dword.
std::expected<void, std::string> write_uninstall_entry(const fs::path& install, std::uint64_t agent_size) {
  std::error_code ec;
  const auto setup_size = fs::file_size(setup_copy_path(install), ec);
  const std::uint64_t kib = ((ec ? 0 : setup_size) + agent_size) / 1024;
  os::CalendarTime local, utc;
  os::read_calendars(local, utc);
  // The quotes keep a setup path with spaces as one argument in both uninstall commands.
  const std::string quoted_setup = fmt::format("\"{}\"", setup_copy_path(install).string());
  using os::hive::Type;
  const std::vector<os::hive::Value> values = {
      {"DisplayName", Type::Sz, std::string(PRODUCT)},
      {"DisplayVersion", Type::Sz, std::string(REGISTERED_VERSION)},
      {"Publisher", Type::Sz, std::string(PRODUCT)},
      {"DisplayIcon", Type::Sz, agent_path(install).string() + ",0"},
      {"InstallLocation", Type::Sz, install.string()},
      {"InstallDate", Type::Sz, fmt::format("{:04}{:02}{:02}", utc.year, utc.month, utc.day)},
      {"UninstallString", Type::Sz, quoted_setup + " --uninstall"},
      {"QuietUninstallString", Type::Sz, quoted_setup + " --uninstall --quiet"},
      {"EstimatedSize", Type::Dword, {}, static_cast<std::uint32_t>(std::min<std::uint64_t>(kib, 0xFFFFFFFFu))},
      {"NoModify", Type::Dword, {}, 1},
      {"NoRepair", Type::Dword, {}, 1},
  };
  auto written = os::hive::set_values(UNINSTALL_KEY, values);
  if (!written) return std::unexpected(error_text(written.error()));
  return {};
}

std::expected<void, std::string> remove_uninstall_entry() {
  auto removed = os::hive::delete_key(UNINSTALL_KEY);
  if (!removed) return std::unexpected(error_text(removed.error()));
  // A key that is still present after a delete reported as successful is also an error.
  if (os::hive::key_exists(UNINSTALL_KEY)) return std::unexpected(std::string("The entry is still there"));
  return {};
}

// Installed means the agent file exists. The version is given only when DisplayVersion is a string
// of at most 255 UTF-16 units; otherwise the result is installed with no version.
InstalledVersion installed_version() {
  if (!os::path_exists(agent_path(install_dir()))) return {};
  auto v = os::hive::get_value(UNINSTALL_KEY, "DisplayVersion");
  if (!v || v->type != os::hive::Type::Sz || utf16_units(v->text) > 255) return {true, std::nullopt};
  return {true, v->text};
}

bool startup_entry_exists() {
  auto config = os::xdg_config_home();
  return config && os::path_exists(*config / "autostart" / shortcut_name());
}

std::expected<void, std::string> set_startup_entry(const std::optional<fs::path>& agent) {
  auto config = os::xdg_config_home();
  // Having no configuration folder is reported as a missing file or folder.
  if (!config) return std::unexpected(error_text(std::make_error_code(std::errc::no_such_file_or_directory)));
  const fs::path folder = *config / "autostart";
  std::error_code ec;
  // The autostart folder is created even when the entry is being removed; failing to create it
  // fails both cases.
  fs::create_directories(folder, ec);
  if (ec) return std::unexpected(error_text(ec));
  const fs::path file = folder / shortcut_name();
  if (!agent) {
    // Removal errors, such as a missing file, are ignored, so turning startup off succeeds when
    // there was no entry.
    fs::remove(file, ec);
    return {};
  }
  // The entry passes --background so the agent starts at sign-in without showing itself.
  auto written = os::replace_file(file, entry_text(*agent, "--background"), 0644);
  if (!written) return std::unexpected(error_text(written.error()));
  return {};
}

}  // namespace qelt::ops
