/*
 * Builds the list_dir outline. list_dir reads one folder, splits its entries into subfolders and
 * files, and sorts each group by lower-cased text. It then writes the subfolders, each followed by
 * its own entries when depth allows, before the files, all into one line vector shared by every
 * level and capped at LIST_DIR_LINES. size_text and project_tag format parts of each line.
 */
#include "tools/code/list_dir.h"

#include "base/text.h"
#include "os/files.h"
#include "os/platform_text.h"

#include <fmt/format.h>

#include <algorithm>

namespace qelt::tools {
namespace {

namespace fs = std::filesystem;

struct Sub {
  std::string name;
  std::string key;  // lower-cased name
  fs::path path;
};

struct FileLine {
  std::string line;
  std::string key;  // lower-cased line
};

// Folders that are shown but never descended into: any hidden name and a few fixed names, compared
// with exact case.
bool never_entered(std::string_view name) {
  return name.starts_with('.') || name == "dist" || name == "target" || name == "AppData" || name == "node_modules";
}

std::string os_error_text(const std::error_code& ec) {
  return fmt::format("{} (os error {})", ec.message(), ec.value());
}

}  // namespace

// Bytes up to 1023 print whole; KB is rounded to no decimals, so 1048575 bytes prints as "1024
// KB".
std::string size_text(std::uint64_t n) {
  if (n <= 1023) return fmt::format("{} B", n);
  if (n <= 1048575) return fmt::format("{:.0f} KB", static_cast<double>(n) / 1024.0);
  if (n <= 1073741823) return fmt::format("{:.1f} MB", static_cast<double>(n) / 1048576.0);
  return fmt::format("{:.1f} GB", static_cast<double>(n) / 1073741824.0);
}

std::string project_tag(const fs::path& folder) {
  for (const char* marker : {".git", "Cargo.toml", "package.json"})
    if (os::path_exists(folder / marker)) return " [project]";
  return "";
}

std::expected<void, std::string> list_dir(const fs::path& folder, const std::string& prefix, unsigned depth,
                                          std::vector<std::string>& lines) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return std::unexpected(fmt::format("Couldn't open {}: {}", folder.string(), os_error_text(ec)));
  std::vector<Sub> subs;
  std::vector<FileLine> files;
  // A failed step ends the listing but keeps what was already read, and the call still succeeds.
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const auto& de = *it;
    std::string name = text::decode_lossy(de.path().filename().string());
    std::error_code tec;
    // symlink_status does not follow links, so a link to a folder becomes a file line of size 0
    // and is never entered.
    auto st = de.symlink_status(tec);
    if (tec) continue;
    if (fs::is_directory(st)) {
      subs.push_back({name, text::to_lower(name), de.path()});
      continue;
    }
    std::uint64_t size = 0;
    if (fs::is_regular_file(st)) {
      auto n = de.file_size(tec);
      if (!tec) size = n;
    }
    // Files sort on the whole line, but the prefix is the same for every line of one call, so the
    // order is by name first.
    std::string line = fmt::format("{}{}  {}", prefix, name, size_text(size));
    files.push_back({line, text::to_lower(line)});
  }
  std::stable_sort(subs.begin(), subs.end(), [](const Sub& a, const Sub& b) { return a.key < b.key; });
  std::stable_sort(files.begin(), files.end(), [](const FileLine& a, const FileLine& b) { return a.key < b.key; });

  const auto mark = os::platform_texts().folder_mark;
  for (const auto& sub : subs) {
    // The cap is checked before each line, and nested calls share the vector, so a deep subtree
    // can fill it and leave later folders and all files of this level unlisted.
    if (lines.size() >= LIST_DIR_LINES) break;
    lines.push_back(fmt::format("{}{}{}{}", prefix, sub.name, mark, project_tag(sub.path)));
    // The nested call's error is dropped: a subfolder that cannot be opened just shows no
    // children.
    if (depth > 1 && !never_entered(sub.name)) (void)list_dir(sub.path, prefix + "  ", depth - 1, lines);
  }
  for (auto& f : files) {
    if (lines.size() >= LIST_DIR_LINES) break;
    lines.push_back(std::move(f.line));
  }
  return {};
}

}  // namespace qelt::tools
