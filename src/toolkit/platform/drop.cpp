/*
 * Maps a point to the drop zone under it and the effect a drop there would have, and turns file
 * lists into text and back. Incoming text/uri-list data flows from paths_from_uri_list through
 * local_path and decode into local paths. uri_list does the reverse, percent-encoding paths into
 * file URIs. parent_path and base_name split a path by its last slash. They share the trimmed
 * helper, which ignores trailing slashes.
 */
#include "toolkit/platform/drop.h"

namespace qelt::ui::platform {

DropZone drop_zone(const std::vector<HitEntry>& hits, float x, float y, bool ctrl, bool shift) {
  // The list is walked from its end, so later entries are tested before earlier ones.
  for (auto it = hits.rbegin(); it != hits.rend(); ++it) {
    // A caption is skipped even when it carries a drop tag, so whatever lies under it can still
    // take the drop.
    if (!it->contains(x, y) || it->kind == HitKind::Caption) continue;
    // The first tagged entry under the point decides. For example, a tag of kDropMove with Ctrl
    // held gives kDropCopy.
    if (it->drop != kNoDrop) {
      std::uint8_t effect = it->drop;
      // A tag of 0 refuses the drop whatever keys are held. When both Ctrl and Shift are held,
      // Ctrl wins.
      if (it->drop == 0) effect = kDropNone;
      else if (ctrl) effect = kDropCopy;
      else if (shift) effect = kDropMove;
      return DropZone{it->id, effect};
    }
    // An untagged blocker ends the search, so the entries it covers are never reached.
    if (it->kind == HitKind::Blocker) return DropZone{};
  }
  return DropZone{};
}

namespace {

// Any byte that is not a hex digit gives -1, which makes decode reject the whole string.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Percent-decodes; none on a broken escape or a NUL.
std::optional<std::string> decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '%') {
      // Two characters must follow '%'. For "a%2" (size 3), i is 1 and i + 2 is 3, so the result
      // is none.
      if (i + 2 >= s.size()) return std::nullopt;
      const int hi = hex_value(s[i + 1]), lo = hex_value(s[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      // The two digits form one byte. For example, "%2F" gives 2 * 16 + 15 = 47, a '/'.
      c = static_cast<char>(hi * 16 + lo);
      i += 2;
    }
    // A NUL is refused whether it was literal or came from "%00".
    if (c == '\0') return std::nullopt;
    out.push_back(c);
  }
  return out;
}

// Only ASCII letters are folded, so other bytes must match exactly.
bool ieq(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

std::optional<std::string> local_path(std::string_view uri, std::string_view host_name) {
  constexpr std::string_view scheme = "file://";
  if (uri.size() < scheme.size() || !ieq(uri.substr(0, scheme.size()), scheme)) return std::nullopt;
  std::string_view rest = uri.substr(scheme.size());
  const std::size_t slash = rest.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const std::string_view host = rest.substr(0, slash);
  // An empty host_name adds no accepted host, so then only an empty host or "localhost" passes.
  if (!host.empty() && !ieq(host, "localhost") && !(!host_name.empty() && ieq(host, host_name))) return std::nullopt;
  // The path keeps its leading slash from the host's end.
  std::string_view path = rest.substr(slash);
  // A query or fragment is cut before decoding, so an encoded "%3F" stays part of the path.
  if (const std::size_t q = path.find_first_of("?#"); q != std::string_view::npos) path = path.substr(0, q);
  auto decoded = decode(path);
  if (!decoded || decoded->empty() || decoded->front() != '/') return std::nullopt;
  return decoded;
}

}  // namespace

std::vector<std::string> paths_from_uri_list(std::string_view list, std::string_view host_name) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at < list.size()) {
    std::size_t end = list.find('\n', at);
    if (end == std::string_view::npos) end = list.size();
    std::string_view line = list.substr(at, end - at);
    // The cursor moves past the newline. A last line without one ends the loop because at then
    // passes the list's end.
    at = end + 1;
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    // Blank lines and lines starting with '#' after trimming are skipped.
    if (line.empty() || line.front() == '#') continue;
    if (auto p = local_path(line, host_name)) out.push_back(std::move(*p));
  }
  return out;
}

namespace {
// Trailing slashes are dropped, but a lone "/" is kept.
std::string_view trimmed(std::string_view p) {
  while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
  return p;
}
}  // namespace

// Examples: "/a/b/" gives "/a", "/a" gives "/", and both "/" and "a" give "".
std::string parent_path(std::string_view path) {
  const std::string_view p = trimmed(path);
  const std::size_t slash = p.rfind('/');
  if (slash == std::string_view::npos) return "";
  if (slash == 0) return p.size() > 1 ? "/" : "";
  return std::string(p.substr(0, slash));
}

// Examples: "/a/b/" gives "b", "a" gives "a", and "/" gives "".
std::string base_name(std::string_view path) {
  const std::string_view p = trimmed(path);
  const std::size_t slash = p.rfind('/');
  return std::string(slash == std::string_view::npos ? p : p.substr(slash + 1));
}

std::string uri_list(const std::vector<std::string>& paths) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const std::string& p : paths) {
    out += "file://";
    // Bytes are read as unsigned, so bytes of 0x80 and above split into two hex digits without
    // sign extension.
    for (unsigned char c : p) {
      const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' ||
                         c == '-' || c == '_' || c == '.' || c == '~';
      if (plain) {
        out.push_back(static_cast<char>(c));
      } else {
        out.push_back('%');
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 15]);
      }
    }
    out += "\r\n";
  }
  return out;
}

}  // namespace qelt::ui::platform
