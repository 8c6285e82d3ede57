/*
 * Works on path texts without touching the disk. split turns a text into an optional drive, a
 * rooted flag and the remaining components, with "." and cancelled ".." removed. same_path
 * compares two such results. resolve_user_path expands a leading "~" and joins relative results
 * below the working folder.
 */
#include "os/paths.h"

#include <optional>
#include <vector>

#include "base/text.h"
#include "os/files.h"
#include "os/folders.h"

namespace qelt::os {
namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }

bool is_drive(std::string_view c) {
  return c.size() == 2 && c[1] == ':' && ((c[0] >= 'a' && c[0] <= 'z') || (c[0] >= 'A' && c[0] <= 'Z'));
}

struct Components {
  // For example, "C:/x" is rooted and "C:x" is not.
  bool rooted = false;  // began with a separator (after any drive)
  std::vector<std::string_view> parts;
};

Components split(std::string_view s) {
  Components out;
  std::size_t i = 0;
  std::size_t first_end = 0;
  while (first_end < s.size() && !is_separator(s[first_end])) ++first_end;
  // A drive such as "C:" is recognised on any platform and kept as the first part, so ".." never
  // removes it.
  if (is_drive(s.substr(0, first_end))) {
    out.parts.push_back(s.substr(0, first_end));
    i = first_end;
  }
  if (i < s.size() && is_separator(s[i])) out.rooted = true;
  while (i < s.size()) {
    while (i < s.size() && is_separator(s[i])) ++i;
    std::size_t start = i;
    while (i < s.size() && !is_separator(s[i])) ++i;
    std::string_view part = s.substr(start, i - start);
    // Empty parts, which come from repeated or trailing separators, are skipped like ".".
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // ".." takes the component before it away; at the root it stays at the root.
      bool has_drive = !out.parts.empty() && is_drive(out.parts.front());
      std::size_t floor = has_drive ? 1 : 0;
      // A ".." cannot cancel the drive or an earlier ".." that was kept. For example, "a/../b"
      // ends as ["b"], and "../../x" keeps all three parts.
      if (out.parts.size() > floor && out.parts.back() != "..") {
        out.parts.pop_back();
        continue;
      }
      // A rooted path drops a ".." that has nothing to cancel, so "/../x" gives ["x"]; an unrooted
      // path keeps it.
      if (out.rooted) continue;
    }
    out.parts.push_back(part);
  }
  return out;
}

}  // namespace

std::filesystem::path resolve_user_path(const std::filesystem::path& workdir, std::string_view text,
                                        const PlatformTexts& texts) {
  std::string_view t = text::trim(text);
  if (t.empty()) return workdir / std::filesystem::path();
  std::filesystem::path p;
  if (t.front() == '~') {
    std::string_view rest = t.substr(1);
    while (!rest.empty() && is_separator(rest.front())) rest.remove_prefix(1);
    std::optional<std::filesystem::path> home = profile_folder();
    // Without a profile folder, "~/x" resolves below the platform's root folder instead.
    std::filesystem::path base = home ? *home : path_from_utf8(texts.root_folder);
    p = base / path_from_utf8(rest);
  } else {
    p = path_from_utf8(t);
  }
  // This also covers a "~" expansion, whose result is normally absolute already.
  if (p.is_absolute()) return p;
  return workdir / p;
}

bool same_path(std::string_view a, std::string_view b) {
  Components x = split(a), y = split(b);
  if (x.rooted != y.rooted || x.parts.size() != y.parts.size()) return false;
  for (std::size_t i = 0; i < x.parts.size(); ++i) {
    // Only a leading drive on both sides compares without regard to case, so "c:/a" matches "C:/a"
    // while "/A" and "/a" differ.
    if (i == 0 && is_drive(x.parts[0]) && is_drive(y.parts[0])) {
      if (!text::ascii_iequal(x.parts[0], y.parts[0])) return false;
      continue;
    }
    if (x.parts[i] != y.parts[i]) return false;
  }
  return true;
}

}  // namespace qelt::os
