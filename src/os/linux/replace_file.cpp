/*
 * Reads and writes whole files with plain POSIX calls. replace_file writes the new bytes to a
 * hidden file beside the target, flushes it and renames it over the target, so readers see either
 * the old or the new contents. write_unique_file creates a file under a random name without
 * flushing. Both go through create_unique, which takes names from random_part and creates them
 * with create_and_write, retrying while a name is taken. remove_own_regular_file deletes one entry
 * only if it is a regular file owned by the calling user.
 */
#include "os/replace_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include <fmt/format.h>

#include "os/random.h"

namespace qelt::os {
namespace {

std::error_code last_error() { return {errno, std::generic_category()}; }

std::string random_part() {
  static constexpr char ALPHABET[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char bytes[10];
  if (!random_bytes(bytes, sizeof bytes)) return {};
  std::string out;
  // Each of the ten bytes picks one character, e.g. byte 40 gives 40 % 36 = 4, the letter 'e'; an
  // empty result means no random bytes could be had.
  for (unsigned char b : bytes) out += ALPHABET[b % 36];
  return out;
}

// Writes all bytes to the descriptor, retrying interrupted writes.
bool write_all(int fd, std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Creates `path` exclusively with the mode (umask not applied) and writes the bytes, flushed to
// the disk when `flush`. On failure the file is deleted again.
std::expected<void, std::error_code> create_and_write(const std::filesystem::path& path, std::string_view bytes,
                                                      unsigned mode, bool flush) {
  // The file starts at 0600 and gets its real mode from fchmod, which, unlike the open mode, is
  // not cut by the umask; O_EXCL makes a taken name fail with EEXIST, and O_NOFOLLOW refuses to
  // follow a symlink at the name.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return std::unexpected(last_error());
  std::error_code err;
  // The steps run in order and stop at the first failure, whose errno is kept; a close error is
  // recorded only if nothing failed before it.
  if (::fchmod(fd, mode) != 0 || !write_all(fd, bytes) || (flush && ::fsync(fd) != 0)) err = last_error();
  if (::close(fd) != 0 && !err) err = last_error();
  if (err) {
    ::unlink(path.c_str());
    return std::unexpected(err);
  }
  return {};
}

// Tries a few random names, for the rare name that is taken.
std::expected<std::filesystem::path, std::error_code> create_unique(const std::filesystem::path& parent,
                                                                    std::string_view prefix, std::string_view suffix,
                                                                    std::string_view bytes, unsigned mode,
                                                                    bool flush) {
  std::error_code err{EEXIST, std::generic_category()};
  // Only EEXIST leads to another name; after eight taken names EEXIST is returned, and any other
  // error ends the loop at once.
  for (int attempt = 0; attempt < 8; ++attempt) {
    const std::string part = random_part();
    if (part.empty()) return std::unexpected(std::error_code{EIO, std::generic_category()});
    auto path = parent / fmt::format("{}{}{}", prefix, part, suffix);
    auto made = create_and_write(path, bytes, mode, flush);
    if (made) return path;
    err = made.error();
    if (err.value() != EEXIST) break;
  }
  return std::unexpected(err);
}

}  // namespace

std::expected<std::string, std::error_code> read_whole_file(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(last_error());
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      auto err = last_error();
      ::close(fd);
      return std::unexpected(err);
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

std::expected<void, std::error_code> replace_file(const std::filesystem::path& path, std::string_view bytes,
                                                  unsigned mode) {
  // The temporary file lives in the target's own folder, so the rename stays within one file
  // system, e.g. "notes.txt" gets ".notes.txt-" plus ten random characters plus ".new" beside it.
  const auto parent = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  // Flushed before the rename that puts it in place, so a crash never leaves an empty file there.
  auto temp = create_unique(parent, "." + path.filename().string() + "-", ".new", bytes, mode, true);
  if (!temp) return std::unexpected(temp.error());
  if (::rename(temp->c_str(), path.c_str()) != 0) {
    // On a failed rename the temporary copy is removed, so copies do not pile up beside the
    // target.
    auto err = last_error();
    ::unlink(temp->c_str());
    return std::unexpected(err);
  }
  return {};
}

std::expected<void, std::error_code> rename_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return std::unexpected(last_error());
  return {};
}

std::expected<std::filesystem::path, std::error_code> write_unique_file(const std::filesystem::path& parent,
                                                                        std::string_view prefix,
                                                                        std::string_view bytes, unsigned mode) {
  return create_unique(parent, prefix, "", bytes, mode, false);
}

bool remove_own_regular_file(const std::filesystem::path& folder, std::string_view name) {
  // Only a single plain name is accepted, so the entry resolved against the folder descriptor
  // stays inside that folder.
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos) return false;
  int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return false;
  const std::string entry(name);
  struct stat st{};
  bool removed = false;
  // AT_SYMLINK_NOFOLLOW inspects a symlink itself, which then fails S_ISREG; the owner is compared
  // with the real user id.
  if (::fstatat(dir, entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::getuid())
    removed = ::unlinkat(dir, entry.c_str(), 0) == 0;
  ::close(dir);
  return removed;
}

// Gives text such as "No such file or directory (os error 2)".
std::string os_error_text(const std::error_code& ec) { return fmt::format("{} (os error {})", ec.message(), ec.value()); }

}  // namespace qelt::os
