/*
 * Keeps a process-wide registry of background commands run through the platform shell.
 * start_process spawns the child and starts two detached watcher threads that feed stdout and
 * stderr into one shared log, line total and address list. It then waits for a ready line or a
 * local address, and only after that registers the entry. Until then the child sits in STARTING,
 * so stop_all can still end it. process_output, list_processes, snapshot and stop_process read or
 * remove entries under PROCESSES_MUTEX, polling children for their exit. Each entry's `seen` marks
 * how much output was already handed out, so a later read reports only the lines after it.
 */
#include "tools/procs/procs.h"

#include "base/text.h"
#include "os/platform_text.h"
#include "os/process.h"
#include "os/time.h"

#include <fmt/format.h>
#include <re2/re2.h>

#include <algorithm>
#include <chrono>
#include <thread>

namespace qelt::procs {
namespace {

using std::chrono::milliseconds;

// Poll interval of the start wait; the ready pattern and the addresses are checked once per
// interval.
constexpr milliseconds START_POLL{150};
// Pause after an end seen during the start wait, before the log is read, giving the watcher
// threads time to append the last lines.
constexpr milliseconds SETTLE{200};
// Longest wait for a killed tree to exit; the outcome of the wait is not checked.
constexpr milliseconds KILL_WAIT{2000};

std::mutex PROCESSES_MUTEX;
// Owns the registered entries; an entry leaves only through stop_process or stop_all.
std::vector<std::unique_ptr<Process>> PROCESSES;  // registration order

std::mutex NEXT_ID_MUTEX;
// Ids start at 1 and rise by one per start, under their own lock so taking one never waits on the
// registry.
std::uint32_t NEXT_ID = 1;

// Processes in their start wait, so that quitting ends them too.
std::mutex STARTING_MUTEX;
// Shares each child with its future entry; start_process removes it by pointer equality when the
// wait ends.
std::vector<std::shared_ptr<os::Child>> STARTING;

const RE2& url_pattern() {
  static const RE2 re(R"(https?://(localhost|127\.0\.0\.1|0\.0\.0\.0|\[::1?\])(:\d+)?[^\s'\x22<>)\]]*)");
  return re;
}

// Gives none both for an absent pattern and for one RE2 rejects, so a bad pattern behaves like no
// pattern and logs nothing.
std::unique_ptr<RE2> compile_insensitive(const std::optional<std::string>& pattern) {
  if (!pattern) return nullptr;
  RE2::Options opts;
  opts.set_case_sensitive(false);
  opts.set_log_errors(false);
  auto re = std::make_unique<RE2>(*pattern, opts);
  if (!re->ok()) return nullptr;
  return re;
}

std::uint32_t take_id() {
  std::lock_guard lock(NEXT_ID_MUTEX);
  return NEXT_ID++;
}

// Only a poll that reports an end with a code marks the process exited; once marked, it is never
// polled again.
void refresh_exit(Process& p) {
  if (p.exited) return;
  if (auto ended = p.child->poll_exit(); ended && *ended) {
    p.exited = 1;
    p.exit_code = **ended;
  }
}

// The caller must hold PROCESSES_MUTEX, and the pointer stays valid only while it does.
Process* find_locked(std::uint32_t id) {
  for (auto& p : PROCESSES)
    if (p->id == id) return p.get();
  return nullptr;
}

// The urls lock is released before the log lock is taken; log before total follows the declared
// lock order.
void append_line(std::string line, SharedLog& log, SharedTotal& total, SharedUrls& urls) {
  std::string clean = strip_ansi(text::decode_lossy(line));
  if (auto url = find_local_url(clean)) {
    std::lock_guard lock(urls.mutex);
    if (std::find(urls.list.begin(), urls.list.end(), *url) == urls.list.end()) urls.list.push_back(*url);
  }
  std::lock_guard lock(log.mutex);
  log.lines.push_back(std::move(clean));
  // Keeps the log at LOG_LINES: the 4001st line pushes out the first, while the total keeps
  // rising.
  if (log.lines.size() > LOG_LINES) log.lines.pop_front();
  std::lock_guard total_lock(total.mutex);
  ++total.value;
}

}  // namespace

// Drops each ESC byte. After ESC '[' it also skips everything up to and including the first ASCII
// letter, so ESC[1;32m vanishes whole. Other escapes lose only the ESC byte, and an unterminated
// sequence runs to the end of the line.
std::string strip_ansi(std::string_view line) {
  std::string out;
  out.reserve(line.size());
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] != '\x1b') {
      out += line[i];
      continue;
    }
    if (i + 1 < line.size() && line[i + 1] == '[') {
      i += 2;
      while (i < line.size() && !((line[i] >= 'a' && line[i] <= 'z') || (line[i] >= 'A' && line[i] <= 'Z'))) ++i;
    }
  }
  return out;
}

std::optional<std::string> find_local_url(std::string_view line) {
  re2::StringPiece match;
  if (!url_pattern().Match(line, 0, line.size(), RE2::UNANCHORED, &match, 1)) return std::nullopt;
  std::string url(match.data(), match.size());
  while (!url.empty() && (url.back() == ',' || url.back() == '.')) url.pop_back();
  for (std::size_t at; (at = url.find("0.0.0.0")) != std::string::npos;) url.replace(at, 7, "localhost");
  return url;
}

void watch_output(os::Pipe pipe, std::shared_ptr<SharedLog> log, std::shared_ptr<SharedTotal> lines_total,
                  std::shared_ptr<SharedUrls> urls) {
  char buf[8192];
  std::string pending;
  for (;;) {
    auto r = pipe.read(buf, sizeof buf);
    // Ends at anything but data, whether the pipe ended or failed.
    if (r.status != os::Pipe::Status::data) break;
    // pending carries the bytes after the last complete line from one read to the next.
    pending.append(buf, r.n);
    // What has no line feed within LINE_BYTES is cut there, before a character's continuation
    // bytes, and goes on as the next line; the same whether its line feed came in this read or not.
    std::size_t from = 0;
    // Emits LINE_BYTES pieces while more than that remains before `end`. The cut backs off at most
    // three continuation bytes and never reaches from + 1, so each piece moves forward. For
    // example, a 40000-byte run yields two pieces and leaves 7232 bytes.
    auto cut_long = [&](std::size_t end) {
      while (end - from > LINE_BYTES) {
        std::size_t cut = from + LINE_BYTES;
        for (int k = 0; k < 3 && cut > from + 1 && (static_cast<unsigned char>(pending[cut]) & 0xC0) == 0x80; ++k)
          --cut;
        append_line(pending.substr(from, cut - from), *log, *lines_total, *urls);
        from = cut;
      }
    };
    for (std::size_t nl; (nl = pending.find('\n', from)) != std::string::npos; from = nl + 1) {
      std::size_t end = nl;
      // Drops one CR before the LF, so CRLF output is logged the same as LF output.
      if (end > from && pending[end - 1] == '\r') --end;
      cut_long(end);
      append_line(pending.substr(from, end - from), *log, *lines_total, *urls);
    }
    // Cuts the unfinished remainder too, so after each read no more than LINE_BYTES of an open
    // line stay pending.
    cut_long(pending.size());
    pending.erase(0, from);
  }
  // A last line without "\n" is kept as it is: only a "\r" before "\n" belongs to the break.
  if (!pending.empty()) append_line(std::move(pending), *log, *lines_total, *urls);
}

void Process::kill_tree() {
  if (!child) return;
  child->kill_tree();
  child->wait_exit(KILL_WAIT);
}

std::expected<Started, std::string> start_process(std::string name, std::string command,
                                                  const std::filesystem::path& folder,
                                                  const std::optional<std::string>& ready, unsigned wait_s) {
  std::error_code ec;
  // The error_code form throws nothing; a failed check reads as a missing folder.
  if (!std::filesystem::is_directory(folder, ec))
    return std::unexpected(fmt::format("The folder {} doesn't exist.", folder.string()));
  std::string script = std::string(os::platform_texts().start_prelude) + command;
  auto spawned = os::Child::spawn({.argv = os::shell_argv(script), .cwd = folder});
  if (!spawned) return std::unexpected(fmt::format("Couldn't start it: {}", spawned.error()));
  std::shared_ptr<os::Child> child(std::move(*spawned));
  {
    std::lock_guard lock(STARTING_MUTEX);
    // Listed before any waiting, so a stop_all during the start wait reaches this child.
    STARTING.push_back(child);
  }

  auto log = std::make_shared<SharedLog>();
  auto total = std::make_shared<SharedTotal>();
  auto urls = std::make_shared<SharedUrls>();
  // Both pipes feed the same log, total and list, so their lines interleave in arrival order. The
  // detached threads hold their own shared pointers, so the log outlives a stopped entry.
  std::thread(watch_output, child->take_stdout(), log, total, urls).detach();
  std::thread(watch_output, child->take_stderr(), log, total, urls).detach();

  // Built now but registered only after the wait, so the listing and output tools never see a
  // process still starting.
  auto proc = std::make_unique<Process>();
  proc->id = take_id();
  proc->name = std::move(name);
  proc->command = std::move(command);
  proc->cwd = folder.string();
  proc->child = child;
  proc->log = log;
  proc->lines_total = total;
  proc->urls = urls;

  auto ready_re = compile_insensitive(ready);
  auto start = std::chrono::steady_clock::now();
  for (;;) {
    // Woken at once by the end; the ready line and the addresses are looked at between.
    auto ended = child->wait_exit(START_POLL);
    if (ended && *ended) {
      proc->exited = 1;
      proc->exit_code = **ended;
      std::this_thread::sleep_for(SETTLE);
      break;
    }
    if (ended) std::this_thread::sleep_for(START_POLL);  // an end without a code wakes no wait
    // Each poll searches the whole log, including lines logged before earlier polls.
    if (ready_re) {
      std::lock_guard lock(log->mutex);
      if (std::any_of(log->lines.begin(), log->lines.end(),
                      [&](const std::string& l) { return RE2::PartialMatch(l, *ready_re); }))
        break;
    } else {
      std::lock_guard lock(urls->mutex);
      if (!urls->list.empty()) break;
    }
    // Whole seconds; with wait_s 0 the loop still runs one poll of about START_POLL before giving
    // up.
    if (std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() > wait_s) break;
  }

  Started result;
  result.id = proc->id;
  {
    std::lock_guard lock(log->mutex);
    std::string joined;
    for (std::size_t i = 0; i < log->lines.size(); ++i) {
      if (i) joined += '\n';
      joined += log->lines[i];
    }
    result.output = std::move(joined);
    std::lock_guard total_lock(total->mutex);
    // Setting seen to the current total makes the first process_output count only lines logged
    // after the start.
    proc->seen = total->value;
  }
  {
    std::lock_guard lock(urls->mutex);
    result.urls = urls->list;
  }
  // Timestamped at registration, so the running minutes count from the end of the wait.
  proc->started = os::system_now_ms();
  {
    std::lock_guard lock(PROCESSES_MUTEX);
    PROCESSES.push_back(std::move(proc));
  }
  {
    std::lock_guard lock(STARTING_MUTEX);
    std::erase(STARTING, child);
  }
  return result;
}

// Holds the registry lock throughout, so the entry cannot be stopped while it is read.
std::expected<std::string, std::string> process_output(std::uint32_t id, std::optional<std::uint64_t> lines,
                                                       const std::optional<std::string>& filter) {
  std::lock_guard lock(PROCESSES_MUTEX);
  Process* p = find_locked(id);
  if (!p) return std::unexpected(fmt::format("No process {}. list_processes shows them.", id));
  refresh_exit(*p);

  std::vector<std::string> taken;
  std::uint64_t total = 0, fresh = 0;
  {
    std::lock_guard log_lock(p->log->mutex);
    {
      std::lock_guard total_lock(p->lines_total->mutex);
      total = p->lines_total->value;
    }
    std::uint64_t in_log = p->log->lines.size();
    // New lines are capped by what the log still holds: with seen 100, total 5000 and 4000 lines
    // kept, fresh is 4000.
    fresh = std::min<std::uint64_t>(total > p->seen ? total - p->seen : 0, in_log);
    // An explicit `lines` wins even when it is 0, which gives "(no output)". Otherwise it shows
    // the new lines, at least one, so a quiet process still shows its last line. Then it caps by
    // the log size and by SHOWN_LINES, so 900 new lines show 400.
    std::uint64_t show = lines ? *lines : std::max<std::uint64_t>(fresh, 1);
    show = std::min<std::uint64_t>({show, in_log, SHOWN_LINES});
    taken.assign(p->log->lines.end() - static_cast<std::ptrdiff_t>(show), p->log->lines.end());
  }
  // Filters only the lines already chosen, so a filter narrows them rather than searching further
  // back.
  if (auto re = compile_insensitive(filter))
    std::erase_if(taken, [&](const std::string& l) { return !RE2::PartialMatch(l, *re); });
  std::string body;
  for (std::size_t i = 0; i < taken.size(); ++i) {
    if (i) body += '\n';
    body += taken[i];
  }
  if (taken.empty()) body = "(no output)";
  // Advances even when the filter or the caps hid lines, so those lines are not reported as new
  // again.
  p->seen = total;
  std::string status = p->exited ? fmt::format("exited with code {}", p->exit_code) : "still running";
  return fmt::format("{} ({}), {}. {} new line{} since you last looked.\n\n{}", p->name, p->command, status, fresh,
                     fresh == 1 ? "" : "s", body);
}

std::string list_processes() {
  // Called only to refresh the exit states; its rows are dropped, and a process may end between
  // the two locks.
  snapshot();
  std::lock_guard lock(PROCESSES_MUTEX);
  if (PROCESSES.empty()) return "No processes running.";
  std::uint64_t now = os::system_now_ms();
  std::string out;
  for (const auto& p : PROCESSES) {
    std::string url_part;
    {
      std::lock_guard urls_lock(p->urls->mutex);
      if (!p->urls->list.empty()) url_part = " — " + p->urls->list.front();
    }
    std::string state = p->exited ? fmt::format(" (exited {})", p->exit_code)
                                  : fmt::format(" (running {} min)", (now > p->started ? now - p->started : 0) / 60000);
    if (!out.empty()) out += '\n';
    out += fmt::format("{}: {} — `{}` in {}{}{}", p->id, p->name, p->command, p->cwd, url_part, state);
  }
  return out;
}

std::expected<std::string, std::string> stop_process(std::uint32_t id) {
  std::unique_ptr<Process> entry;
  {
    std::lock_guard lock(PROCESSES_MUTEX);
    auto it = std::find_if(PROCESSES.begin(), PROCESSES.end(), [&](const auto& p) { return p->id == id; });
    if (it == PROCESSES.end()) return std::unexpected(fmt::format("No process {}.", id));
    // Moved out under the lock, so no other caller can find the entry once its end begins.
    entry = std::move(*it);
    PROCESSES.erase(it);
  }
  // Ended outside the registry lock, so the frames that read the registry never wait on it.
  entry->kill_tree();
  return fmt::format("Stopped {} ({}).", entry->name, entry->id);
}

std::vector<ProcessRow> snapshot() {
  std::lock_guard lock(PROCESSES_MUTEX);
  std::vector<ProcessRow> rows;
  rows.reserve(PROCESSES.size());
  for (auto& p : PROCESSES) {
    refresh_exit(*p);
    // Running means no exit has been seen yet.
    ProcessRow row{.name = p->name, .id = p->id, .running = p->exited == 0};
    std::lock_guard urls_lock(p->urls->mutex);
    if (!p->urls->list.empty()) row.url = p->urls->list.front();
    rows.push_back(std::move(row));
  }
  return rows;
}

void stop_all() {
  std::vector<std::unique_ptr<Process>> entries;
  {
    std::lock_guard lock(PROCESSES_MUTEX);
    // Empties the registry at once; start_process still clears STARTING itself.
    entries.swap(PROCESSES);
  }
  std::vector<std::shared_ptr<os::Child>> starting;
  {
    std::lock_guard lock(STARTING_MUTEX);
    starting = STARTING;
  }
  // Every tree is signalled before any wait, so the processes end together rather than one after
  // another.
  for (auto& c : starting) c->kill_tree();
  for (auto& p : entries) p->child->kill_tree();
  for (auto& p : entries) p->child->wait_exit(KILL_WAIT);
  for (auto& c : starting) c->wait_exit(KILL_WAIT);
}

tools::ShellOutcome describe_start(const Started& started, std::string_view name) {
  bool running = false;
  // Re-reads the exit state; an id that is no longer registered reads as exited.
  for (const auto& row : snapshot())
    if (row.id == started.id) running = row.running;
  std::string urls;
  // Two addresses give " URLs: a, b"; none gives an empty string.
  for (std::size_t i = 0; i < started.urls.size(); ++i) urls += (i ? ", " : " URLs: ") + started.urls[i];
  std::string header =
      fmt::format("Process {} ({}) {}.{}", started.id, name, running ? "is running" : "already exited", urls);
  // The summary is the first address, else just the running state.
  std::string summary = !started.urls.empty() ? started.urls.front() : running ? "running" : "exited";
  return {summary, tools::cap_output(header + "\n\n" + started.output), false};
}

}  // namespace qelt::procs
