// The file tools: read_file shows a text file with numbered lines a window at a time;
// write_file creates or replaces a whole file; edit_file replaces an exact piece of text. The
// writing tools record the file against the calling thread before they write, and report a
// unified diff of what they changed.
#include <algorithm>
#include <system_error>

#include <fmt/format.h>

#include "base/text.h"
#include "os/files.h"
#include "os/paths.h"
#include "tools/dispatch/arms.h"
#include "tools/code/changes.h"
#include "tools/code/diff.h"
#include "tools/dispatch/tools.h"

namespace qelt::tools {
namespace {

// Only the first 8,000 bytes are searched for a NUL. A file whose first NUL lies later is treated
// as text.
constexpr std::size_t BINARY_PROBE = 8'000;
// Each shown line is cut to this many characters, so one huge line cannot flood the output.
constexpr std::size_t LINE_CHARS = 2'000;
// Line counts for read_file's window: used when `limit` is absent, and the ceiling passed to
// count_or.
constexpr std::uint64_t DEFAULT_LIMIT = 2'000;
constexpr std::uint64_t MAX_LIMIT = 5'000;

// Counts lines the way an editor does: "a\nb" has one newline plus the unterminated tail, giving
// 2, and "a\nb\n" also gives 2.
std::size_t count_lines(std::string_view text) {
  if (text.empty()) return 0;
  std::size_t n = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
  return text.back() == '\n' ? n : n + 1;
}

}  // namespace

namespace arms {

// Reads the whole file, refuses what looks binary, then prints a window of lines numbered from 1,
// with a note on how to continue when lines remain.
ToolResult read_file(const Call& call) {
  auto path_arg = arg_string(call.input, "path");
  if (!path_arg) return path_arg.error();
  std::filesystem::path path = resolve_path(call.workdir, *path_arg);
  std::string shown = os::display_path(path);

  auto bytes = os::read_file(path);
  if (!bytes) return ToolResult::error(fmt::format("Couldn't read {}: {}", shown, bytes.error()));
  std::string_view probe = std::string_view(*bytes).substr(0, BINARY_PROBE);
  if (probe.find('\0') != std::string_view::npos)
    return ToolResult::error(fmt::format("{} looks like a binary file ({} bytes).", shown, bytes->size()));
  // Bytes that are not valid UTF-8 are decoded lossily rather than refused, unlike edit_file.
  std::string text = text::decode_lossy(*bytes);

  std::optional<std::uint64_t> offset = opt_count(call.input, "offset");
  // `offset` is 1-based. Offset 3 skips two lines, and a missing offset or 0 starts at the first
  // line.
  std::uint64_t skip = offset && *offset >= 1 ? *offset - 1 : 0;
  std::uint64_t limit = count_or(call.input, "limit", DEFAULT_LIMIT, MAX_LIMIT, true);

  std::vector<std::string_view> lines = text::split_lines(text);
  std::uint64_t total = lines.size();
  std::string out;
  // `i` starts at `skip`, so `i - skip` never wraps. The loop stops at the end of the file or
  // after `limit` lines.
  for (std::uint64_t i = skip; i < total && i - skip < limit; ++i)
    out += fmt::format("{:>6}\t{}\n", i + 1, text::take_chars(lines[i], LINE_CHARS));
  // skip and limit can be as large as the model likes; compare without overflowing.
  if (skip < total && limit < total - skip)
    out += fmt::format("… {} more lines (read on with offset {}).\n", total - skip - limit, skip + limit + 1);
  // Example: 10 lines with offset 9 (skip 8) and limit 5 show 2. An offset past the end shows 0.
  std::uint64_t shown_lines = skip >= total ? 0 : std::min(total - skip, limit);
  return ToolResult::ok(fmt::format("{} lines", shown_lines), std::move(out));
}

// Creates parent folders, keeps the old text for the diff, records the path against the thread,
// then writes the whole content.
ToolResult write_file(const Call& call) {
  auto path_arg = arg_string(call.input, "path");
  if (!path_arg) return path_arg.error();
  std::filesystem::path path = resolve_path(call.workdir, *path_arg);
  auto content = arg_string(call.input, "content");
  if (!content) return content.error();
  std::string shown = os::display_path(path);

  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);  // a failure shows in the write

  auto status = std::filesystem::status(path, ec);
  // If the status query fails, the file is treated as new and reported as "Created".
  bool existed = !ec && std::filesystem::exists(status);
  std::string previous;
  if (existed) {
    auto old = os::read_file(path);
    // When the old file is unreadable or not UTF-8, `previous` stays empty, so the diff shows
    // every new line as added.
    if (old && text::is_valid_utf8(*old)) previous = std::move(*old);
  }

  // Recording comes before the write, so a failed record leaves the file untouched.
  if (auto recorded = code::record_change(call.thread, path); !recorded) return ToolResult::error(recorded.error());

  if (auto w = os::write_file(path, *content); !w)
    return ToolResult::error(fmt::format("Couldn't write {}: {}", shown, w.error()));

  std::size_t n = count_lines(*content);
  std::string diff = code::unified_diff(previous, *content, shown);
  std::string_view word = existed ? "Rewrote" : "Created";
  ToolResult r = ToolResult::ok(fmt::format("{} {} lines", word, n), fmt::format("{} {} ({} lines).", word, shown, n));
  r.detail = std::move(diff);
  return r;
}

// Finds every exact occurrence of `old`, demands exactly one unless replace_all is set, rebuilds
// the text with `new` in place, records the change, then writes.
ToolResult edit_file(const Call& call) {
  auto path_arg = arg_string(call.input, "path");
  if (!path_arg) return path_arg.error();
  std::filesystem::path path = resolve_path(call.workdir, *path_arg);
  auto old = arg_string(call.input, "old");
  if (!old) return old.error();
  auto replacement = arg_string(call.input, "new");
  if (!replacement) return replacement.error();
  std::string shown = os::display_path(path);

  // With an empty `old`, the search below would find position 0 again and again and never advance.
  if (old->empty()) return ToolResult::error_static("`old` can't be empty; use write_file to create a file.");

  auto bytes = os::read_file(path);
  if (!bytes) return ToolResult::error(fmt::format("Couldn't read {}: {}", shown, bytes.error()));
  if (!text::is_valid_utf8(*bytes))
    return ToolResult::error(fmt::format("Couldn't read {}: {}", shown, "the file is not UTF-8 text"));
  const std::string& text = *bytes;

  std::vector<std::size_t> at;
  // Each search resumes after the end of the last match, so matches never overlap: "aa" occurs
  // once in "aaa".
  for (std::size_t pos = text.find(*old); pos != std::string::npos; pos = text.find(*old, pos + old->size()))
    at.push_back(pos);

  bool replace_all = opt_flag(call.input, "replace_all").value_or(false);
  // A missing match is reported before a multiple-match one, and no write happens in either case.
  if (at.empty())
    return ToolResult::error(fmt::format("That text isn't in {}. Read the file again and copy it exactly.", shown));
  if (at.size() > 1 && !replace_all)
    return ToolResult::error(fmt::format(
        "That text appears {} times in {}. Include more surrounding lines, or set replace_all.", at.size(), shown));

  std::string updated;
  std::size_t from = 0;
  // Copies the untouched stretch before each match, then the replacement, then moves past the
  // match. The tail is appended after the loop.
  for (std::size_t pos : at) {
    updated.append(text, from, pos - from);
    updated += *replacement;
    from = pos + old->size();
  }
  updated.append(text, from, std::string::npos);

  // The change is recorded only once the edit is known to succeed, and before the file is written.
  if (auto recorded = code::record_change(call.thread, path); !recorded) return ToolResult::error(recorded.error());

  if (auto w = os::write_file(path, updated); !w)
    return ToolResult::error(fmt::format("Couldn't write {}: {}", shown, w.error()));

  std::string diff = code::unified_diff(text, updated, shown);
  // The summary's added and removed counts come from the diff itself, not from the number of
  // matches.
  auto [added, removed] = count_diff_lines(diff);
  ToolResult r = ToolResult::ok(fmt::format("+{} \u2212{}", added, removed), fmt::format("Edited {}.", shown));
  r.detail = std::move(diff);
  return r;
}

}  // namespace arms

}  // namespace qelt::tools
