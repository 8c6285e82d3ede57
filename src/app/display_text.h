// Texts formed for display: identifiers as words, thread titles that read as cut, short counts.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qelt::app {

// Every "_" and "-" becomes a space, one for one; then the first character is upper-cased
// (full Unicode mapping). "schedule_wakeup" gives "Schedule wakeup".
std::string humanize_identifier(std::string_view identifier);

// A title of exactly 60 characters not ending in "…" is shortened as titles are made (so it
// ends in "…"); every other title comes back unchanged.
std::string ellipsize_title(std::string_view title);

// Below 1000 the number; up to 9999 thousands with one decimal and "k" ("1.2k"); from 10000 the
// whole thousands and "k" ("12k").
std::string compact_count(std::uint64_t n);

}  // namespace qelt::app
