// Ignore files read the way git reads them: one matcher per file, and the stack of matchers
// in force in a folder (its own files, its parents', the repository's exclude file and the
// user's global excludes file).
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/walk/walk_glob.h"

namespace qelt::walk {

enum class Match { none, ignore, whitelist };

// The rules of one ignore file. Patterns are matched against paths relative to the file's
// folder; the last pattern that matches decides.
class IgnoreFile {
 public:
  IgnoreFile() = default;
  // Parses the file's text: blank lines and "#" comments skipped, trailing blanks dropped
  // unless escaped, "!" negates, a trailing "/" matches folders only, a "/" at the start or in
  // the middle anchors the pattern to the file's folder, "**" spans folders. Lines that do
  // not compile are skipped.
  static IgnoreFile parse(std::string_view text);
  // Reads and parses a file; nothing when it cannot be read.
  static std::optional<IgnoreFile> load(const std::filesystem::path& path);

  // `rel` is the path below the file's folder, with "/" between its parts.
  Match matched(std::string_view rel, bool is_dir) const;
  bool empty() const { return rules_.empty(); }

 private:
  struct Rule {
    Glob glob;
    bool negate = false;
    bool dir_only = false;
    bool anchored = false;  // matched against the whole relative path, else the last name
  };
  std::vector<Rule> rules_;
};

// What applies across a whole repository: its exclude file and the global excludes file,
// both relative to the repository's top folder.
struct RepoRules {
  std::string root;  // the repository's top folder, with no trailing "/"
  std::optional<IgnoreFile> exclude;
  std::optional<IgnoreFile> global;
};

// The ignore files in force in one folder. Made once per folder and shared by its entries.
struct IgnoreDir {
  std::shared_ptr<const IgnoreDir> parent;
  std::string path;  // the folder, with no trailing "/"
  std::shared_ptr<const RepoRules> repo;  // the repository holding the folder, or none
  std::optional<IgnoreFile> gitignore;    // read only inside a repository
  std::optional<IgnoreFile> dot_ignore;

  // The rules of `folder`, below `parent` (or at the top when parent is null). Reads the
  // folder's ".gitignore" (inside a repository) and ".ignore"; notes a repository whose top
  // folder is here.
  static std::shared_ptr<const IgnoreDir> open(std::shared_ptr<const IgnoreDir> parent,
                                               const std::filesystem::path& folder, bool git_ignore,
                                               bool dot_ignore);

  // The decision for an entry whose full path is `path`: ".ignore" files before ".gitignore"
  // files, the deepest deciding file of each kind first, then the exclude file, then the
  // global excludes.
  Match matched(std::string_view path, bool is_dir) const;
};

// The rules in force in `root`'s parent folder: every folder above it, up to the top of the
// file system, with their ignore files (".gitignore" only inside a repository).
std::shared_ptr<const IgnoreDir> open_parents(const std::filesystem::path& root, bool git_ignore, bool dot_ignore);

// The user's global git excludes file: core.excludesFile from git's user configuration, else
// $XDG_CONFIG_HOME/git/ignore (~/.config/git/ignore).
std::filesystem::path global_excludes_path();

}  // namespace qelt::walk
