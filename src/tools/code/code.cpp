/*
 * Searches a folder tree for lines matching a regex, and finds files by glob. search_code builds
 * one SearchState: a per-line RE2, an optional multi-line "(?m)" form, and a literal prefilter. It
 * then walks the tree in parallel and calls search_file on each entry. The worker threads share
 * the state's atomic match and file counters and append one FileRecord per file under
 * records_mutex; after the walk the records are sorted by path and joined. find_files is a
 * separate breadth-first walk using opendir/readdir, with ignore rules passed from each folder to
 * its subfolders; its results are ranked by depth, then newest write time.
 */
#include "tools/code/code.h"

#include "base/text.h"
#include "os/files.h"
#include "os/platform_text.h"
#include "tools/code/prefilter.h"
#include "tools/walk/walk_ignore.h"

#include <fmt/format.h>
#include <re2/re2.h>

#include <algorithm>
#include <limits>
#include <cstring>
#include <deque>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

namespace qelt::code {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t MAX_FILES = 25000;      // more than this many searched files ends the walk
// Files over 2,000,000 bytes are skipped without being searched, since read_file_limited reports
// them as too_big.
constexpr std::size_t MAX_FILE_BYTES = 2000000;
// Only the first 4000 bytes are checked for a NUL byte to judge a file binary.
constexpr std::size_t BINARY_PROBE = 4000;
// Each printed line is cut to 300 characters.
constexpr std::size_t LINE_CHARS = 300;
constexpr unsigned SEARCH_DEPTH = 12;

// These bound find_files: entries read before the next folder is opened, the folder depth, the
// found count that ends the walk from depth 2 on, and the results returned.
constexpr std::size_t FIND_MAX_ENTRIES = 30000;
constexpr unsigned FIND_MAX_DEPTH = 8;
constexpr std::size_t FIND_ENOUGH = 599;
constexpr std::size_t FIND_RESULTS = 300;

// The '\r' is removed only when a '\n' followed the line, so a CRLF ending matches like an LF one,
// while a lone '\r' at the very end of the text is kept.
std::string_view strip_cr(std::string_view line, bool had_newline) {
  if (had_newline && !line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

// Goes forward through a text's lines, testing the ones it is moved to.
struct LineCursor {
  std::string_view text;
  std::size_t line_no = 0, line_start = 0;  // the first line not yet passed

  // Moves to the line holding offset `at`, which is not before that line's start.
  void move_to(std::size_t at) {
    // Counts the newlines between the cursor and `at`, then moves line_start past the last of
    // them; for "ab\ncd\nef" with at = 7, two newlines are counted and line_start becomes 6.
    std::string_view before = text.substr(line_start, at - line_start);
    line_no += count_newlines(before);
    if (auto back = before.rfind('\n'); back != std::string_view::npos) line_start += back + 1;
  }
  // Tests the current line (without its line break), noting its number when it matches, and
  // passes it; false when it was the last.
  bool test_and_pass(const RE2& pattern, std::vector<std::size_t>& hits) {
    // The line runs up to the next '\n', or to the end of the text when there is none.
    std::size_t nl = text.find('\n', line_start);
    bool had_newline = nl != std::string_view::npos;
    std::size_t end = had_newline ? nl : text.size();
    if (RE2::PartialMatch(strip_cr(text.substr(line_start, end - line_start), had_newline), pattern))
      hits.push_back(line_no);
    // Returning false on the last line lets callers stop without reading past the end.
    if (!had_newline) return false;
    line_start = nl + 1;
    ++line_no;
    return true;
  }
};

// The 0-based numbers of the lines that the pattern matches, each line tested on its own.
std::vector<std::size_t> find_hits(const SearchState& state, std::string_view text, bool use_whole) {
  std::vector<std::size_t> hits;
  // Without a multi-line form, every line from split_lines is tested in turn.
  if (!use_whole) {
    auto lines = text::split_lines(text);
    for (std::size_t i = 0; i < lines.size(); ++i)
      if (RE2::PartialMatch(lines[i], *state.pattern)) hits.push_back(i);
    return hits;
  }
  // Every line match is also a match of the multi-line form at the same place, so the
  // leftmost match of the multi-line form never lies after the next matching line.
  LineCursor lines{text};
  while (lines.line_start < text.size()) {
    re2::StringPiece m;
    // The leftmost multi-line match from the cursor gives the next line that could match; when
    // there is none, no later line can match.
    if (!state.whole->Match(text, lines.line_start, text.size(), RE2::UNANCHORED, &m, 1)) break;
    lines.move_to(static_cast<std::size_t>(m.data() - text.data()));
    // A match that starts at the very end of the text ends the search; otherwise the line is
    // retested with the per-line pattern, because a multi-line match may span lines. A line that
    // fails the retest gets no hit, and the cursor still moves past it.
    if (lines.line_start >= text.size() || !lines.test_and_pass(*state.pattern, hits)) break;
  }
  return hits;
}

// find_hits for a text whose matching lines each hold one of the offsets `at` (ascending):
// only those lines are tested.
std::vector<std::size_t> find_hits_at(const SearchState& state, std::string_view text,
                                      const std::vector<std::size_t>& at) {
  std::vector<std::size_t> hits;
  LineCursor lines{text};
  for (std::size_t p : at) {
    // Several offsets on one line lead to a single test of that line.
    if (p < lines.line_start) continue;  // on a line already tested
    lines.move_to(p);
    if (!lines.test_and_pass(*state.pattern, hits)) break;
  }
  return hits;
}

// Relative paths use '/', and each '/' is swapped for the platform's folder mark when that mark
// differs.
std::string shown_path(std::string_view rel) {
  std::string out(rel);
  const auto mark = os::platform_texts().folder_mark;
  if (mark != "/") {
    std::string replaced;
    for (char c : out) {
      if (c == '/')
        replaced += mark;
      else
        replaced += c;
    }
    out = std::move(replaced);
  }
  return out;
}

}  // namespace

// Names are compared exactly and case-sensitively; only a directory's last component is checked.
bool is_skipped_dir(std::string_view name) {
  static constexpr std::string_view NAMES[] = {
      "dist",         ".git",    ".npm",    "venv",        "build",        ".venv",
      "target",       ".cargo",  ".cache",  "AppData",     ".rustup",      ".vscode",
      "Cookies",      "__pycache__", "node_modules", "Local Settings", "Application Data"};
  return std::find(std::begin(NAMES), std::end(NAMES), name) != std::end(NAMES);
}

bool is_skipped_file(const fs::path& path) {
  std::string name = path.filename().string();
  // A file name that is not valid UTF-8 is never skipped.
  if (!text::is_valid_utf8(name)) return false;
  if (name == "yarn.lock" || name == "Cargo.lock" || name == "pnpm-lock.yaml" || name == "package-lock.json")
    return true;
  return name.ends_with(".min.js") || name.ends_with(".min.css");
}

bool keep_walk_entry(const walk::Entry& entry) {
  // Only directories are pruned during the walk; skipped files are dropped later, in search_file.
  return !(entry.kind == walk::Kind::dir && text::is_valid_utf8(entry.name) && is_skipped_dir(entry.name));
}

std::expected<std::unique_ptr<SearchState>, std::string> make_search_state(std::string_view pattern,
                                                                           bool ignore_case) {
  RE2::Options opts;
  // Compile errors come back through re->error() and are not logged.
  opts.set_log_errors(false);
  opts.set_case_sensitive(!ignore_case);
  auto re = std::make_shared<RE2>(pattern, opts);
  if (!re->ok()) return std::unexpected(re->error());
  auto state = std::make_unique<SearchState>();
  state->pattern = std::move(re);
  // The multi-line form agrees with line-by-line matching except for text anchors and flags
  // set inside the pattern; those patterns are matched line by line only.
  bool plain = pattern.find("\\A") == std::string_view::npos && pattern.find("\\z") == std::string_view::npos &&
               pattern.find("(?") == std::string_view::npos;
  if (plain) {
    // The "(?m)" prefix makes ^ and $ match at line breaks; if this form fails to compile, whole
    // stays null and matching is done line by line.
    auto whole = std::make_shared<RE2>("(?m)" + std::string(pattern), opts);
    if (whole->ok()) state->whole = std::move(whole);
  }
  state->literals = Prefilter::make(pattern, ignore_case);
  return state;
}

walk::Visit search_file(SearchState& state, const walk::Entry& entry) {
  // Other threads may already have reached the match cap or the file limit, so this is checked
  // before any work on the entry.
  if (state.stop->load() || state.matches.load() >= state.cap || state.files.load() > MAX_FILES)
    return walk::Visit::quit;
  if (entry.error) return walk::Visit::go_on;
  if (entry.kind != walk::Kind::file) return walk::Visit::go_on;
  if (is_skipped_file(entry.path)) return walk::Visit::go_on;
  // fetch_add returns the count before this file, so a file is read only while that count is at
  // most 25000; this allows at most 25001 files to be read.
  if (state.files.fetch_add(1) > MAX_FILES) return walk::Visit::quit;

  auto read = os::read_file_limited(entry.path, MAX_FILE_BYTES);
  // A file that cannot be read, or is too big, is passed over silently.
  if (!read || read->too_big) return walk::Visit::go_on;
  std::string& bytes = read->bytes;
  if (std::memchr(bytes.data(), 0, std::min(bytes.size(), BINARY_PROBE))) return walk::Visit::go_on;
  const bool ascii = is_ascii(bytes);
  // Text that is not valid UTF-8 is replaced by a lossy decoding before matching; the ascii flag
  // is computed first and keeps the prefilter to ASCII text.
  if (!ascii && !text::is_valid_utf8(bytes)) bytes = text::decode_lossy(bytes);
  std::string_view text = bytes;

  std::vector<std::size_t> hits;
  bool scanned = false;
  if (ascii && state.literals) {
    std::vector<std::size_t> at;
    // none means no line can match, so the file is done; lines gives offsets whose lines alone are
    // tested; too_many falls back to a full scan.
    switch (state.literals->scan(text, at)) {
      case Prefilter::Scan::none: return walk::Visit::go_on;
      case Prefilter::Scan::lines:
        hits = find_hits_at(state, text, at);
        scanned = true;
        break;
      case Prefilter::Scan::too_many: break;
    }
  }
  if (!scanned) {
    bool use_whole = state.whole != nullptr;
    if (use_whole && text.find('\r') != std::string_view::npos) use_whole = false;  // "$" before "\r\n"
    hits = find_hits(state, text, use_whole);
  }
  if (hits.empty()) return walk::Visit::go_on;

  auto lines = text::split_lines(text);
  std::string path = shown_path(entry.rel);
  std::string out;
  std::uint64_t taken = 0;
  bool have_group = false;
  std::size_t prev_end = 0;
  const std::size_t c = state.context;
  for (std::size_t hit : hits) {
    // Each hit takes one slot of the shared cap. If even the first hit of this file is over the
    // cap, nothing from the file is recorded and the walk quits; otherwise the groups built so far
    // are kept.
    if (state.matches.fetch_add(1) >= state.cap) {
      if (taken == 0) return walk::Visit::quit;
      break;
    }
    ++taken;
    std::size_t first = hit > c ? hit - c : 0;
    std::size_t last = std::min(hit + c, lines.size() - 1);
    if (have_group && first > prev_end + 1) out += "--\n";
    if (have_group) first = std::max(first, prev_end + 1);
    for (std::size_t l = first; l <= last; ++l) {
      // ':' marks the matched line and '-' marks a context line, both around a 1-based line
      // number.
      char mark = l == hit ? ':' : '-';
      fmt::format_to(std::back_inserter(out), "{}{}{}{} {}\n", path, mark, l + 1, mark,
                     text::take_chars(lines[l], LINE_CHARS));
    }
    prev_end = have_group ? std::max(prev_end, last) : last;
    have_group = true;
  }
  {
    // The records vector is shared by the walker threads.
    std::lock_guard lock(state.records_mutex);
    state.records.push_back({std::move(path), taken, std::move(out)});
  }
  return state.matches.load() >= state.cap ? walk::Visit::quit : walk::Visit::go_on;
}

std::expected<SearchResult, std::string> search_code(const fs::path& root, std::string_view pattern,
                                                     const std::optional<std::string>& globs, unsigned context,
                                                     bool ignore_case, std::uint64_t max_matches,
                                                     const std::atomic<bool>& stop) {
  auto made = make_search_state(pattern, ignore_case);
  if (!made) return std::unexpected(fmt::format("That isn't a valid regex: {}", made.error()));
  SearchState& state = **made;

  walk::Overrides overrides;
  // Globs are split on commas, and each piece is trimmed; empty pieces are skipped, and an error
  // quotes the piece untrimmed.
  if (globs && !text::trim(*globs).empty()) {
    std::string_view rest = *globs;
    for (;;) {
      auto comma = rest.find(',');
      std::string_view piece = rest.substr(0, comma);
      std::string_view trimmed = text::trim(piece);
      if (!trimmed.empty())
        if (auto added = overrides.add(trimmed); !added)
          return std::unexpected(fmt::format("Bad glob {}: {}", piece, added.error()));
      if (comma == std::string_view::npos) break;
      rest = rest.substr(comma + 1);
    }
  }

  std::error_code ec;
  state.stop = &stop;
  state.root = fs::absolute(root, ec).lexically_normal();
  // Context is capped at 10, and the match cap is held between 1 and 500, so a max of 0 becomes 1.
  state.context = std::min(context, 10u);
  state.cap = std::clamp<std::uint64_t>(max_matches, 1, 500);

  walk::Options opts;
  opts.max_depth = SEARCH_DEPTH;
  opts.overrides = &overrides;
  opts.filter = keep_walk_entry;
  walk::walk_parallel(root, opts, [&](const walk::Entry& e) { return search_file(state, e); });

  // A stop is reported as an error even when some matches were already found.
  if (stop.load()) return std::unexpected(std::string("Stopped."));
  auto& records = state.records;
  if (records.empty()) return SearchResult{fmt::format("No matches for /{}/.", pattern), 0};
  // Threads add records in no fixed order, so sorting by path makes the output repeatable.
  std::stable_sort(records.begin(), records.end(),
                   [](const FileRecord& a, const FileRecord& b) { return a.path < b.path; });
  std::string listing;
  std::uint64_t total = 0;
  for (const auto& r : records) {
    listing += r.text;
    total += r.matches;
  }
  // The note is added once the number of matches taken has reached the cap.
  if (total >= state.cap)
    listing += fmt::format("… stopped at {} matches. Narrow the pattern or add a glob.\n", state.cap);
  // The match total is returned separately from the text, for the tool's summary.
  return SearchResult{fmt::format("{}\n{} matches in {} files.", listing, total, records.size()), total};
}

std::expected<std::vector<std::string>, std::string> find_files(const fs::path& root, std::string_view pattern,
                                                                const std::atomic<bool>& stop) {
  auto glob = walk::Glob::compile(pattern, {.literal_separator = false, .braces = true});
  if (!glob) return std::unexpected(fmt::format("Bad glob: {}", glob.error()));
  // A pattern without '/' is also tested against the bare entry name.
  const bool has_slash = pattern.find('/') != std::string_view::npos;

  struct Folder {
    std::string path;  // absolute
    std::string rel;
    unsigned depth;
    std::shared_ptr<const walk::IgnoreDir> parent_rules;
  };
  struct Found {
    unsigned depth;
    std::int64_t written_ns;
    std::string rel;
  };
  std::error_code aec;
  fs::path abs = fs::absolute(root, aec).lexically_normal();
  // A trailing separator is removed, so "/a/b/" becomes "/a/b" before the root entry is built.
  if (abs.has_parent_path() && abs.filename().empty()) abs = abs.parent_path();
  std::deque<Folder> queue{{abs.string(), "", 0, walk::open_parents(abs, true, true)}};
  std::vector<Found> found;
  std::size_t entries_read = 0;
  while (!queue.empty()) {
    // The entry count is checked only between folders, so a single large folder can go past the
    // limit.
    if (entries_read > FIND_MAX_ENTRIES) break;
    Folder folder = std::move(queue.front());
    queue.pop_front();
    if (stop.load()) return std::unexpected(std::string("Stopped."));
    // Breadth-first order keeps depths in order, so the first folder deeper than 8 means every
    // folder left is deeper too.
    if (folder.depth > FIND_MAX_DEPTH) break;
    DIR* dir = ::opendir(folder.path.c_str());
    // A folder that cannot be opened is skipped.
    if (!dir) continue;
    auto rules = walk::IgnoreDir::open(folder.parent_rules, folder.path, true, true);
    const int dfd = ::dirfd(dir);
    std::vector<Folder> held;
    std::string full;
    while (const dirent* de = ::readdir(dir)) {
      std::string_view name = de->d_name;
      if (name == "." || name == "..") continue;
      ++entries_read;
      // Hidden entries are counted toward the limit but never listed or entered.
      if (name.starts_with('.')) continue;
      // The listing names the entry's type; a file system that does not is asked once.
      unsigned char type = de->d_type;
      if (type == DT_UNKNOWN) {
        struct stat st;
        if (::fstatat(dfd, de->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISLNK(st.st_mode) ? DT_LNK : DT_REG;
      }
      // Links are neither listed nor followed.
      if (type == DT_LNK) continue;
      const bool is_dir = type == DT_DIR;
      full.assign(folder.path);
      // This check keeps a root of "/" from producing a double slash.
      if (full.back() != '/') full += '/';
      full += name;
      if (rules->matched(full, is_dir) == walk::Match::ignore) continue;
      std::string rel = folder.rel.empty() ? std::string(name) : folder.rel + "/" + std::string(name);
      if (is_dir) {
        // Subfolders are held back and then sorted by path, so the order of the walk does not
        // depend on readdir.
        if (!is_skipped_dir(name)) held.push_back({full, std::move(rel), folder.depth + 1, rules});
        continue;
      }
      if (glob->matches(rel) || (!has_slash && glob->matches(name))) {
        // Only the last-write time of a match is read.
        std::int64_t written = std::numeric_limits<std::int64_t>::min();
        struct statx sx;
        if (::statx(dfd, de->d_name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_MTIME, &sx) == 0 &&
            (sx.stx_mask & STATX_MTIME))
          written = sx.stx_mtime.tv_sec * 1000000000LL + sx.stx_mtime.tv_nsec;
        found.push_back({folder.depth, written, std::move(rel)});
      }
    }
    ::closedir(dir);
    std::sort(held.begin(), held.end(), [](const Folder& a, const Folder& b) { return a.path < b.path; });
    for (auto& h : held) queue.push_back(std::move(h));
    // The walk ends after a folder at depth 2 or deeper once more than 599 files are found, so
    // folders at depths 0 and 1 are always read in full.
    if (folder.depth >= 2 && found.size() > FIND_ENOUGH) break;
  }
  // Shallower files come first and, within a depth, the newest first; the stable sort keeps
  // discovery order when times are equal.
  std::stable_sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
    if (a.depth != b.depth) return a.depth < b.depth;
    return a.written_ns > b.written_ns;
  });
  std::vector<std::string> out;
  // At most 300 relative paths are returned.
  for (std::size_t i = 0; i < found.size() && i < FIND_RESULTS; ++i) out.push_back(std::move(found[i].rel));
  return out;
}

}  // namespace qelt::code
