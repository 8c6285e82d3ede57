/*
 * Walks a folder tree on a pool of threads that share a stack of folders still to be read. Each
 * worker pops a folder and lists it, and runs each entry through the override globs, the
 * hidden-name rule, the ignore files and the caller's filter. It hands what is kept to the visitor
 * and pushes the subfolders it may enter. A folder's ignore rules are shared with every folder
 * below it through a parent pointer.
 */
#include "tools/walk/walk.h"

#include "tools/walk/walk_ignore.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace qelt::walk {
namespace {

namespace fs = std::filesystem;

// One folder waiting to be read, with the ignore rules of the folder that holds it.
struct Work {
  fs::path dir;
  std::string rel;
  unsigned depth = 0;
  std::shared_ptr<const IgnoreDir> parent_rules;
};

class Walker {
 public:
  Walker(const Options& options, const std::function<Visit(const Entry&)>& visit) : opts_(options), visit_(visit) {}

  // The calling thread is also a worker. The root is pushed before any thread starts, so no worker
  // finds an empty stack with nothing active and ends at once.
  void run(Work first, unsigned threads) {
    stack_.push_back(std::move(first));
    std::vector<std::thread> pool;
    for (unsigned i = 1; i < threads; ++i) pool.emplace_back([this] { work(); });
    work();
    for (auto& t : pool) t.join();
  }

 private:
  void work() {
    for (;;) {
      Work item;
      {
        std::unique_lock lock(mutex_);
        // An empty stack alone is not the end, because a worker still reading may push more
        // folders. Idle workers leave only once none is active.
        cv_.wait(lock, [&] { return quit_.load() || !stack_.empty() || active_ == 0; });
        if (quit_.load() || stack_.empty()) {
          cv_.notify_all();
          return;
        }
        item = std::move(stack_.back());
        stack_.pop_back();
        ++active_;
      }
      read_dir(item);
      {
        std::lock_guard lock(mutex_);
        --active_;
        if (active_ == 0 && stack_.empty()) cv_.notify_all();
      }
    }
  }

  void read_dir(const Work& item) {
    auto rules = IgnoreDir::open(item.parent_rules, item.dir, opts_.git_ignore, opts_.dot_ignore);
    std::error_code ec;
    fs::directory_iterator it(item.dir, fs::directory_options::none, ec);
    // An unreadable folder is reported once, as a folder entry carrying the error, and nothing
    // below it is walked.
    if (ec) {
      Entry e{.path = item.dir, .rel = item.rel, .kind = Kind::dir, .depth = item.depth, .error = ec};
      if (visit_(e) == Visit::quit) stop();
      return;
    }
    std::vector<Work> below;
    const std::string dir_text = item.dir.string();
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec || quit_.load()) break;
      const fs::directory_entry& de = *it;
      Entry e;
      e.path = de.path();
      e.name = e.path.filename().string();
      e.depth = item.depth + 1;
      e.rel = item.rel.empty() ? e.name : item.rel + "/" + e.name;
      std::error_code tec;
      // Links are never followed, so a link to a folder is reported as a symlink and not entered.
      // A failed status leaves Kind::other with the error set.
      auto st = de.symlink_status(tec);
      if (tec) {
        e.error = tec;
      } else if (fs::is_symlink(st)) {
        e.kind = Kind::symlink;
      } else if (fs::is_directory(st)) {
        e.kind = Kind::dir;
      } else if (fs::is_regular_file(st)) {
        e.kind = Kind::file;
      }
      // Only reached with max_depth 0, since folders are queued only below the limit; then nothing
      // at all is visited.
      if (e.depth > opts_.max_depth) continue;
      if (!keep(e, *rules)) continue;
      Visit v = visit_(e);
      if (v == Visit::quit) {
        stop();
        return;
      }
      // With max_depth 2, a folder at depth 2 is visited but not read.
      if (e.kind == Kind::dir && v != Visit::skip && e.depth < opts_.max_depth)
        below.push_back({e.path, std::move(e.rel), e.depth, rules});
    }
    if (below.empty()) return;
    {
      std::lock_guard lock(mutex_);
      // Pushed in reverse, so the first subfolder listed is on top of the stack and is read next.
      for (auto w = below.rbegin(); w != below.rend(); ++w) stack_.push_back(std::move(*w));
    }
    cv_.notify_all();
  }

  // A file admitted by an override skips the hidden, ignore and caller filters. Once any admitting
  // glob exists, unmatched files are dropped: with "*.rs", src/a.rs is kept and README is not,
  // while folders are still entered.
  bool keep(const Entry& e, const IgnoreDir& rules) {
    // A folder whose last matching glob excludes it is not entered, as in an ignore file.
    if (e.kind == Kind::dir && opts_.overrides && !opts_.overrides->empty() &&
        opts_.overrides->decide(e.rel, true) == Overrides::Decision::exclude)
      return false;
    if (e.kind != Kind::dir && opts_.overrides && !opts_.overrides->empty()) {
      switch (opts_.overrides->decide(e.rel, false)) {
        case Overrides::Decision::exclude: return false;
        case Overrides::Decision::admit: return true;
        case Overrides::Decision::none:
          if (opts_.overrides->has_admitting()) return false;
          break;
      }
    }
    if (opts_.skip_hidden && !e.name.empty() && e.name[0] == '.') return false;
    if ((opts_.git_ignore || opts_.dot_ignore) && rules.matched(e.path.native(), e.kind == Kind::dir) == Match::ignore)
      return false;
    if (opts_.filter && !opts_.filter(e)) return false;
    return true;
  }

  void stop() {
    quit_.store(true);
    // Notifying under the lock keeps a worker that has just checked its wait condition from going
    // to sleep and missing the quit.
    std::lock_guard lock(mutex_);
    cv_.notify_all();
  }

  // Held by reference, so both must stay alive until run returns.
  const Options& opts_;
  const std::function<Visit(const Entry&)>& visit_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<Work> stack_;
  unsigned active_ = 0;
  std::atomic<bool> quit_{false};
};

}  // namespace

// "!" excludes, and a trailing "/" limits the rule to folders. A glob still holding "/" is matched
// on the whole relative path, otherwise on the last name: "/build/" becomes a folder-only,
// anchored "build".
std::expected<void, std::string> Overrides::add(std::string_view glob) {
  Rule rule;
  if (!glob.empty() && glob[0] == '!') {
    rule.exclude = true;
    glob.remove_prefix(1);
  }
  if (glob.size() > 1 && glob.back() == '/') {
    rule.dir_only = true;
    glob.remove_suffix(1);
  }
  rule.anchored = glob.find('/') != std::string_view::npos;
  if (!glob.empty() && glob[0] == '/') glob.remove_prefix(1);
  auto compiled = Glob::compile(glob, {.literal_separator = true, .braces = true});
  if (!compiled) return std::unexpected(compiled.error());
  rule.glob = std::move(*compiled);
  if (!rule.exclude) admitting_ = true;
  rules_.push_back(std::move(rule));
  return {};
}

// Scanned newest first, so the glob added last wins.
Overrides::Decision Overrides::decide(std::string_view rel, bool is_dir) const {
  auto slash = rel.rfind('/');
  std::string_view name = slash == std::string_view::npos ? rel : rel.substr(slash + 1);
  for (auto it = rules_.rbegin(); it != rules_.rend(); ++it)
    if ((is_dir || !it->dir_only) && it->glob.matches(it->anchored ? rel : name))
      return it->exclude ? Decision::exclude : Decision::admit;
  return Decision::none;
}

unsigned worker_count(unsigned requested) {
  if (requested) return requested;
  unsigned n = std::thread::hardware_concurrency();
  // hardware_concurrency reports 0 when it can't tell, hence the lower bound of 1.
  return std::clamp(n, 1u, 12u);
}

void walk_parallel(const fs::path& root, const Options& options, const std::function<Visit(const Entry&)>& visit) {
  std::error_code ec;
  fs::path abs = fs::absolute(root, ec).lexically_normal();
  if (abs.has_parent_path() && abs.filename().empty()) abs = abs.parent_path();
  auto st = fs::symlink_status(abs, ec);
  if (ec) return;
  // A link given as the root is followed, like a folder named on a command line.
  if (fs::is_symlink(st)) st = fs::status(abs, ec);
  // A root that is not a folder is the only entry, at depth 0 with an empty rel; the visitor's
  // answer is not used.
  if (!fs::is_directory(st)) {
    Entry e{.path = abs, .name = abs.filename().string(), .kind = fs::is_regular_file(st) ? Kind::file : Kind::other};
    visit(e);
    return;
  }
  std::shared_ptr<const IgnoreDir> parents;
  if (options.parents) parents = open_parents(abs, options.git_ignore, options.dot_ignore);
  Walker walker(options, visit);
  walker.run({abs, "", 0, parents}, worker_count(options.threads));
}

}  // namespace qelt::walk
