// The page scripts a capture evaluates in the loaded page: the measurement, whose value is the
// capture's tokens.json, and the techniques, what the report lists under "How it's made".
#pragma once

#include <string_view>

namespace qelt::design {

extern const std::string_view MEASURE_SCRIPT;
extern const std::string_view TECHNIQUES_SCRIPT;

}  // namespace qelt::design
