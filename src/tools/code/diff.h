// Unified diffs of text files, as the file tools report their changes and the changes page
// shows them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace qelt::code {

// The unified diff between two texts, labelled on both header lines; the empty text when no
// line differs. Lines keep their line feeds; hunks carry three lines of context and changes
// at most six unchanged lines apart share a hunk. A last line without a line feed (even one
// ending in a carriage return) is followed by "\ No newline at end of file".
std::string unified_diff(std::string_view old_text, std::string_view new_text, std::string_view label);

// How many lines a line diff from the old text to the new inserts and deletes, split as
// unified_diff splits them; equal lines count nowhere.
struct LineCounts {
  std::uint64_t added = 0;
  std::uint64_t removed = 0;
};
LineCounts line_counts(std::string_view old_text, std::string_view new_text);

}  // namespace qelt::code

namespace qelt::tools {

// The (added, removed) line counts of a unified diff: lines beginning "+" but not "+++", and
// lines beginning "-" but not "---".
std::pair<std::uint32_t, std::uint32_t> count_diff_lines(std::string_view diff);

}  // namespace qelt::tools
