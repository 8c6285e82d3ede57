#include "tools/procs/shell.h"

#include "base/text.h"
#include "os/platform_text.h"
#include "os/process.h"

#include <fmt/format.h>

#include <optional>
#include <thread>

namespace qelt::tools {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;


bool has_non_space(std::string_view s) {
  for (std::size_t i = 0; i < s.size();)
    if (!text::is_white_space(text::next_code_point(s, i))) return true;
  return false;
}

std::string combine(std::string_view out_bytes, std::string_view err_bytes) {
  std::string out = text::decode_lossy(out_bytes);
  std::string err = text::decode_lossy(err_bytes);
  if (has_non_space(err)) {
    if (!out.empty() && out.back() != '\n') out += '\n';
    out += err;
  }
  out.resize(text::trim_end(out).size());
  return cap_output(std::move(out));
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
  os::PipeReader out(proc.take_stdout());
  os::PipeReader err(proc.take_stderr());

  auto start = Clock::now();
  auto elapsed = [&] { return std::chrono::duration<double>(Clock::now() - start).count(); };
  const char* reason = nullptr;
  std::optional<int> exit_code;
  for (;;) {
    if (auto ended = proc.poll_exit(/*failure_ends=*/true)) {
      exit_code = *ended;
      break;
    }
    if (stop.load()) {
      reason = "stopped";
      break;
    }
    if (elapsed() > static_cast<double>(timeout_s)) {
      reason = "timed out";
      break;
    }
    std::this_thread::sleep_for(milliseconds(40));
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
      std::this_thread::sleep_for(milliseconds(10));
    if (!(out.done() && err.done())) proc.kill_tree();
  }
  // A pipe still held open by something outside the tree is given up on.
  if (!os::wait_readers(out, err, waits.after_kill)) {
    out.cancel();
    err.cancel();
  }
  std::string out_bytes = out.finish();
  std::string err_bytes = err.finish();
  float secs = static_cast<float>(elapsed());
  std::string body = combine(out_bytes, err_bytes);

  if (reason)
    return {fmt::format("{} after {:.0f}s", reason, secs),
            fmt::format("{}\n\n[The command {} after {:.0f}s and was ended.]", body, reason, secs), true};
  if (exit_code && *exit_code == 0)
    return {fmt::format("done in {:.1f}s", secs), body.empty() ? "(no output)" : body, false};
  std::string code = exit_code ? std::to_string(*exit_code) : "?";
  return {fmt::format("exit {} in {:.1f}s", code, secs), fmt::format("{}\n\n[exit code {}]", body, code), true};
}

}  // namespace qelt::tools
