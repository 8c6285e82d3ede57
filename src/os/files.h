// File operations the stores need: whole-file reads and writes, saves through a temporary file,
// private modes, and moving an unreadable file aside.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace qelt::os {

// The largest file read_file reads.
inline constexpr std::size_t READ_LIMIT = 256u << 20;

// Reads the whole of a regular file, never waiting on a device or a pipe: anything else, and a
// file larger than READ_LIMIT, is refused before it is read. The error is the system's text,
// "not a regular file" or "larger than 256 MiB".
std::expected<std::string, std::string> read_file(const std::filesystem::path& path);

// A whole-file read of a regular file (as read_file) that reports files larger than a limit
// without reading them.
struct LimitedRead {
  std::string bytes;
  bool too_big = false;  // set, with no bytes, when the file is longer than the limit
};
std::expected<LimitedRead, std::string> read_file_limited(const std::filesystem::path& path, std::size_t limit);

// Creates the folder and all missing parents. New folders get the given mode (0700 for
// folders under the data folder, which hold the person's data).
std::expected<void, std::string> create_dirs(const std::filesystem::path& path, unsigned mode = 0700);

// What write_file does with what is already at the path.
enum class WriteHow {
  replace,          // create or truncate, following a link to its target
  replace_no_link,  // the same, but fail when the path is a link
  create_only,      // fail when anything is there already
};

// Writes the whole file in place. A new file gets the given mode.
std::expected<void, std::string> write_file(const std::filesystem::path& path, std::string_view bytes,
                                            unsigned mode = 0644, WriteHow how = WriteHow::replace);

// The sibling path whose extension is replaced by `ext` (memory.json -> memory.json.tmp for
// "json.tmp").
std::filesystem::path with_extension(const std::filesystem::path& path, std::string_view ext);

// Saves through a temporary file: writes a sibling of its own, made exclusively under a random
// name, flushes it to the disk and renames it over `path`, so two saves at once never write into
// one file. A crash before the rename leaves the previous file intact; a failed save leaves the
// previous file as it was and deletes its temporary file. A successful save also deletes the
// fixed-name temporary (`<stem>.json.tmp`, or `tmp_ext`) that earlier saves used.
std::expected<void, std::string> save_via_temp(const std::filesystem::path& path, std::string_view bytes,
                                               unsigned mode = 0644, std::string_view tmp_ext = "json.tmp");

// Moves a file that cannot be read aside as `<name>.bad-<unix ms>`, so that a save does not
// overwrite what the person had. Returns the new path.
std::expected<std::filesystem::path, std::string> move_aside(const std::filesystem::path& path,
                                                             std::uint64_t now_ms);

// Sets the mode of an existing file or folder.
std::expected<void, std::string> set_mode(const std::filesystem::path& path, unsigned mode);

// The mode bits of an existing file (for tests and checks).
std::expected<unsigned, std::string> get_mode(const std::filesystem::path& path);

// True when the path names an existing file or folder (no error reported).
bool path_exists(const std::filesystem::path& path);

// A path as UTF-8 text, or nothing when it is not valid Unicode.
std::optional<std::string> path_to_utf8(const std::filesystem::path& path);

// A path from UTF-8 text.
std::filesystem::path path_from_utf8(std::string_view s);

}  // namespace qelt::os
