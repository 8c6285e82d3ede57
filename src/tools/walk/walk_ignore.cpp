/*
 * Reads gitignore-style rule files and decides, for an absolute path, whether they ignore it. One
 * IgnoreDir is opened per folder as the walk reaches it; it holds that folder's ".ignore" and
 * ".gitignore" and links to its parent's. A folder holding ".git" also sets up repository rules
 * from info/exclude and the global excludes file, which every folder below it shares. Matching
 * climbs the parent chain, so the nearest deciding file wins, with ".ignore" above ".gitignore"
 * and both above the repository rules.
 */
#include "tools/walk/walk_ignore.h"

#include "base/text.h"
#include "os/env.h"
#include "os/files.h"

namespace qelt::walk {
namespace {

namespace fs = std::filesystem;

// The part of `path` below `folder`, or nothing when it is not below it.
std::optional<std::string_view> below(std::string_view path, std::string_view folder) {
  // Under "/", any longer absolute path qualifies. Otherwise the folder must be followed by "/":
  // below("/a/b/c", "/a/b") is "c", while "/a/bc" and "/a/b" itself give nothing.
  if (folder == "/") return path.size() > 1 && path[0] == '/' ? std::optional(path.substr(1)) : std::nullopt;
  if (path.size() <= folder.size() + 1 || path.substr(0, folder.size()) != folder || path[folder.size()] != '/')
    return std::nullopt;
  return path.substr(folder.size() + 1);
}

std::string_view last_name(std::string_view rel) {
  auto slash = rel.rfind('/');
  return slash == std::string_view::npos ? rel : rel.substr(slash + 1);
}

// The folder that holds the repository's data: ".git" itself, or where a ".git" file points.
// A linked work tree keeps its exclude file in the common folder.
fs::path git_common_dir(const fs::path& top) {
  fs::path dot_git = top / ".git";
  std::error_code ec;
  if (fs::is_directory(dot_git, ec)) return dot_git;
  // A ".git" that is not a folder, or that can't be read as a "gitdir:" pointer, falls back to the
  // ".git" path itself.
  auto text = os::read_file(dot_git);
  if (!text) return dot_git;
  std::string_view t = text::trim(*text);
  if (t.substr(0, 7) != "gitdir:") return dot_git;
  fs::path gitdir = std::string(text::trim(t.substr(7)));
  // A relative gitdir is taken from the work tree's top, and a relative commondir from the gitdir.
  if (gitdir.is_relative()) gitdir = top / gitdir;
  if (auto common = os::read_file(gitdir / "commondir")) {
    fs::path c = std::string(text::trim(*common));
    return c.is_relative() ? gitdir / c : c;
  }
  return gitdir;
}

// Scans the file line by line for core.excludesFile. Section and key names are compared without
// case, surrounding quotes are dropped, and the last value wins. A missing file or setting gives
// nothing.
std::optional<std::string> excludes_from_config(const fs::path& config) {
  auto text = os::read_file(config);
  if (!text) return std::nullopt;
  std::optional<std::string> found;
  bool in_core = false;
  std::string_view rest = *text;
  while (!rest.empty()) {
    auto nl = rest.find('\n');
    std::string_view line = text::trim(rest.substr(0, nl));
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;
    if (line[0] == '[') {
      auto close = line.find(']');
      in_core = text::ascii_iequal(text::trim(line.substr(1, close == std::string_view::npos ? 0 : close - 1)), "core");
      continue;
    }
    if (!in_core) continue;
    auto eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    if (!text::ascii_iequal(text::trim(line.substr(0, eq)), "excludesfile")) continue;
    std::string_view value = text::trim(line.substr(eq + 1));
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    found = std::string(value);
  }
  return found;
}

}  // namespace

IgnoreFile IgnoreFile::parse(std::string_view text) {
  IgnoreFile out;
  while (!text.empty()) {
    auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line[0] == '#') continue;
    // Trailing blanks go, unless the last one is escaped.
    while (!line.empty() && line.back() == ' ' && !(line.size() >= 2 && line[line.size() - 2] == '\\'))
      line.remove_suffix(1);
    if (line.empty()) continue;  // a line of blanks only
    Rule rule;
    // A leading backslash makes "!" or "#" literal.
    if (line[0] == '!') {
      rule.negate = true;
      line.remove_prefix(1);
    } else if (line.size() >= 2 && line[0] == '\\' && (line[1] == '!' || line[1] == '#')) {
      line.remove_prefix(1);
    }
    // The trailing "/" is removed before anchoring is decided. So "build/" still matches at any
    // depth, while "a/b" and "/a" match only from this folder.
    if (!line.empty() && line.back() == '/') {
      rule.dir_only = true;
      line.remove_suffix(1);
    }
    if (line.empty()) continue;
    rule.anchored = line.find('/') != std::string_view::npos;
    if (line[0] == '/') line.remove_prefix(1);
    if (line.empty()) continue;
    // Braces are plain characters here, and a glob that fails to compile drops only its own line.
    auto glob = Glob::compile(line, {.literal_separator = true, .braces = false});
    if (!glob) continue;
    rule.glob = std::move(*glob);
    out.rules_.push_back(std::move(rule));
  }
  return out;
}

std::optional<IgnoreFile> IgnoreFile::load(const fs::path& path) {
  auto text = os::read_file(path);
  if (!text) return std::nullopt;
  auto file = parse(*text);
  // A file with no rules counts as absent, so callers test only for presence.
  if (file.empty()) return std::nullopt;
  return file;
}

Match IgnoreFile::matched(std::string_view rel, bool is_dir) const {
  std::string_view name = last_name(rel);
  // Later lines override earlier ones, so the scan runs backwards and stops at the first match.
  for (auto it = rules_.rbegin(); it != rules_.rend(); ++it) {
    if (it->dir_only && !is_dir) continue;
    if (it->glob.matches(it->anchored ? rel : name)) return it->negate ? Match::whitelist : Match::ignore;
  }
  return Match::none;
}

std::shared_ptr<const IgnoreDir> IgnoreDir::open(std::shared_ptr<const IgnoreDir> parent, const fs::path& folder,
                                                 bool git_ignore, bool dot_ignore) {
  auto dir = std::make_shared<IgnoreDir>();
  dir->path = folder.string();
  while (dir->path.size() > 1 && dir->path.back() == '/') dir->path.pop_back();
  dir->repo = parent ? parent->repo : nullptr;
  // Where ".git" exists, a new repository starts and replaces the inherited one. Otherwise the
  // parent's repository rules are shared.
  if (git_ignore && os::path_exists(folder / ".git")) {
    auto repo = std::make_shared<RepoRules>();
    repo->root = dir->path;
    repo->exclude = IgnoreFile::load(git_common_dir(folder) / "info" / "exclude");
    repo->global = IgnoreFile::load(global_excludes_path());
    dir->repo = std::move(repo);
  }
  // ".gitignore" counts only inside a repository, while ".ignore" counts everywhere.
  if (git_ignore && dir->repo) dir->gitignore = IgnoreFile::load(folder / ".gitignore");
  if (dot_ignore) dir->dot_ignore = IgnoreFile::load(folder / ".ignore");
  dir->parent = std::move(parent);
  return dir;
}

Match IgnoreDir::matched(std::string_view path, bool is_dir) const {
  Match by_ignore = Match::none, by_git = Match::none;
  // ".gitignore" files count only up to the top folder of the nearest repository: a nested
  // repository (or submodule) is not governed by the files of the one around it.
  bool past_repo_top = false;
  // From the nearest folder upward, the first file of each kind that decides keeps its answer, and
  // a ".ignore" decision ends the climb. Example: "*.log" in /r/sub/.gitignore and "!x.log" in
  // /r/.ignore leave /r/sub/x.log whitelisted.
  for (const IgnoreDir* d = this; d; d = d->parent.get()) {
    bool repo_top = d->repo && d->repo->root == d->path;
    if (d->dot_ignore || d->gitignore) {
      if (auto rel = below(path, d->path)) {
        if (by_ignore == Match::none && d->dot_ignore) by_ignore = d->dot_ignore->matched(*rel, is_dir);
        if (by_git == Match::none && !past_repo_top && d->gitignore) by_git = d->gitignore->matched(*rel, is_dir);
        if (by_ignore != Match::none) break;
      }
    }
    // Set after the check, so the repository top's own ".gitignore" still counts.
    past_repo_top = past_repo_top || repo_top;
  }
  if (by_ignore != Match::none) return by_ignore;
  if (by_git != Match::none) return by_git;
  // Used only when no ignore file decided: info/exclude first, then the global file, both relative
  // to the repository's top.
  if (repo && (repo->exclude || repo->global)) {
    if (auto rel = below(path, repo->root)) {
      if (repo->exclude)
        if (auto m = repo->exclude->matched(*rel, is_dir); m != Match::none) return m;
      if (repo->global) return repo->global->matched(*rel, is_dir);
    }
  }
  return Match::none;
}

std::shared_ptr<const IgnoreDir> open_parents(const fs::path& root, bool git_ignore, bool dot_ignore) {
  std::error_code ec;
  fs::path abs = fs::absolute(root, ec).lexically_normal();
  std::vector<fs::path> chain;
  // Collects each folder above the root, stopping at the filesystem root because its parent is
  // itself. The folders are then opened from the top down, so each one gets its parent.
  for (fs::path p = abs.parent_path(); !p.empty(); p = p.parent_path()) {
    chain.push_back(p);
    if (p == p.root_path()) break;
  }
  std::shared_ptr<const IgnoreDir> dir;
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) dir = IgnoreDir::open(dir, *it, git_ignore, dot_ignore);
  return dir;
}

fs::path global_excludes_path() {
  auto home = os::get_env_nonempty("HOME");
  auto xdg = os::get_env_nonempty("XDG_CONFIG_HOME");
  fs::path config_home = xdg ? fs::path(*xdg) : home ? fs::path(*home) / ".config" : fs::path();
  std::optional<std::string> value;
  if (!config_home.empty()) value = excludes_from_config(config_home / "git" / "config");
  // A setting in ~/.gitconfig overrides one in the XDG config file.
  if (home)
    if (auto v = excludes_from_config(fs::path(*home) / ".gitconfig")) value = v;
  if (value) {
    // Only a "~/" prefix is expanded, and only when HOME is set.
    if (value->starts_with("~/") && home) return fs::path(*home) / value->substr(2);
    return *value;
  }
  // With no setting, the default is git/ignore under the config base, or an empty path when
  // neither variable is set.
  if (config_home.empty()) return {};
  return config_home / "git" / "ignore";
}

}  // namespace qelt::walk
