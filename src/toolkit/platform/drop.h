// Files dragged between programs: which drop zone a point falls on and what a drop there does,
// and the URI lists that carry the files' paths.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "toolkit/ui/paint.h"

namespace qelt::ui::platform {

// Drop effects (combinable flags where a source offers several).
inline constexpr std::uint8_t kDropNone = 0;
inline constexpr std::uint8_t kDropCopy = 1;
inline constexpr std::uint8_t kDropMove = 2;
inline constexpr std::uint8_t kDropLink = 4;

struct DropZone {
  std::optional<Id> target;  // the zone's node; none when no zone takes the point
  std::uint8_t effect = kDropNone;
};

// The zone under a point (window DIPs) from last frame's hit list, topmost first: captions are
// passed over; the first entry with a drop tag decides (tag 0 refuses; else Ctrl copies, Shift
// moves, otherwise the tag's own effect); a blocker without a tag hides what lies below.
DropZone drop_zone(const std::vector<HitEntry>& hits, float x, float y, bool ctrl, bool shift);

// The local paths of a text/uri-list: file URIs whose host is empty, "localhost" or
// `host_name`, percent-decoded. Comment lines, other schemes and hosts, relative paths and
// paths holding a NUL give nothing.
std::vector<std::string> paths_from_uri_list(std::string_view list, std::string_view host_name);

// The folder holding a path ("/" for a top-level item; empty when the path names no folder), and
// the path's last part; trailing slashes are not parts.
std::string parent_path(std::string_view path);
std::string base_name(std::string_view path);

// A text/uri-list of file URIs for absolute paths, each percent-encoded and ended by CR LF.
std::string uri_list(const std::vector<std::string>& paths);

}  // namespace qelt::ui::platform
