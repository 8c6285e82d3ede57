// Finding files by glob and searching code by regular expression under a folder.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/walk/walk.h"

namespace re2 {
class RE2;
}

namespace qelt::code {

class Prefilter;

// Folder names that no walk enters (dependencies, caches, build output, profile folders).
bool is_skipped_dir(std::string_view name);

// Files the search never reads: package-manager lock files and minified scripts and styles.
// A name that is not valid UTF-8 is never skipped.
bool is_skipped_file(const std::filesystem::path& path);

// The search walk's folder filter: false for a folder (not a link) that is_skipped_dir names.
bool keep_walk_entry(const walk::Entry& entry);

// The files found by find_files: at most 300 paths relative to the root, "/" between parts,
// the shallowest first and, within a depth, the most recently changed first.
std::expected<std::vector<std::string>, std::string> find_files(const std::filesystem::path& root,
                                                                std::string_view pattern,
                                                                const std::atomic<bool>& stop);

// One searched file with at least one match taken.
struct FileRecord {
  std::string path;  // as shown: relative to the root, the platform's separator between parts
  std::uint64_t matches = 0;
  std::string text;  // the formatted lines
};

// The state one search shares between its walk threads.
struct SearchState {
  const std::atomic<bool>* stop = nullptr;
  std::shared_ptr<const re2::RE2> pattern;  // matched line by line
  std::shared_ptr<const re2::RE2> whole;    // the same in multi-line form, to reject a file at once
  std::shared_ptr<const Prefilter> literals;  // the pattern's required literals, when it has some
  std::filesystem::path root;               // absolute
  unsigned context = 0;                     // 0 to 10
  std::uint64_t cap = 80;                   // 1 to 500
  std::atomic<std::uint64_t> matches{0};
  std::atomic<std::uint64_t> files{0};
  std::mutex records_mutex;
  std::vector<FileRecord> records;
};

// Makes the shared state for a pattern; the error is the engine's message.
std::expected<std::unique_ptr<SearchState>, std::string> make_search_state(std::string_view pattern,
                                                                           bool ignore_case);

// Matches one walk entry and may append one FileRecord. Never answers skip.
walk::Visit search_file(SearchState& state, const walk::Entry& entry);

struct SearchResult {
  std::string text;
  std::uint64_t matches = 0;
};

// Searches every file under `root` (or the file `root`) for `pattern`, in parallel, honouring
// ignore files; `globs` is a comma-separated list of gitignore-style globs ("!" excludes).
std::expected<SearchResult, std::string> search_code(const std::filesystem::path& root, std::string_view pattern,
                                                     const std::optional<std::string>& globs, unsigned context,
                                                     bool ignore_case, std::uint64_t max_matches,
                                                     const std::atomic<bool>& stop);

}  // namespace qelt::code
