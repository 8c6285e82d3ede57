// search_code against ripgrep and find_files against fd on the same generated tree, with the
// same limits, in one run. Prints each wall-time ratio (ours / theirs; lower is better) after
// checking that both sides found the same number of matches.
#include "os/process.h"
#include "tools/code/code.h"
#include "tools/walk/walk.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int RUNS = 9;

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

std::string run_text(const std::vector<std::string>& argv, const fs::path& cwd) {
  auto r = qelt::os::run_captured({.argv = argv, .cwd = cwd}, std::chrono::seconds(120));
  if (!r || r->exit_code.value_or(-1) > 1) {
    fmt::print(stderr, "{} failed: {}\n", argv[0], r ? r->err : r.error());
    std::exit(2);
  }
  return r->out;
}

template <typename F>
double median_ms(F&& f) {
  std::vector<double> times;
  f();  // warm the caches
  for (int i = 0; i < RUNS; ++i) {
    auto start = Clock::now();
    f();
    times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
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

}  // namespace

int main() {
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
  fmt::print("tree: {} files, {} entries searched by both sides\n", facts.files, facts.entries);
  unsigned threads = qelt::walk::worker_count(0);
  std::string jobs = std::to_string(threads);
  int status = 0;

  // search_code against rg: the same depth, size limit, threads, hidden and ignore rules, and
  // the same skipped folders and files.
  const std::string pattern = R"(fn needle_[0-9]+\()";
  std::atomic<bool> stop{false};
  std::uint64_t ours = 0;
  double ours_ms = median_ms([&] {
    auto r = qelt::code::search_code(root, pattern, std::nullopt, 0, false, 500, stop);
    ours = r ? r->matches : 0;
  });
  std::vector<std::string> rg = {"rg", "--count", "--no-messages", "--max-depth", "12", "--max-filesize", "2000000",
                                 "-j", jobs, "--no-config"};
  for (const char* d : {"dist", ".git", ".npm", "venv", "build", ".venv", "target", ".cargo", ".cache", "AppData",
                        ".rustup", ".vscode", "Cookies", "__pycache__", "node_modules"})
    rg.insert(rg.end(), {"-g", fmt::format("!{}/", d)});
  for (const char* f : {"yarn.lock", "Cargo.lock", "pnpm-lock.yaml", "package-lock.json", "*.min.js", "*.min.css"})
    rg.insert(rg.end(), {"-g", fmt::format("!{}", f)});
  rg.insert(rg.end(), {"-e", pattern, "."});
  std::uint64_t theirs = 0;
  double rg_ms = median_ms([&] { theirs = count_lines_total(run_text(rg, root)); });
  fmt::print("search_code: qelt {:.1f} ms, rg {:.1f} ms, ratio {:.2f} (matches {} vs {})\n", ours_ms, rg_ms,
             ours_ms / rg_ms, ours, theirs);
  if (ours != theirs || ours == 0 || ours >= 500) {
    fmt::print("search_code: match counts differ or hit the cap\n");
    status = 1;
  }

  // find_files against fd: no ignore files, hidden entries and links skipped, the same skipped
  // folders, folders at most 8 levels below the root (files at most 9).
  std::size_t found = 0;
  double find_ms = median_ms([&] {
    auto r = qelt::code::find_files(root, "*15.toml", stop);
    found = r ? r->size() : 0;
  });
  std::vector<std::string> fd = {"fdfind", "--glob", "*15.toml", "--no-ignore", "--type", "f", "--max-depth", "9",
                                 "-j", jobs};
  for (const char* d : {"dist", "venv", "build", "target", "AppData", "Cookies", "__pycache__", "node_modules",
                        "Local Settings", "Application Data"})
    fd.insert(fd.end(), {"--exclude", d});
  std::size_t fd_found = 0;
  double fd_ms = median_ms([&] { fd_found = count_lines(run_text(fd, root)); });
  fmt::print("find_files:  qelt {:.1f} ms, fd {:.1f} ms, ratio {:.2f} (files {} vs {})\n", find_ms, fd_ms,
             find_ms / fd_ms, found, fd_found);
  if (found != fd_found || found == 0 || found >= 300) {
    fmt::print("find_files: counts differ or hit the cap\n");
    status = 1;
  }
  std::error_code ec;
  fs::remove_all(base, ec);
  return status;
}
