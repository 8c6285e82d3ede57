// The capture's written report and palette, built from the measurement and techniques values
// of the page scripts. Pure functions: they read JSON leniently (a value of another kind counts
// as missing) and never fail.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace qelt::design {

struct Shot;

// One colour in rgb()/rgba() notation as "#rrggbb", with " N%" when its alpha is below 0.999;
// any other text comes back trimmed.
std::string css_colour_to_hex(std::string_view colour);
// Every rgb()/rgba() colour inside a longer text converted as above.
std::string rgb_to_hex(std::string_view text);

// A weighted list as "colour N%, ..." (at most 8 entries, shares of the whole list's weight),
// or "none".
std::string format_shares(const json::Value& list);
// A weighted list as "name ×N, ..." with the colours in the names converted, or "none".
std::string format_counts(const json::Value& list, std::size_t limit);

// The measurement part of the report: address, title, height, the shots' labels, colours,
// type, the role samples, the primary button, radii, borders, shadows, spacing, widths,
// motion and the root's CSS variables.
std::string measurement_report(std::string_view url, const json::Value& measurement, std::span<const Shot> shots);
// The "How it's made" part; empty when the techniques value is not an object. `motion_share`
// is the motion strip's changed share (0 to 100) when a strip was made.
std::string techniques_report(const json::Value& techniques, std::optional<float> motion_share);

// At most 8 opaque colours: the first three surfaces, the first three text colours and the
// primary button's fill, each once.
std::vector<std::string> extract_palette(const json::Value& measurement);

}  // namespace qelt::design
