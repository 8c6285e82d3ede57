// The arms of the shell, search and process tools: run_shell, list_dir, search_code,
// find_files, start_process, process_output, list_processes, stop_process.
#include <limits>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/text.h"
#include "tools/dispatch/arms.h"
#include "tools/procs/cap_output.h"
#include "tools/code/code.h"
#include "tools/code/list_dir.h"
#include "tools/procs/procs.h"
#include "tools/procs/shell.h"
#include "tools/dispatch/tools.h"

namespace qelt::tools {
namespace {

// The working folder, or the path rule applied to an optional path member.
std::filesystem::path path_or_workdir(const Call& call, std::string_view name) {
  // A given path is resolved by resolve_path against the working folder; when the member is
  // absent, the working folder itself is used.
  if (auto p = opt_string(call.input, name)) return resolve_path(call.workdir, *p);
  return call.workdir;
}

// An error outcome keeps only its text and drops the summary; otherwise both the summary and the
// text go into the ok result.
ToolResult from_outcome(ShellOutcome o) {
  if (o.is_error) return ToolResult::error(std::move(o.text));
  return ToolResult::ok(std::move(o.summary), std::move(o.text));
}

// The process id argument: a non-negative integer, else "Missing `id`.".
std::expected<std::uint64_t, ToolResult> process_id(const Call& call) {
  // An absent member yields nothing and maps to the fixed error; a present value is returned as
  // is, and each caller checks its range.
  auto id = opt_count(call.input, "id");
  if (!id) return std::unexpected(ToolResult::error_static("Missing `id`."));
  return *id;
}

ToolResult no_process(std::uint64_t id) {
  return ToolResult::error(fmt::format("No process {}. list_processes shows them.", id));
}

}  // namespace

namespace arms {

ToolResult run_shell(const Call& call) {
  // A missing or bad command returns arg_string's own error result unchanged.
  auto command = arg_string(call.input, "command");
  if (!command) return command.error();
  std::filesystem::path cwd = path_or_workdir(call, "cwd");
  auto timeout_s = static_cast<unsigned>(count_or(call.input, "timeout_s", 120, 1800, true));
  // call.stop is passed on with the command, working folder and timeout.
  ShellOutcome o = tools::run_shell(*command, cwd, timeout_s, call.stop);
  // The result is built as ok and then flagged, so an error result here still carries both the
  // summary and the text, unlike from_outcome.
  ToolResult r = ToolResult::ok(o.summary, o.text);
  r.is_error = o.is_error;
  return r;
}

ToolResult list_dir(const Call& call) {
  auto path = arg_string(call.input, "path");
  if (!path) return path.error();
  auto depth = static_cast<unsigned>(count_or(call.input, "depth", 1, 3, true));
  std::vector<std::string> lines;
  auto r = tools::list_dir(resolve_path(call.workdir, *path), "", depth, lines);
  if (!r) return ToolResult::error(r.error());
  // The count is taken before the marker line is added, so the summary gives listed items only;
  // 500 or more lines is treated as a listing that was cut short.
  std::size_t n = lines.size();
  if (n >= 500) lines.emplace_back("… truncated at 500 items");
  return ToolResult::ok(fmt::format("{} items", n), fmt::format("{}", fmt::join(lines, "\n")));
}

ToolResult search_code(const Call& call) {
  std::filesystem::path root = path_or_workdir(call, "path");
  std::uint64_t max = count_or(call.input, "max", 80, 500, true);
  auto pattern = arg_string(call.input, "pattern");
  if (!pattern) return pattern.error();
  std::optional<std::string> glob;
  // The glob is copied into an owned string because code::search_code takes an optional
  // std::string.
  if (auto g = opt_string(call.input, "glob")) glob = std::string(*g);
  auto context = static_cast<unsigned>(count_or(call.input, "context", 0, 10, false));
  bool ignore_case = opt_flag(call.input, "ignore_case").value_or(false);
  auto r = code::search_code(root, *pattern, glob, context, ignore_case, max, call.stop);
  if (!r) return ToolResult::error(r.error());
  // The summary takes the match count from the result; only the listing text goes through
  // cap_output.
  return ToolResult::ok(fmt::format("{} matches", r->matches), cap_output(r->text));
}

ToolResult find_files(const Call& call) {
  std::filesystem::path root = path_or_workdir(call, "path");
  auto pattern = arg_string(call.input, "pattern");
  if (!pattern) return pattern.error();
  auto r = code::find_files(root, *pattern, call.stop);
  if (!r) return ToolResult::error(r.error());
  // An empty result still succeeds, with the summary "0 files" and a fixed text in place of an
  // empty join.
  std::string text = r->empty() ? "No files match." : fmt::format("{}", fmt::join(*r, "\n"));
  return ToolResult::ok(fmt::format("{} files", r->size()), text);
}

ToolResult start_process(const Call& call) {
  auto command = arg_string(call.input, "command");
  if (!command) return command.error();
  // The name defaults to the command itself and is cut to at most 40 characters by
  // text::take_chars.
  std::string name(text::take_chars(opt_string(call.input, "name").value_or(*command), 40));
  std::filesystem::path cwd = path_or_workdir(call, "cwd");
  std::optional<std::string> ready;
  if (auto r = opt_string(call.input, "ready")) ready = std::string(*r);
  auto wait_s = static_cast<unsigned>(count_or(call.input, "wait_s", 20, 300, true));
  auto started = procs::start_process(name, std::string(*command), cwd, ready, wait_s);
  if (!started) return ToolResult::error(started.error());
  // A failed start becomes an error here; a started process is turned into an outcome by
  // describe_start.
  return from_outcome(procs::describe_start(*started, name));
}

ToolResult process_output(const Call& call) {
  auto id = process_id(call);
  if (!id) return id.error();
  std::optional<std::uint64_t> lines = opt_count(call.input, "lines");
  std::optional<std::string> filter;
  if (auto f = opt_string(call.input, "filter")) filter = std::string(*f);
  // procs takes 32-bit ids, so a larger id is answered as unknown rather than cast: 4294967297
  // cast to 32 bits would wrap to 1 and name a different process.
  if (*id > std::numeric_limits<std::uint32_t>::max()) return no_process(*id);
  auto out = procs::process_output(static_cast<std::uint32_t>(*id), lines, filter);
  if (!out) return ToolResult::error(out.error());
  return ToolResult::ok("", cap_output(*out));
}

ToolResult stop_process(const Call& call) {
  auto id = process_id(call);
  if (!id) return id.error();
  // The same 32-bit bound as in process_output, with a shorter message that has no list_processes
  // hint.
  if (*id > std::numeric_limits<std::uint32_t>::max())
    return ToolResult::error(fmt::format("No process {}.", *id));
  auto out = procs::stop_process(static_cast<std::uint32_t>(*id));
  if (!out) return ToolResult::error(out.error());
  return ToolResult::ok("stopped", *out);
}

// Takes no arguments and gives an empty summary; the whole listing is the text.
ToolResult list_processes(const Call&) { return ToolResult::ok("", procs::list_processes()); }

}  // namespace arms
}  // namespace qelt::tools
