// A parallel walk of a folder tree that honours ignore files the way git does, skips hidden
// entries, follows no links and hands every kept entry to a visitor on its worker threads.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "tools/walk/walk_glob.h"

namespace qelt::walk {

enum class Kind { file, dir, symlink, other };

// One entry of the walk. `path` is absolute; `rel` is the path below the walk's root with "/"
// between its parts (empty for the root itself).
struct Entry {
  std::filesystem::path path;
  std::string rel;
  std::string name;  // the last part of the path
  Kind kind = Kind::other;
  unsigned depth = 0;  // the root is 0, its entries 1
  std::error_code error;  // set when the entry could not be read
  bool is_dir() const { return kind == Kind::dir; }
  bool is_symlink() const { return kind == Kind::symlink; }
};

enum class Visit { go_on, skip, quit };

// Command-line globs that admit or exclude files, gitignore-style, relative to the walk's
// root: a plain glob admits, a glob with a leading "!" excludes, the last matching glob wins.
class Overrides {
 public:
  // Adds one glob. The error is the glob matcher's text.
  std::expected<void, std::string> add(std::string_view glob);
  bool empty() const { return rules_.empty(); }
  bool has_admitting() const { return admitting_; }
  // For an entry below the root: admitted (whitelist), excluded (ignore) or neither (none).
  // Only exclusions apply to folders: an excluded folder is not entered.
  enum class Decision { none, admit, exclude };
  // A glob ending in "/" names folders only.
  Decision decide(std::string_view rel, bool is_dir) const;

 private:
  struct Rule {
    Glob glob;
    bool exclude = false;
    bool anchored = false;
    bool dir_only = false;
  };
  std::vector<Rule> rules_;
  bool admitting_ = false;
};

struct Options {
  unsigned max_depth = 12;     // entries deeper than this are not visited
  bool skip_hidden = true;     // names beginning with "."
  bool git_ignore = true;      // ".gitignore", the exclude file and global excludes, inside repositories
  bool dot_ignore = true;      // ".ignore" files, everywhere
  bool parents = true;         // also the ignore files of the folders above the root
  unsigned threads = 0;        // 0: logical processors, at most 12
  const Overrides* overrides = nullptr;
  // Called for every entry that the hidden and ignore rules keep: false leaves the entry, and
  // everything below it, out.
  std::function<bool(const Entry&)> filter;
};

// Walks `root` (a folder, or a single file that is then the only entry) on worker threads,
// calling `visit` for every kept entry below the root, many at once. `skip` on a folder keeps
// the walk out of it; `quit` ends the whole walk soon. Returns when every worker has ended.
void walk_parallel(const std::filesystem::path& root, const Options& options,
                   const std::function<Visit(const Entry&)>& visit);

// The number of worker threads for `requested` (0: logical processors, at most 12).
unsigned worker_count(unsigned requested);

}  // namespace qelt::walk
