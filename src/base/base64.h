// Standard base64 (A-Z a-z 0-9 + /, "=" padded).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qelt::base64 {

std::string encode(std::string_view bytes);

// Nothing when the text is not padded standard base64.
std::optional<std::string> decode(std::string_view text);

}  // namespace qelt::base64
