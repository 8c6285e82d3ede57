#include "os/files.h"

#include "base/text.h"
#include "os/replace_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

namespace qelt::os {
namespace {

std::string sys_error(int err) { return std::strerror(err); }

std::expected<void, std::string> write_all(int fd, std::string_view bytes) {
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(sys_error(errno));
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return {};
}

}  // namespace

std::expected<std::string, std::string> read_file(const std::filesystem::path& path) {
  auto r = read_file_limited(path, READ_LIMIT);
  if (!r) return std::unexpected(r.error());
  if (r->too_big) return std::unexpected(fmt::format("larger than {} MiB", READ_LIMIT >> 20));
  return std::move(r->bytes);
}

std::expected<LimitedRead, std::string> read_file_limited(const std::filesystem::path& path, std::size_t limit) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return std::unexpected(sys_error(errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    int err = errno;
    ::close(fd);
    return std::unexpected(sys_error(err));
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    if (S_ISDIR(st.st_mode)) return std::unexpected(sys_error(EISDIR));
    return std::unexpected(std::string("not a regular file"));
  }
  LimitedRead out;
  if (static_cast<std::uint64_t>(st.st_size) > limit) {
    ::close(fd);
    out.too_big = true;
    return out;
  }
  // The descriptor was opened without waiting (a pipe or a device would block); a regular file
  // reads the same either way.
  // Read one byte past the size so that a file that grew since fstat is still bounded.
  std::size_t want = static_cast<std::size_t>(st.st_size) + 1;
  // The buffer is sized without filling it: read() writes every byte that is kept.
  auto grow = [](std::string& s, std::size_t size) { s.resize_and_overwrite(size, [](char*, std::size_t k) { return k; }); };
  grow(out.bytes, want);
  std::size_t have = 0;
  for (;;) {
    if (have == out.bytes.size()) {
      if (out.bytes.size() > limit) break;
      grow(out.bytes, std::min(out.bytes.size() * 2 + 4096, limit + 1));
    }
    ssize_t n = ::read(fd, out.bytes.data() + have, out.bytes.size() - have);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return std::unexpected(sys_error(err));
    }
    if (n == 0) break;
    have += static_cast<std::size_t>(n);
  }
  ::close(fd);
  out.bytes.resize(have);
  if (have > limit) {
    out.bytes.clear();
    out.too_big = true;
  }
  return out;
}

std::expected<void, std::string> create_dirs(const std::filesystem::path& path, unsigned mode) {
  if (path.empty()) return {};
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return std::unexpected(sys_error(ENOTDIR));
  }
  auto parent = path.parent_path();
  if (!parent.empty() && parent != path) {
    auto r = create_dirs(parent, mode);
    if (!r) return r;
  }
  if (::mkdir(path.c_str(), mode) != 0 && errno != EEXIST) return std::unexpected(sys_error(errno));
  return {};
}

std::expected<void, std::string> write_file(const std::filesystem::path& path, std::string_view bytes, unsigned mode,
                                            WriteHow how) {
  int flags = O_WRONLY | O_CREAT | O_CLOEXEC;
  if (how == WriteHow::create_only) flags |= O_EXCL;
  else flags |= O_TRUNC;
  if (how == WriteHow::replace_no_link) flags |= O_NOFOLLOW;
  int fd = ::open(path.c_str(), flags, mode);
  if (fd < 0) return std::unexpected(sys_error(errno));
  auto r = write_all(fd, bytes);
  if (::close(fd) != 0 && r) return std::unexpected(sys_error(errno));
  return r;
}

std::filesystem::path with_extension(const std::filesystem::path& path, std::string_view ext) {
  auto p = path;
  p.replace_extension(std::string(ext));
  return p;
}

// The process's file mode creation mask, read without changing it (umask() would change it for
// every thread); the strictest mask when it cannot be read.
unsigned process_umask() {
  auto status = read_file_limited("/proc/self/status", 1 << 16);
  if (!status || status->too_big) return 077;
  const std::string_view text = status->bytes;
  const std::size_t at = text.find("\nUmask:");
  if (at == std::string_view::npos) return 077;
  unsigned mask = 0;
  std::size_t i = at + 7;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '7'; ++i) mask = mask * 8 + static_cast<unsigned>(text[i] - '0');
  return mask & 0777;
}

std::expected<void, std::string> save_via_temp(const std::filesystem::path& path, std::string_view bytes, unsigned mode,
                                               std::string_view tmp_ext) {
  // The saved file gets the mode as a file made by open() would: less the umask.
  if (mode & 077) mode &= ~process_umask();
  if (auto r = replace_file(path, bytes, mode); !r) return std::unexpected(sys_error(r.error().value()));
  // The one temporary of earlier saves, which had a fixed name, goes once a save has succeeded.
  (void)::unlink(with_extension(path, tmp_ext).c_str());
  return {};
}

std::expected<std::filesystem::path, std::string> move_aside(const std::filesystem::path& path, std::uint64_t now_ms) {
  auto target = path;
  target += fmt::format(".bad-{}", now_ms);
  // Never replace an earlier copy kept aside in the same millisecond.
  for (int i = 1; ::access(target.c_str(), F_OK) == 0; ++i) {
    target = path;
    target += fmt::format(".bad-{}", now_ms + static_cast<std::uint64_t>(i));
  }
  if (::rename(path.c_str(), target.c_str()) != 0) return std::unexpected(sys_error(errno));
  return target;
}

std::expected<void, std::string> set_mode(const std::filesystem::path& path, unsigned mode) {
  if (::chmod(path.c_str(), mode) != 0) return std::unexpected(sys_error(errno));
  return {};
}

std::expected<unsigned, std::string> get_mode(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::unexpected(sys_error(errno));
  return static_cast<unsigned>(st.st_mode & 07777);
}

bool path_exists(const std::filesystem::path& path) { return ::access(path.c_str(), F_OK) == 0; }

std::optional<std::string> path_to_utf8(const std::filesystem::path& path) {
  const std::string& s = path.native();
  if (!text::is_valid_utf8(s)) return std::nullopt;
  return s;
}

std::filesystem::path path_from_utf8(std::string_view s) { return std::filesystem::path(std::string(s)); }

}  // namespace qelt::os
