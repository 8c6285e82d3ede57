// Pieces of the compact JSON writer for writers that stream a record without building its tree.
#pragma once

#include <string>
#include <string_view>

#include "base/json.h"

namespace qelt::json {

// Appends the compact form of `v` (as write_compact writes it) to `out`; false, with `out`
// partly written, when a string is not valid UTF-8.
bool append_compact(std::string& out, const Value& v);
// Appends `s` as a compact JSON string; false when it is not valid UTF-8.
bool append_compact_string(std::string& out, std::string_view s);
// About the length of the compact form of `v` (escapes not counted), for reserving room.
std::size_t compact_size_hint(const Value& v);
// write_compact's error for a string that is not valid UTF-8.
inline constexpr std::string_view NOT_UTF8 = "a text is not valid UTF-8";

}  // namespace qelt::json
