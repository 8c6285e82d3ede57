// search_code against ripgrep and find_files against fd on the same generated tree (and a real
// tree when one is named), with the same limits, in one run. Prints wall and CPU time, median
// and range, and their ratios (ours / theirs; lower is better) after checking that both sides
// found the same number of matches.
#include "tools/code/code.h"
#include "tools/code/prefilter.h"
#include "tools/walk/walk.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int RUNS = 11;

void write(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

struct TreeFacts {
  std::size_t files = 0;
  std::size_t entries = 0;
};

// A source tree of about 20,000 files in nested folders, with ignored and skipped parts that
// both sides must leave out, and a few hundred lines that the pattern finds.
TreeFacts make_tree(const fs::path& root) {
  std::mt19937 rng(7);
  TreeFacts facts;
  fs::create_directories(root / ".git");
  write(root / ".gitignore", "*.log\ngenerated/\n");
  const char* exts[] = {".rs", ".ts", ".py", ".md", ".c", ".toml"};
  std::string filler;
  for (int i = 0; i < 60; ++i)
    filler += fmt::format("    let value_{} = compute(input_{}, {}); // keep going\n", i, i % 7, i * 13);
  int needles = 0;
  for (int a = 0; a < 12; ++a)
    for (int b = 0; b < 10; ++b)
      for (int c = 0; c < 10; ++c) {
        fs::path dir = root / fmt::format("mod{}", a) / fmt::format("part{}", b) / fmt::format("unit{}", c);
        facts.entries += (b == 0 && c == 0 ? 1 : 0) + (c == 0 ? 1 : 0) + 1;
        for (int f = 0; f < 16; ++f) {
          const char* ext = exts[(f + c) % std::size(exts)];
          std::string body = filler;
          if (rng() % 70 == 0) {
            body += fmt::format("fn needle_{}(x: i32) -> i32 {{ x }}\n", needles++);
          }
          write(dir / fmt::format("file{}{}", f, ext), body);
          ++facts.files;
          ++facts.entries;
        }
      }
  // Left out by both sides: ignored, hidden, skipped folders, lock files, minified files.
  for (int i = 0; i < 50; ++i) {
    std::string hit = "fn needle_999(x: i32) -> i32 { x }\n";
    write(root / "generated" / fmt::format("g{}.rs", i), hit);
    write(root / "mod0" / fmt::format("trace{}.log", i), hit);
    write(root / ".hidden" / fmt::format("h{}.rs", i), hit);
    write(root / "node_modules" / "pkg" / fmt::format("n{}.js", i), hit);
    write(root / "target" / fmt::format("t{}.rs", i), hit);
    write(root / "mod1" / fmt::format("lib{}.min.js", i), hit);
  }
  write(root / "yarn.lock", "fn needle_999(x: i32) -> i32 { x }\n");
  return facts;
}

// Runs a peer by a direct spawn, reads its output and waits for it with a blocking wait4, so
// that the figure holds nothing but the peer's own work. `cpu_ms` is the peer's user+system time.
std::string run_text(const std::vector<std::string>& argv, const fs::path& cwd, double* cpu_ms = nullptr) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) std::exit(2);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  int rc = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (rc != 0) {
    fmt::print(stderr, "{} could not start\n", argv[0]);
    std::exit(2);
  }
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  int status = 0;
  struct rusage usage {};
  while (::wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) > 1) {
    fmt::print(stderr, "{} failed\n", argv[0]);
    std::exit(2);
  }
  if (cpu_ms)
    *cpu_ms = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
              (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
  return out;
}

double self_cpu_ms() {
  struct rusage usage {};
  ::getrusage(RUSAGE_SELF, &usage);
  return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

struct Stats {
  std::vector<double> wall, cpu;
  static double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  }
  std::string text() const {
    auto [wl, wh] = std::minmax_element(wall.begin(), wall.end());
    auto [cl, ch] = std::minmax_element(cpu.begin(), cpu.end());
    return fmt::format("wall {:.1f} ms [{:.1f}-{:.1f}], cpu {:.1f} ms [{:.1f}-{:.1f}]", median(wall), *wl, *wh,
                       median(cpu), *cl, *ch);
  }
};

// Times ours (in this process) and the peer's (a child) one after the other, RUNS times each,
// after one warming run of each.
template <typename Ours, typename Peer>
std::pair<Stats, Stats> side_by_side(Ours&& ours, Peer&& peer) {
  ours();
  double ignored;
  peer(&ignored);
  Stats a, b;
  for (int i = 0; i < RUNS; ++i) {
    double c0 = self_cpu_ms();
    auto start = Clock::now();
    ours();
    a.wall.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    a.cpu.push_back(self_cpu_ms() - c0);
    double cpu = 0;
    start = Clock::now();
    peer(&cpu);
    b.wall.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    b.cpu.push_back(cpu);
  }
  return {a, b};
}

void print_row(const char* what, const Stats& ours, const Stats& theirs, const char* peer) {
  fmt::print("{}: qelt {}\n{}  {} {}\n{}  ratio wall {:.2f}, cpu {:.2f}\n", what, ours.text(),
             std::string(std::string_view(what).size(), ' '), peer, theirs.text(),
             std::string(std::string_view(what).size(), ' '), Stats::median(ours.wall) / Stats::median(theirs.wall),
             Stats::median(ours.cpu) / Stats::median(theirs.cpu));
}

std::uint64_t count_lines_total(const std::string& rg_count_output) {
  // "path:count" lines.
  std::uint64_t total = 0;
  std::size_t at = 0;
  while (at < rg_count_output.size()) {
    auto nl = rg_count_output.find('\n', at);
    std::string line = rg_count_output.substr(at, nl - at);
    auto colon = line.rfind(':');
    if (colon != std::string::npos) total += std::stoull(line.substr(colon + 1));
    at = nl == std::string::npos ? rg_count_output.size() : nl + 1;
  }
  return total;
}

std::size_t count_lines(const std::string& s) { return static_cast<std::size_t>(std::count(s.begin(), s.end(), '\n')); }

// The whole answer (every file's records, no cap) with the literal scan and without it, for
// checking that the scan changes nothing.
std::string all_records(const fs::path& root, const std::string& pattern, bool ignore_case, bool scan) {
  std::atomic<bool> stop{false};
  auto made = qelt::code::make_search_state(pattern, ignore_case);
  if (!made) return "bad pattern";
  qelt::code::SearchState& state = **made;
  if (!scan) state.literals.reset();
  state.stop = &stop;
  state.root = fs::absolute(root).lexically_normal();
  state.cap = UINT64_MAX;
  qelt::walk::Options opts;
  opts.max_depth = 12;
  opts.filter = qelt::code::keep_walk_entry;
  qelt::walk::walk_parallel(root, opts, [&](const qelt::walk::Entry& e) { return qelt::code::search_file(state, e); });
  std::sort(state.records.begin(), state.records.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
  std::string all;
  for (const auto& r : state.records) all += fmt::format("{} {}\n{}", r.path, r.matches, r.text);
  return all;
}

struct Row {
  const char* name;
  std::string pattern;
  bool ignore_case;
};

// Compares both sides on one tree; `strict` fails the run when the counts differ.
int compare_on(const fs::path& root, const std::vector<Row>& rows, const std::string& find_glob, bool strict) {
  int status = 0;
  std::atomic<bool> stop{false};
  unsigned threads = qelt::walk::worker_count(0);
  std::string jobs = std::to_string(threads);
  // search_code against rg: the same depth, size limit, threads, hidden and ignore rules, and
  // the same skipped folders and files.
  for (const Row& row : rows) {
    std::uint64_t ours = 0, theirs = 0;
    std::vector<std::string> rg = {"rg", "--count", "--no-messages", "--max-depth", "12", "--max-filesize", "2000000",
                                   "-j", jobs, "--no-config"};
    if (row.ignore_case) rg.push_back("-i");
    for (const char* d : {"dist", ".git", ".npm", "venv", "build", ".venv", "target", ".cargo", ".cache", "AppData",
                          ".rustup", ".vscode", "Cookies", "__pycache__", "node_modules"})
      rg.insert(rg.end(), {"-g", fmt::format("!{}/", d)});
    for (const char* f : {"yarn.lock", "Cargo.lock", "pnpm-lock.yaml", "package-lock.json", "*.min.js", "*.min.css"})
      rg.insert(rg.end(), {"-g", fmt::format("!{}", f)});
    rg.insert(rg.end(), {"-e", row.pattern, "."});
    auto [a, b] = side_by_side(
        [&] {
          auto r = qelt::code::search_code(root, row.pattern, std::nullopt, 0, row.ignore_case, 500, stop);
          ours = r ? r->matches : 0;
        },
        [&](double* cpu) { theirs = count_lines_total(run_text(rg, root, cpu)); });
    print_row(fmt::format("search_code {}", row.name).c_str(), a, b, "rg");
    fmt::print("  matches {} vs {}\n", ours, theirs);
    std::string scanned, plain;
    auto [with, without] = side_by_side([&] { scanned = all_records(root, row.pattern, row.ignore_case, true); },
                                        [&](double* cpu) {
                                          double c0 = self_cpu_ms();
                                          plain = all_records(root, row.pattern, row.ignore_case, false);
                                          *cpu = self_cpu_ms() - c0;
                                        });
    bool same = scanned == plain;
    fmt::print("  literal scan: {}; answers without a cap equal the plain engine's: {} ({} bytes)\n",
               qelt::code::Prefilter::make(row.pattern, row.ignore_case) ? "used" : "none", same ? "yes" : "NO",
               scanned.size());
    print_row("  with the scan", with, without, "without");
    if (!same) status = 1;
    if (strict && (ours != theirs || ours == 0 || ours >= 500)) {
      fmt::print("search_code: match counts differ or hit the cap\n");
      status = 1;
    }
  }

  // find_files against fd on one thread: ignore files honoured, hidden entries and links
  // skipped, the same skipped folders, folders at most 8 levels below the root (files at most 9).
  std::size_t found = 0, fd_found = 0;
  std::vector<std::string> fd = {"fdfind", "--glob", find_glob, "--type", "f", "--max-depth", "9", "-j", "1"};
  for (const char* d : {"dist", "venv", "build", "target", "AppData", "Cookies", "__pycache__", "node_modules",
                        "Local Settings", "Application Data"})
    fd.insert(fd.end(), {"--exclude", d});
  auto [a, b] = side_by_side(
      [&] {
        auto r = qelt::code::find_files(root, find_glob, stop);
        found = r ? r->size() : 0;
      },
      [&](double* cpu) { fd_found = count_lines(run_text(fd, root, cpu)); });
  print_row("find_files", a, b, "fdfind -j 1");
  fmt::print("  files {} vs {}\n", found, fd_found);
  if (strict && (found != fd_found || found == 0 || found >= 300)) {
    fmt::print("find_files: counts differ or hit the cap\n");
    status = 1;
  }
  return status;
}

}  // namespace

// Usage: qelt_bench_search_vs_tools [REAL_TREE]; a real tree (such as /usr/include) is compared
// after the generated one, its counts printed but not required to agree.
int main(int argc, char** argv) {
  // A private folder, created exclusively under a random name.
  fs::path base;
  std::random_device random;
  for (int i = 0; i < 100 && base.empty(); ++i) {
    fs::path candidate = fs::temp_directory_path() / fmt::format("qelt-bench-{:08x}", random());
    if (fs::create_directory(candidate)) base = candidate;
  }
  if (base.empty()) return 2;
  // Neither side may read the person's git or tool configuration.
  setenv("HOME", base.c_str(), 1);
  setenv("XDG_CONFIG_HOME", (base / "config").c_str(), 1);
  unsetenv("RIPGREP_CONFIG_PATH");
  fs::path root = base / "tree";
  TreeFacts facts = make_tree(root);
  fmt::print("tree: {} files, {} entries searched by both sides; {} runs each, alternating\n", facts.files,
             facts.entries, RUNS);
  int status = compare_on(root,
                          {{"literal", "needle_", false},
                           {"case-insensitive", "NEEDLE_", true},
                           {"regex", R"(fn needle_[0-9]+\()", false}},
                          "*15.toml", true);
  if (argc > 1) {
    fmt::print("real tree: {}\n", argv[1]);
    compare_on(argv[1],
               {{"literal", "pthread_mutex_timedlock", false},
                {"case-insensitive", "PTHREAD_MUTEX_TIMEDLOCK", true},
                {"regex", R"(struct [a-z]+_ops \{)", false}},
               "*tls*.h", false);
  }
  std::error_code ec;
  fs::remove_all(base, ec);
  return status;
}
