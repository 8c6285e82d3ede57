// The folder outline of the list_dir tool.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace qelt::tools {

inline constexpr std::size_t LIST_DIR_LINES = 500;

// Appends one line per entry of `folder` to `lines`: subfolders first (each with its project
// tag, and, while `depth` allows, followed by its own outline two blanks further in), then
// files with their sizes; each group in case-insensitive order. No line is added once the
// list holds 500. Fails only when `folder` itself cannot be opened.
std::expected<void, std::string> list_dir(const std::filesystem::path& folder, const std::string& prefix,
                                          unsigned depth, std::vector<std::string>& lines);

// A file size as list_dir writes it: "{} B", "{} KB", "{:.1} MB" or "{:.1} GB".
std::string size_text(std::uint64_t bytes);

// " [project]" when the folder holds ".git", "Cargo.toml" or "package.json", else "".
std::string project_tag(const std::filesystem::path& folder);

}  // namespace qelt::tools
