// Environment lookups.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qelt::os {

// The variable's value, or nothing when it is not set.
std::optional<std::string> get_env(std::string_view name);

// The variable's value when it is set and not empty.
std::optional<std::string> get_env_nonempty(std::string_view name);

// The host's name (the stand-in for COMPUTERNAME when that is not set).
std::string host_name();

}  // namespace qelt::os
