// Started processes: long-running commands kept in the background, their output watched for
// lines and local web addresses, listed, read and stopped; all ended when the program quits.
#pragma once

#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/procs/shell.h"

namespace qelt::os {
class Child;
class Pipe;
}  // namespace qelt::os

namespace qelt::procs {

// The output lines of one process, oldest first, at most LOG_LINES.
struct SharedLog {
  std::mutex mutex;
  std::deque<std::string> lines;
};

// How many lines were ever appended to the log.
struct SharedTotal {
  std::mutex mutex;
  std::uint64_t value = 0;
};

// The distinct local addresses found in the output, in the order found.
struct SharedUrls {
  std::mutex mutex;
  std::vector<std::string> list;
};

inline constexpr std::size_t LOG_LINES = 4000;
// The longest line kept: a longer run of output without a line feed is cut into lines of this
// many bytes (at a character boundary), so the log stays bounded.
inline constexpr std::size_t LINE_BYTES = 16384;
inline constexpr std::size_t SHOWN_LINES = 400;

// One registry entry. Lock order: the registry before `log` before `lines_total`; the
// registry before `urls`.
struct Process {
  std::uint32_t id = 0;
  std::string name;     // at most 40 characters (the tool arm cuts it)
  std::string command;  // as received
  std::string cwd;      // the folder, as displayed
  std::shared_ptr<os::Child> child;
  std::uint64_t started = 0;  // Unix ms when registered
  std::uint32_t exited = 0;   // 1 once seen ended
  std::int32_t exit_code = 0;
  std::shared_ptr<SharedLog> log;
  std::shared_ptr<SharedTotal> lines_total;
  std::uint64_t seen = 0;  // lines_total when the output was last handed out
  std::shared_ptr<SharedUrls> urls;

  // Ends the process's whole group and everything it started, also when the process itself
  // has already exited, and waits a bounded time for it.
  void kill_tree();
};

// One process as the views show it.
struct ProcessRow {
  std::string name;
  std::optional<std::string> url;
  std::uint32_t id = 0;
  bool running = false;
};

struct Started {
  std::string output;  // the lines logged during the start wait
  std::uint32_t id = 0;
  std::vector<std::string> urls;
};

// Starts `command` in the platform shell (after its start prelude) in `folder`, waits up to
// wait_s seconds for a line matching `ready` (case-insensitive; an invalid pattern counts as
// none) or, without it, for a local address, then registers the process.
std::expected<Started, std::string> start_process(std::string name, std::string command,
                                                  const std::filesystem::path& folder,
                                                  const std::optional<std::string>& ready, unsigned wait_s);

// The body of a watcher thread: reads one pipe line by line until it ends, keeping cleaned
// lines in the log and local addresses in `urls`. Lines that are not valid UTF-8 are decoded
// with replacement characters, and reading goes on.
void watch_output(os::Pipe pipe, std::shared_ptr<SharedLog> log, std::shared_ptr<SharedTotal> lines_total,
                  std::shared_ptr<SharedUrls> urls);

// The terminal escape sequences removed from one line.
std::string strip_ansi(std::string_view line);

// The first local address in a cleaned line, normalised (no trailing "," or ".", 0.0.0.0 as
// localhost), or nothing.
std::optional<std::string> find_local_url(std::string_view line);

// The new output of a process since it was last handed out.
std::expected<std::string, std::string> process_output(std::uint32_t id, std::optional<std::uint64_t> lines,
                                                       const std::optional<std::string>& filter);

// One line per registered process, or "No processes running.".
std::string list_processes();

// Removes the process from the registry and ends its tree.
std::expected<std::string, std::string> stop_process(std::uint32_t id);

// The registered processes, their exit states refreshed.
std::vector<ProcessRow> snapshot();

// Ends every registered process and every process still in its start wait, and empties the
// registry. Called once when the program quits.
void stop_all();

// The start_process tool's result: header with the status and addresses, then the output.
tools::ShellOutcome describe_start(const Started& started, std::string_view name);

}  // namespace qelt::procs
