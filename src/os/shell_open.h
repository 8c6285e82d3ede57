// Opening what the person could double-click: a document or web address with the desktop's
// default program, or a program itself.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qelt::os {

// Runs the desktop's opener on the target (one argument, never through a shell) and waits at
// most `wait` for it: its exit code (0 opened; 2 no such file), 0 when it is still running
// then (some openers stay with what they opened; it is reaped later), 127 when no opener can
// be started.
int shell_open(std::string_view target, std::chrono::milliseconds wait = std::chrono::seconds(5));

// The program a target names: a path to an executable file, or a bare name (no folder part)
// of an executable on the search path. Nothing otherwise.
std::optional<std::filesystem::path> find_program(std::string_view target);

// Starts the program with the arguments in a session of its own, detached, its output on the
// null device; gives 0, or the system's error number when it could not be started. With a
// folder it runs there.
int start_program(const std::filesystem::path& program, const std::vector<std::string>& args,
                  const std::optional<std::filesystem::path>& folder = std::nullopt);

}  // namespace qelt::os
