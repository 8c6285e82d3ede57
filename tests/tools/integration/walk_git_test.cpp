// The walk's ignore rules checked against git itself on generated trees.
#include "tools/walk/walk.h"

#include "tools/code/code.h"

#include "os/process.h"
#include "support/sandbox.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <random>
#include <set>

namespace {

namespace fs = std::filesystem;
using qelt::test::make_temp_dir;
using qelt::test::write_text;

// Runs the script through the shell in dir with a 60-second limit. If run_captured reports
// failure, the current test is marked failed but goes on, and an empty string is returned in place
// of the output.
std::string run(const fs::path& dir, const std::string& script) {
  auto r = qelt::os::run_captured({.argv = qelt::os::shell_argv(script), .cwd = dir}, std::chrono::seconds(60));
  EXPECT_TRUE(r) << script;
  return r ? r->out : "";
}

const char* const DIRS[] = {"a", "b", "src", "docs", "gen", "build", "sub", "inner", "tmp1", "z"};
const char* const FILES[] = {"x.log",  "keep.log", "top.txt", "readme.md", "z.txt",  "tmp_keep.c", "x1.c",
                             "a.dat",  "b.dat",    "c.dat",   "main.rs",   "w.excl", "v.glob",     "important.log",
                             "build",  "Notes.MD", "sp ace.txt"};
// Each generated .gitignore draws five of these. Between them they cover negation, leading-slash
// anchoring, trailing-slash folder-only rules, ** at the start, middle and end, ? and [] classes,
// an escaped space and letter case. The file named "build" meets "build/", and the file "main.rs"
// meets "main.rs/", so git's answer for each mix is the reference.
const char* const PATTERNS[] = {"*.log",     "!keep.log",  "build/",     "/top.txt", "docs/*.md", "**/gen/",
                                "a/**/z.txt", "tmp*",      "!tmp_keep*", "x?.c",     "[ab]*.dat", "sub/",
                                "/sub/inner/", "!important.log", "src/**",  "*.MD",     "inner",     "!z/",
                                "b/",        "**/a/*.c",   "sp\\ ace.txt", "main.rs/", "*.rs",     "!src/main.rs"};

struct Tree {
  std::vector<std::string> files;  // relative, "/" between parts
};

// The same seed always builds the same tree. Folders come from 25 draws, each under an already
// chosen parent. Draws under a parent with three or more slashes are skipped and repeats are
// dropped, so a folder is at most four levels deep.
Tree generate(const fs::path& root, unsigned seed) {
  std::mt19937 rng(seed);
  auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
  Tree tree;
  std::vector<std::string> dirs{""};
  for (int i = 0; i < 25; ++i) {
    std::string parent = dirs[pick(dirs.size())];
    if (std::count(parent.begin(), parent.end(), '/') >= 3) continue;
    std::string d = parent.empty() ? DIRS[pick(std::size(DIRS))] : parent + "/" + DIRS[pick(std::size(DIRS))];
    if (std::find(dirs.begin(), dirs.end(), d) == dirs.end()) dirs.push_back(d);
  }
  // Seeding the taken set with the folder paths stops a file draw such as "build" from landing on
  // a folder of the same path.
  std::set<std::string> taken(dirs.begin(), dirs.end());
  for (const auto& d : dirs) {
    fs::create_directories(root / d);
    for (int i = 0; i < 6; ++i) {
      std::string f = d.empty() ? FILES[pick(std::size(FILES))] : d + "/" + FILES[pick(std::size(FILES))];
      if (taken.count(f)) continue;
      taken.insert(f);
      write_text(root / f, "x\n");
      tree.files.push_back(f);
    }
    // pick(3) is called before the root test, so every folder uses one draw. The root always gets
    // a .gitignore, and other folders get one about one time in three.
    if (pick(3) == 0 || d.empty()) {
      std::string gi;
      for (int i = 0; i < 5; ++i) gi += std::string(PATTERNS[pick(std::size(PATTERNS))]) + "\n";
      write_text(root / d / ".gitignore", gi);
    }
  }
  return tree;
}

// Collects only files, as root-relative paths with "/" separators. The mutex guards the set
// because walk_parallel may call the callback from several threads. The depth of 64 is far above
// the generated depth, so the depth limit never hides a file from the comparison.
std::set<std::string> walk_files(const fs::path& root, const fs::path& from) {
  std::set<std::string> out;
  std::mutex m;
  qelt::walk::Options opts;
  opts.max_depth = 64;
  qelt::walk::walk_parallel(from, opts, [&](const qelt::walk::Entry& e) {
    if (e.kind == qelt::walk::Kind::file) {
      std::lock_guard lock(m);
      out.insert(e.path.lexically_relative(root).generic_string());
    }
    return qelt::walk::Visit::go_on;
  });
  return out;
}

TEST(WalkAgainstGit, GeneratedTreesAgreeWithCheckIgnore) {
  for (unsigned seed = 1; seed <= 12; ++seed) {
    auto root = make_temp_dir("repo");
    run(root, "git init -q .");
    Tree tree = generate(root, seed);
    // Adds a second source of rules, so the w.excl files test the repository's exclude file.
    write_text(root / ".git" / "info" / "exclude", "*.excl\n");
    // The test needs XDG_CONFIG_HOME set. git reads $XDG_CONFIG_HOME/git/ignore as its default
    // global excludes file, and the *.glob written there makes the v.glob files test that source.
    auto config_home = qelt::os::run_captured({.argv = qelt::os::shell_argv("printf %s \"$XDG_CONFIG_HOME\"")},
                                              std::chrono::seconds(5));
    ASSERT_TRUE(config_home && !config_home->out.empty());
    write_text(fs::path(config_home->out) / "git" / "ignore", "*.glob\n");

    std::string list;
    for (const auto& f : tree.files) list += f + "\n";
    write_text(root / ".git" / "paths", list);
    // git prints each input path that ends up ignored, one per line and spelled exactly as given,
    // so the lines can be matched against tree.files directly.
    std::string ignored_text = run(root, "git check-ignore --stdin < .git/paths");
    std::set<std::string> ignored;
    for (std::size_t at = 0; at < ignored_text.size();) {
      auto nl = ignored_text.find('\n', at);
      ignored.insert(ignored_text.substr(at, nl - at));
      at = nl + 1;
    }
    // Guards against an empty comparison that proves nothing. The root always has five rules, so
    // some file is expected to match.
    EXPECT_FALSE(ignored.empty()) << "seed " << seed;
    std::set<std::string> expected;
    for (const auto& f : tree.files)
      if (!ignored.count(f)) expected.insert(f);
    // expected holds only the generated files, so the walk must also leave out .gitignore files
    // and everything under .git.
    EXPECT_EQ(walk_files(root, root), expected) << "seed " << seed;

    // find_files leaves out the same files, and also everything under a "build" folder.
    std::set<std::string> expected_found;
    // Drops any path with a "build" folder among its parts. For example, "a/build/x1.c" is
    // dropped, but a file named "build" or "a/build" stays.
    for (const auto& f : expected)
      if (!f.starts_with("build/") && f.find("/build/") == std::string::npos) expected_found.insert(f);
    std::atomic<bool> no_stop{false};
    auto found = qelt::code::find_files(root, "*", no_stop);
    ASSERT_TRUE(found) << found.error();
    EXPECT_EQ(std::set<std::string>(found->begin(), found->end()), expected_found) << "seed " << seed;
    // Comparing sets would hide a file that find_files reports twice, so the counts are compared
    // as well.
    EXPECT_EQ(found->size(), expected_found.size()) << "seed " << seed;

    // Walking a folder inside the repository applies the parents' files too.
    for (const char* sub : {"src", "a", "sub"}) {
      if (!fs::is_directory(root / sub)) continue;
      std::set<std::string> below;
      for (const auto& f : expected)
        if (f.starts_with(std::string(sub) + "/")) below.insert(f);
      // Paths stay relative to root, so the expected set is just the part of the full answer under
      // sub. Rules from root's .gitignore, such as "/sub/inner/", must still apply.
      EXPECT_EQ(walk_files(root, root / sub), below) << "seed " << seed << " from " << sub;
    }
  }
}

// Names that are not UTF-8 (Latin-1 here) are ignored by every form of rule exactly as git does.
TEST(WalkAgainstGit, NamesThatAreNotUtf8AgreeWithCheckIgnore) {
  // Raw high bytes mixed with one valid UTF-8 spelling check how each rule form treats bytes that
  // are not characters. The literal "g/a\xe9" "b.md" is split in two so that b is not read as part
  // of the hex escape.
  const std::vector<std::string> files = {"caf\xe9.pyc", "caf\xe9.pyo", "caf\xe9.py",  "build/caf\xe9.txt",
                                          "d/caf\xe9.o", "d/na\xefve.txt", "caf\xc3\xa9.pyc", "e/\xff\xfe.log",
                                          "e/ok.txt", "f\xe9/x.txt", "g/a\xe9" "b.md"};
  const std::vector<std::string> rule_sets = {
      "*.py[co]\nbuild/**\n**/*.o\n",
      "*.pyc\n*.o\n",
      "caf?.py\n*.log\nf\xe9/\n",
      "**/na*ve.txt\n[a-z]\xe9*\ng/a?b.md\n",
      "*\xe9*\n!*.py\n",
      "e/[!a-z]*\nd/**/*.txt\n",
  };
  for (const auto& rules : rule_sets) {
    auto root = make_temp_dir("repo");
    run(root, "git init -q .");
    for (const auto& f : files) write_text(root / f, "x\n");
    write_text(root / ".gitignore", rules);
    std::string list;
    // NUL-separated input and output with -z let names with high bytes pass through git raw
    // instead of quoted.
    for (const auto& f : files) list += f + std::string(1, '\0');
    write_text(root / ".git" / "paths", list);
    std::string ignored_text = run(root, "git check-ignore -z --stdin < .git/paths");
    std::set<std::string> ignored;
    for (std::size_t at = 0; at < ignored_text.size();) {
      auto end = ignored_text.find('\0', at);
      ignored.insert(ignored_text.substr(at, end - at));
      at = end + 1;
    }
    EXPECT_FALSE(ignored.empty()) << rules;
    std::set<std::string> expected;
    for (const auto& f : files)
      if (!ignored.count(f)) expected.insert(f);
    EXPECT_EQ(walk_files(root, root), expected) << rules;
  }
}

// Before git init there is no repository: .gitignore is not applied, .ignore is, the dot file is
// skipped, and the link is listed but not entered.
TEST(Walk, DotIgnoreEverywhereGitignoreOnlyInRepositoriesAndNoLinks) {
  auto root = make_temp_dir();
  write_text(root / ".gitignore", "a.txt\n");
  write_text(root / ".ignore", "b.txt\n");
  for (const char* f : {"a.txt", "b.txt", "c.txt", ".hidden.txt", "deep/1/2/3/d.txt"}) write_text(root / f, "");
  fs::create_directory_symlink(root / "deep", root / "link");
  auto rel = [&](const fs::path& p) { return p.lexically_relative(root).generic_string(); };
  std::set<std::string> seen;
  std::mutex m;
  auto collect = [&](const fs::path& from, const qelt::walk::Options& o) {
    // collect reuses one set and returns a copy of it, so each call must start empty.
    seen.clear();
    qelt::walk::walk_parallel(from, o, [&](const qelt::walk::Entry& e) {
      std::lock_guard lock(m);
      seen.insert(rel(e.path));
      return qelt::walk::Visit::go_on;
    });
    return seen;
  };
  qelt::walk::Options opts;
  EXPECT_EQ(collect(root, opts), (std::set<std::string>{"a.txt", "c.txt", "deep", "deep/1", "deep/1/2", "deep/1/2/3",
                                                        "deep/1/2/3/d.txt", "link"}));
  // Depth counts path parts below the start, so "deep/1" at depth two is kept and "deep/1/2" is
  // not.
  opts.max_depth = 2;
  EXPECT_EQ(collect(root, opts), (std::set<std::string>{"a.txt", "c.txt", "deep", "deep/1", "link"}));
  run(root, "git init -q .");
  opts.max_depth = 12;
  EXPECT_EQ(collect(root, opts).count("a.txt"), 0u);
  // An ".ignore" file decides before ".gitignore"; a deeper file before a shallower one.
  write_text(root / ".ignore", "b.txt\n!a.txt\n");
  write_text(root / "deep" / ".ignore", "!b.txt\n");
  write_text(root / "deep" / "b.txt", "");
  auto seen_now = collect(root, opts);
  EXPECT_EQ(seen_now.count("a.txt"), 1u);
  EXPECT_EQ(seen_now.count("b.txt"), 0u);
  EXPECT_EQ(seen_now.count("deep/b.txt"), 1u);
}

TEST(WalkAgainstGit, NestedRepositoryIsNotGovernedByTheOuterGitignore) {
  auto root = make_temp_dir("outer");
  run(root, "git init -q . && mkdir inner && git -C inner init -q .");
  write_text(root / ".gitignore", "*.log\n");
  write_text(root / "inner" / ".gitignore", "*.tmp\n");
  for (const char* f : {"c.log", "d.txt", "inner/a.log", "inner/b.txt", "inner/e.tmp"}) write_text(root / f, "");
  // git's own answer inside the nested repository.
  EXPECT_EQ(run(root / "inner", "git check-ignore a.log b.txt e.tmp; true"), "e.tmp\n");
  std::set<std::string> expected{"d.txt", "inner/a.log", "inner/b.txt"};
  EXPECT_EQ(walk_files(root, root), expected);
  // Starting the walk inside the nested repository gives the same answer for its files as starting
  // from the outer root.
  EXPECT_EQ(walk_files(root, root / "inner"), (std::set<std::string>{"inner/a.log", "inner/b.txt"}));
}

}  // namespace
