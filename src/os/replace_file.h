// Writing files that may be running or shared: a whole new file put in place by a rename, a file
// with an unguessable name made exclusively, and deleting a file only when it is a regular file
// of this user. Errors are the system's error codes, for texts that carry the code.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace qelt::os {

// Reads the whole file.
std::expected<std::string, std::error_code> read_whole_file(const std::filesystem::path& path);

// Writes the bytes to a sibling made exclusively (never an existing file) with the given mode,
// flushes it to the disk and renames it over `path`. A running program at `path` is replaced without being touched. When
// the sibling cannot be made or written, `path` is untouched and nothing is left behind; when
// the rename fails the sibling is deleted and the rename's error returned.
std::expected<void, std::error_code> replace_file(const std::filesystem::path& path, std::string_view bytes,
                                                  unsigned mode);

// Renames a file within the file system. The error is the system's code.
std::expected<void, std::error_code> rename_file(const std::filesystem::path& from, const std::filesystem::path& to);

// Makes a new file `prefix` + random characters in `parent`, exclusively, with the given mode,
// and writes the bytes into it. On failure nothing is left behind.
std::expected<std::filesystem::path, std::error_code> write_unique_file(const std::filesystem::path& parent,
                                                                        std::string_view prefix,
                                                                        std::string_view bytes, unsigned mode);

// Deletes `folder`/`name` only when that entry itself (never a link's target) is a regular file
// owned by this user. True when it was deleted.
bool remove_own_regular_file(const std::filesystem::path& folder, std::string_view name);

// "<message> (os error N)".
std::string os_error_text(const std::error_code& ec);

}  // namespace qelt::os
