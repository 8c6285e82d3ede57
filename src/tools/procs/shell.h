// Shell commands run to their end for the agent, and the cut that keeps long tool output
// within what is handed to the model.
#pragma once

#include "tools/procs/cap_output.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

namespace qelt::tools {

// The outcome of a command, as the dispatcher turns it into a tool result: a summary, the
// output text (never empty: "(no output)" stands in for nothing) and the error flag.
struct ShellOutcome {
  std::string summary;
  std::string text;
  bool is_error = false;
};

// How long run_shell waits, after the command itself has ended, for processes it left behind
// to let go of its output pipes before it ends its process group; and how long it waits for a
// process or a pipe after ending them.
struct ShellWaits {
  std::chrono::milliseconds drain{2000};
  std::chrono::milliseconds after_kill{3000};
};

// Runs `command` in the platform shell (after its prelude) in `folder` until it ends, the time
// limit (seconds, strictly exceeded) passes or `stop` is set; in the last two cases the whole
// process tree is ended. Blocks the calling thread; nothing outlives the call.
ShellOutcome run_shell(std::string_view command, const std::filesystem::path& folder, unsigned timeout_s,
                       const std::atomic<bool>& stop, const ShellWaits& waits = {});

}  // namespace qelt::tools
