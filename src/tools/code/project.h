// The project context: what kind of place a thread's working folder is, told to the agent
// with the thread's first message.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace qelt::code {

// How long one git run may take before it is ended with its tree.
inline constexpr std::chrono::milliseconds GIT_LIMIT{10000};

// The standard output of one `git` run in `folder` (no prompt for credentials, time limit
// `limit`), or nothing when it cannot start, exits with another code than 0 or runs too long.
std::optional<std::string> run_git(const std::filesystem::path& folder, const std::vector<std::string>& args,
                                   std::chrono::milliseconds limit = GIT_LIMIT);

// The next entry of a folder listing for the top-level line: its name, with "/" after a
// folder (links followed); names beginning with "." are passed over, except the folder
// ".github". Nothing when the listing is exhausted.
std::optional<std::string> scan_project_dir(std::filesystem::directory_iterator& listing);

// The next entry of a listing, of any kind, whose name ends in ".yml" or ".yaml" (the
// extension alone counts too); nothing when the listing is exhausted.
std::optional<std::string> scan_workflow_dir(std::filesystem::directory_iterator& listing);

// The context block for `folder`, possibly empty. Never fails: every problem only leaves a
// part out.
std::string project_context(const std::filesystem::path& folder);

}  // namespace qelt::code
