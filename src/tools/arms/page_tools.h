// What the page tools read from a call, apart from the page itself.
#pragma once

#include <string_view>

#include "base/json.h"
#include "design/capture.h"

namespace qelt::tools {

// The options of a capture_page call for the page at `url`: "purpose" exactly "reference" or
// "check", else Check for a local page and Reference for any other; "screens" (its low 32
// bits, else 1), "at", "phone" and "motion" (else true).
design::CaptureOptions capture_options(const json::Value& input, std::string_view url);

}  // namespace qelt::tools
