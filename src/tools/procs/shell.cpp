#include "tools/procs/shell.h"

#include "base/text.h"
#include "os/platform_text.h"
#include "os/process.h"
#include "tools/procs/cap_output.h"
#include "tools/procs/kept_output.h"

#include <fmt/format.h>

#include <optional>
#include <thread>
#include <vector>

namespace qelt::tools {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;


// The command's standard output, then its standard error on a line of its own when it holds
// more than white space, trimmed at the end and capped.
std::string combine(const KeptOutput& out, const KeptOutput& err) {
  if (!err.has_non_space()) return cap_output_of({&out.trimmed(), 1});
  const KeptText& o = out.text();
  bool line_break = o.size > 0 && o.tail.back() != '\n';
  KeptText sep{"\n", "\n", 1};
  std::vector<KeptText> parts{o};
  if (line_break) parts.push_back(sep);
  parts.push_back(err.trimmed());
  return cap_output_of(parts);
}

}  // namespace

ShellOutcome run_shell(std::string_view command, const std::filesystem::path& folder, unsigned timeout_s,
                       const std::atomic<bool>& stop, const ShellWaits& waits) {
  const auto& texts = os::platform_texts();
  std::error_code ec;
  if (!std::filesystem::is_directory(folder, ec)) {
    std::string msg = fmt::format("The folder {} doesn't exist.", folder.string());
    return {msg, msg, true};
  }
  std::string script = std::string(texts.shell_prelude) + std::string(command);
  auto child = os::Child::spawn({.argv = os::shell_argv(script), .cwd = folder});
  if (!child) {
    std::string msg = fmt::format("Couldn't start {}: {}", texts.shell_name, child.error());
    return {msg, msg, true};
  }
  os::Child& proc = **child;
  // Only what the capped result can show is kept, however much the command prints.
  KeptOutput out_kept, err_kept;
  os::PipeReader out(proc.take_stdout(), [&](std::string_view b) { out_kept.append(b); });
  os::PipeReader err(proc.take_stderr(), [&](std::string_view b) { err_kept.append(b); });

  auto start = Clock::now();
  auto elapsed = [&] { return std::chrono::duration<double>(Clock::now() - start).count(); };
  const char* reason = nullptr;
  double ended_at = 0;  // when a stopped or timed-out command was ended, before the clean-up
  std::optional<int> exit_code;
  for (;;) {
    if (auto ended = proc.poll_exit(/*failure_ends=*/true)) {
      exit_code = *ended;
      break;
    }
    if (stop.load()) {
      reason = "stopped";
      ended_at = elapsed();
      break;
    }
    if (elapsed() > static_cast<double>(timeout_s)) {
      reason = "timed out";
      ended_at = static_cast<double>(timeout_s);  // the limit it was held to
      break;
    }
    // Woken at once by the command's end; the stop flag and the limit are looked at between.
    proc.wait_exit(milliseconds(40), /*failure_ends=*/true);
  }

  if (reason) {
    proc.kill_tree();
    proc.wait_exit(waits.after_kill);
  } else {
    // The command has ended, but what it left running in the background may still hold the
    // pipes. Wait a bounded time (still under the stop flag and the limit), then end the group.
    auto deadline = Clock::now() + waits.drain;
    while (!(out.done() && err.done()) && Clock::now() < deadline && !stop.load() &&
           elapsed() <= static_cast<double>(timeout_s))
      os::wait_readers(out, err, std::min(milliseconds(10), std::chrono::ceil<milliseconds>(deadline - Clock::now())));
    if (!(out.done() && err.done())) proc.kill_tree();
  }
  // A pipe still held open by something outside the tree is given up on.
  if (!os::wait_readers(out, err, waits.after_kill)) {
    out.cancel();
    err.cancel();
  }
  out.finish();
  err.finish();
  out_kept.finish();
  err_kept.finish();
  // Ending the tree and collecting its last output (slow on a busy computer) is not the command's time.
  float secs = static_cast<float>(reason ? ended_at : elapsed());
  std::string body = combine(out_kept, err_kept);

  if (reason)
    return {fmt::format("{} after {:.0f}s", reason, secs),
            fmt::format("{}\n\n[The command {} after {:.0f}s and was ended.]", body, reason, secs), true};
  if (exit_code && *exit_code == 0)
    return {fmt::format("done in {:.1f}s", secs), body.empty() ? "(no output)" : body, false};
  std::string code = exit_code ? std::to_string(*exit_code) : "?";
  return {fmt::format("exit {} in {:.1f}s", code, secs), fmt::format("{}\n\n[exit code {}]", body, code), true};
}

}  // namespace qelt::tools
