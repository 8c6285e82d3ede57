/*
 * Tests the code search (search_code), the file finder (find_files) and the literal prefilter.
 * search_code walks a root and matches a regex against each line on its own. It writes a match as
 * "path:line: text" and a context line as "path-line- text", puts "--" between groups that do not
 * touch, and ends with a total. The tests check the cap, the rules for skipping files and folders,
 * globs and ignore files, and the stop flag. find_files is checked for its ordering and its cap.
 * The prefilter is checked by running search_file over two SearchStates that differ only in their
 * literals.
 */
#include "tools/code/code.h"
#include "tools/code/prefilter.h"

#include "support/sandbox.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

namespace fs = std::filesystem;
using qelt::test::make_temp_dir;
using qelt::test::write_text;

// A shared stop flag that is never set.
std::atomic<bool> NO_STOP{false};

std::string numbered(int n, std::initializer_list<int> hits) {
  std::string s;
  for (int i = 1; i <= n; ++i) {
    bool hit = std::find(hits.begin(), hits.end(), i) != hits.end();
    s += hit ? "needle " + std::to_string(i) + "\n" : "line " + std::to_string(i) + "\n";
  }
  return s;
}

// Defaults: no context, no globs, a cap of 80, case-sensitive. Note that search_code takes globs
// before context. A failure is turned into "ERROR " plus its message so each expectation compares
// one string.
std::string search(const fs::path& root, std::string_view pattern, unsigned context = 0,
                   std::optional<std::string> globs = std::nullopt, std::uint64_t max = 80, bool ic = false) {
  auto r = qelt::code::search_code(root, pattern, globs, context, ic, max, NO_STOP);
  if (!r) return "ERROR " + r.error();
  return r->text;
}

TEST(SearchCode, WritesGroupsWithContext) {
  auto root = make_temp_dir();
  write_text(root / "a.txt", numbered(30, {10, 11}));
  EXPECT_EQ(search(root, "needle", 2),
            "a.txt-8- line 8\n"
            "a.txt-9- line 9\n"
            "a.txt:10: needle 10\n"
            "a.txt-11- needle 11\n"
            "a.txt-12- line 12\n"
            "a.txt-13- line 13\n"
            "\n2 matches in 1 files.");
  write_text(root / "a.txt", numbered(30, {1, 20}));
  EXPECT_EQ(search(root, "needle", 1),
            "a.txt:1: needle 1\n"
            "a.txt-2- line 2\n"
            "--\n"
            "a.txt-19- line 19\n"
            "a.txt:20: needle 20\n"
            "a.txt-21- line 21\n"
            "\n2 matches in 1 files.");
  // Without context, two matching lines that are not neighbours are still split by "--".
  write_text(root / "a.txt", "x1\nno\nx3\nx4\n");
  EXPECT_EQ(search(root, "x"), "a.txt:1: x1\n--\na.txt:3: x3\na.txt:4: x4\n\n3 matches in 1 files.");
}

TEST(SearchCode, SortsByBytesAndShowsRelativePaths) {
  auto root = make_temp_dir();
  write_text(root / "src" / "a.txt", "hit\n");
  write_text(root / "src" / "B.txt", "hit\r\nhit\n");
  // Paths sort by bytes, so "B.txt" (0x42) comes before "a.txt" (0x61). "hit$" still matches the
  // CRLF line, so the "\r" does not block the anchor and is not shown.
  EXPECT_EQ(search(root, "hit$"), "src/B.txt:1: hit\nsrc/B.txt:2: hit\nsrc/a.txt:1: hit\n\n3 matches in 2 files.");
  // A single file as the root: the path part is empty.
  EXPECT_EQ(search(root / "src" / "a.txt", "hit"), ":1: hit\n\n1 matches in 1 files.");
}

TEST(SearchCode, AnswersForNoMatchBadRegexAndCap) {
  auto root = make_temp_dir();
  write_text(root / "a.txt", "one\ntwo\nthree\n");
  EXPECT_EQ(search(root, "zzz"), "No matches for /zzz/.");
  EXPECT_TRUE(search(root, "(unclosed").starts_with("ERROR That isn't a valid regex: "));
  // With a cap of 1, a "stopped at" note follows the last record and comes before the total.
  EXPECT_EQ(search(root, "o", 0, std::nullopt, 1),
            "a.txt:1: one\n… stopped at 1 matches. Narrow the pattern or add a glob.\n\n1 matches in 1 files.");
  // Exactly as many matches as the cap still says where it stopped.
  EXPECT_EQ(search(root, "^t", 0, std::nullopt, 2),
            "a.txt:2: two\na.txt:3: three\n… stopped at 2 matches. Narrow the pattern or add a glob.\n\n"
            "2 matches in 1 files.");
  // The last argument makes the match ignore case, so "ONE" finds "one".
  EXPECT_EQ(search(root, "ONE", 0, std::nullopt, 80, true), "a.txt:1: one\n\n1 matches in 1 files.");
}

// 200 files with two matches each is 400 matches in all. The reported count must still be exactly
// the cap, 7 and then 1, however the files are shared out.
TEST(SearchCode, CapIsExactAcrossThreads) {
  auto root = make_temp_dir();
  for (int i = 0; i < 200; ++i) write_text(root / ("f" + std::to_string(i) + ".txt"), "match\nmatch\n");
  auto r = qelt::code::search_code(root, "match", std::nullopt, 0, false, 7, NO_STOP);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->matches, 7u);
  auto one = qelt::code::search_code(root, "match", std::nullopt, 0, false, 1, NO_STOP);
  ASSERT_TRUE(one);
  EXPECT_EQ(one->matches, 1u);
}

TEST(SearchCode, LinesAnchorsAndCrossLineMatches) {
  auto root = make_temp_dir();
  write_text(root / "a.txt", "foo bar\nbar foo\n");
  EXPECT_EQ(search(root, "^bar"), "a.txt:2: bar foo\n\n1 matches in 1 files.");
  EXPECT_EQ(search(root, "bar\\nbar"), "No matches for /bar\\nbar/.");
  EXPECT_EQ(search(root, "bar\\sbar"), "No matches for /bar\\sbar/.");
  EXPECT_EQ(search(root, "\\Abar"), "a.txt:2: bar foo\n\n1 matches in 1 files.");
}

TEST(SearchCode, SkipsBigBinaryLockedAndMinifiedFiles) {
  auto root = make_temp_dir();
  // This file is "hit\n" plus 1,999,996 x's, exactly 2,000,000 bytes, and is still searched.
  // over.txt is one byte longer and is skipped.
  write_text(root / "exact.txt", "hit\n" + std::string(2000000 - 4, 'x'));
  write_text(root / "over.txt", "hit\n" + std::string(2000000 - 3, 'x'));
  // The NUL sits at index 3999 (4 + 3995), so the file counts as binary and is skipped.
  // bin4000.txt has its NUL at index 4000 and is searched, so only the first 4000 bytes are
  // checked.
  std::string nul3999 = "hit\n" + std::string(3995, 'x');
  nul3999 += '\0';
  write_text(root / "bin3999.txt", nul3999);
  std::string nul4000 = "hit\n" + std::string(3996, 'x');
  nul4000 += '\0';
  write_text(root / "bin4000.txt", nul4000);
  write_text(root / "package-lock.json", "hit\n");
  write_text(root / "app.min.js", "hit\n");
  write_text(root / "node_modules" / "x.js", "hit\n");
  write_text(root / "__pycache__" / "x.py", "hit\n");
  write_text(root / ".hidden" / "x.txt", "hit\n");
  write_text(root / "bad-utf8.txt", "hi\xff\nhit \xfe\n");
  EXPECT_EQ(search(root, "^hit"),
            "bad-utf8.txt:2: hit \xEF\xBF\xBD\n"
            "bin4000.txt:1: hit\n"
            "exact.txt:1: hit\n"
            "\n3 matches in 3 files.");
  // Globs do not bring skipped files or folders back.
  EXPECT_EQ(search(root, "^hit", 0, "*.js,package-lock.json"), "No matches for /^hit/.");
}

TEST(SearchCode, GlobsAdmitAndExclude) {
  auto root = make_temp_dir();
  for (const char* name : {"a.ts", "b.tsx", "c.js", "d.min.css.txt", "e.min.map"}) write_text(root / name, "hit\n");
  write_text(root / "deep" / "f.ts", "hit\n");
  // Globs are split at commas with spaces trimmed. A glob without a slash matches a file name at
  // any depth, which is how deep/f.ts is found.
  EXPECT_EQ(search(root, "hit", 0, " *.ts , *.tsx "),
            "a.ts:1: hit\nb.tsx:1: hit\ndeep/f.ts:1: hit\n\n3 matches in 3 files.");
  // "!*.min.*" drops both d.min.css.txt and e.min.map and admits everything else.
  EXPECT_EQ(search(root, "hit", 0, "!*.min.*"),
            "a.ts:1: hit\nb.tsx:1: hit\nc.js:1: hit\ndeep/f.ts:1: hit\n\n4 matches in 4 files.");
  EXPECT_EQ(search(root, "hit", 0, "*.ts, [bad "), "ERROR Bad glob  [bad : unclosed character class; missing ']'");
  // A glob with a slash matches against the path relative to the root.
  EXPECT_EQ(search(root, "hit", 0, "deep/*.ts"), "deep/f.ts:1: hit\n\n1 matches in 1 files.");
  // An excluding glob that names a folder keeps the walk out of it, as in an ignore file.
  EXPECT_EQ(search(root, "hit", 0, "*.ts,!deep"), "a.ts:1: hit\n\n1 matches in 1 files.");
  EXPECT_EQ(search(root, "hit", 0, "*.ts,!deep/"), "a.ts:1: hit\n\n1 matches in 1 files.");
  write_text(root / "deep" / "c.ts", "hit\n");  // a file of that name is not a folder
  // A trailing slash limits the exclusion to folders, so the file deep/c.ts is still searched.
  EXPECT_EQ(search(root, "hit", 0, "*.ts,!c.ts/"),
            "a.ts:1: hit\ndeep/c.ts:1: hit\ndeep/f.ts:1: hit\n\n3 matches in 3 files.");
}

// The temporary root is not a repository, so .ignore applies and .gitignore does not.
TEST(SearchCode, HonoursIgnoreFiles) {
  auto root = make_temp_dir();
  write_text(root / ".ignore", "skip.txt\n");
  write_text(root / ".gitignore", "notgit.txt\n");  // not a repository: no effect
  write_text(root / "skip.txt", "hit\n");
  write_text(root / "notgit.txt", "hit\n");
  EXPECT_EQ(search(root, "hit"), "notgit.txt:1: hit\n\n1 matches in 1 files.");
  // An admitting glob brings an ignored file back.
  EXPECT_EQ(search(root, "hit", 0, "skip.txt"), "skip.txt:1: hit\n\n1 matches in 1 files.");
}

// A stop flag that is already set makes the search fail with "Stopped.", even though a.txt holds a
// match.
TEST(SearchCode, StopFlagFails) {
  auto root = make_temp_dir();
  write_text(root / "a.txt", "hit\n");
  std::atomic<bool> stop{true};
  auto r = qelt::code::search_code(root, "hit", std::nullopt, 0, false, 80, stop);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Stopped.");
}

TEST(SkipLists, NamesAndFilter) {
  // These names are skipped as folders.
  for (const char* n : {"dist", ".git", ".npm", "venv", "build", ".venv", "target", ".cargo", ".cache", "AppData",
                        ".rustup", ".vscode", "Cookies", "__pycache__", "node_modules", "Local Settings",
                        "Application Data"})
    EXPECT_TRUE(qelt::code::is_skipped_dir(n)) << n;
  // Folder names are compared exactly and with case, so "Dist" and "builds" are kept, as is an
  // empty name.
  for (const char* n : {"Dist", "src", "builds", ""}) EXPECT_FALSE(qelt::code::is_skipped_dir(n)) << n;
  // is_skipped_file takes a path, and "a/yarn.lock" is skipped. "x.min.css" is skipped but
  // "x.min.cs" is not.
  EXPECT_TRUE(qelt::code::is_skipped_file("a/yarn.lock"));
  EXPECT_TRUE(qelt::code::is_skipped_file("x.min.css"));
  EXPECT_FALSE(qelt::code::is_skipped_file("x.min.cs"));
  EXPECT_FALSE(qelt::code::is_skipped_file("\xff.min.js"));
  qelt::walk::Entry dir{.name = "node_modules", .kind = qelt::walk::Kind::dir};
  qelt::walk::Entry link{.name = "node_modules", .kind = qelt::walk::Kind::symlink};
  // A folder named node_modules is dropped from the walk, but a symlink of the same name is kept.
  EXPECT_FALSE(qelt::code::keep_walk_entry(dir));
  EXPECT_TRUE(qelt::code::keep_walk_entry(link));
}

// find_files ---------------------------------------------------------------------------------

std::vector<std::string> find(const fs::path& root, std::string_view pattern) {
  // Fails the test on an error and then returns an empty list, so the callers can compare lists
  // directly.
  auto r = qelt::code::find_files(root, pattern, NO_STOP);
  EXPECT_TRUE(r) << (r ? "" : r.error());
  return r ? *r : std::vector<std::string>{};
}

void set_age(const fs::path& p, int seconds_ago) {
  // Backdates the file's modification time so the tests control which file counts as newer.
  fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::seconds(seconds_ago));
}

TEST(FindFiles, MatchesNamesAndPathsInPlainMode) {
  auto root = make_temp_dir();
  for (const char* f : {"Cargo.toml", "a/Cargo.toml", "a/b/Cargo.toml", "src/main.rs", "src/x/lib.rs", "web/app.ts",
                        ".github/ci.ts", "node_modules/m.ts"})
    write_text(root / f, "");
  // The test lists "link" but never expects it, although it points at web.
  fs::create_symlink(root / "web", root / "link");
  auto sorted = [](std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
  };
  // A plain name matches at any depth.
  EXPECT_EQ(sorted(find(root, "Cargo.toml")), (std::vector<std::string>{"Cargo.toml", "a/Cargo.toml", "a/b/Cargo.toml"}));
  EXPECT_EQ(sorted(find(root, "src/*.rs")), (std::vector<std::string>{"src/main.rs", "src/x/lib.rs"}));
  // Only web/app.ts is returned. .github/ci.ts, node_modules/m.ts and the symlinked folder add
  // nothing.
  EXPECT_EQ(find(root, "*.ts"), (std::vector<std::string>{"web/app.ts"}));
  auto bad = qelt::code::find_files(root, "[", NO_STOP);
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().starts_with("Bad glob: "));
  // A root that does not exist gives an empty success, not an error.
  EXPECT_TRUE(find(root / "missing", "*").empty());
  std::atomic<bool> stop{true};
  EXPECT_EQ(qelt::code::find_files(root, "*", stop).error(), "Stopped.");
}

TEST(FindFiles, HonoursIgnoreFilesLikeTheSearch) {
  auto root = make_temp_dir();
  // The "out/" line drops the whole folder, and "skip.txt" drops that name at any depth, including
  // in/skip.txt.
  write_text(root / ".ignore", "skip.txt\nout/\n");
  write_text(root / ".gitignore", "notgit.txt\n");  // not a repository: no effect
  for (const char* f : {"skip.txt", "notgit.txt", "out/a.txt", "in/skip.txt", "in/b.txt"}) write_text(root / f, "");
  auto found = find(root, "*.txt");
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, (std::vector<std::string>{"in/b.txt", "notgit.txt"}));
}

TEST(FindFiles, ShallowestThenNewestAndCapped) {
  auto root = make_temp_dir();
  // Four levels, root then d0, d0/d1 and d0/d1/d2, each with 250 files, 1000 files in all.
  for (int d = 0; d < 4; ++d) {
    fs::path folder = root;
    for (int i = 0; i < d; ++i) folder /= "d" + std::to_string(i);
    for (int i = 0; i < 250; ++i) {
      auto p = folder / ("f" + std::to_string(i) + ".txt");
      write_text(p, "");
      set_age(p, 1000 - i);  // higher i is newer
    }
  }
  auto found = find(root, "*.txt");
  // The result stops at 300 files. All 250 files at the root come first, newest first, from f249
  // down to f0. The 50 newest files of d0 follow, f249 down to f200. Nothing deeper appears.
  ASSERT_EQ(found.size(), 300u);
  EXPECT_EQ(found[0], "f249.txt");
  EXPECT_EQ(found[249], "f0.txt");
  EXPECT_EQ(found[250], "d0/f249.txt");
  EXPECT_EQ(found[299], "d0/f200.txt");
}

}  // namespace

// The literal scan before the engine changes no answer: each pattern of the table, with and
// without case, gives the same records with the scan as without it, on ASCII, UTF-8 (with
// characters that fold to ASCII letters), ill-formed, CRLF and long files.
TEST(SearchPrefilter, AnswersEqualThePlainEngineOnATableOfPatterns) {
  auto root = make_temp_dir();
  // code.txt has no final newline and mixes cases, including an empty line, to test anchors such
  // as ^$ and end$.
  write_text(root / "code.txt",
             "Hello World\nhello_world();\nfooBar baz\nHELLO there\nfoo123bar\nx = a + b;\n"
             "  return value;\nERROR: disk full\nerror code 42\ncolor colour\n\nthe end\n"
             "a+b and a.b\nfoo\nbar\nend");
  write_text(root / "crlf.txt", "first line\r\nerror at the end\r\nHello\r\n\r\nfoo bar end\r\n");
  // folds.txt holds UTF-8 text whose characters fold to ASCII letters when case is ignored.
  // Without the scan this is where a literal could be missed.
  write_text(root / "folds.txt",
             "\xE2\x84\xAA" "elvin scale\n\xC5\xBFtring long s\n\xC3\x89mile and \xC3\xA9mile\nna\xC3\xAFve\n"
             "stra\xC3\x9F" "e and STRASSE\nplain hello\n");
  // broken.txt contains ill-formed UTF-8 bytes.
  write_text(root / "broken.txt", std::string("caf\xE9 hello\nerror \xFF\xFE here\n"));
  std::string big;
  // The needle is on every 997th line (997, 1994, 2991 and 3988). Every third line says "Value
  // end" with a capital V. A final 5,005-character line holds one more needle, far from the line
  // start.
  for (int i = 1; i <= 4000; ++i) {
    big += i % 997 == 0 ? "needle " : "line ";
    big += std::to_string(i) + (i % 3 ? " value\n" : " Value end\n");
  }
  big += std::string(5000, 'x') + "needle in a long line\n";
  write_text(root / "big.txt", big);

  struct Case {
    const char* pattern;
    // The expected value of whether make_search_state builds literals for the pattern.
    bool scanned;  // the pattern has required literals
  };
  const Case cases[] = {
      {"hello", true},        {"Hello", true},          {"HELLO", true},         {"hello|world", true},
      {"foo.*bar", true},     {"^error", true},         {"error$", true},        {"end$", true},
      {"\\bfoo", true},       {"[Ee]rror", true},       {"err(or|and)", true},   {"colou?r", true},
      {"kelvin", true},       {"(?i)kelvin", true},     {"string", true},        {"\xC3\xA9mile", true},
      {"stra(\xC3\x9F|ss)e", true}, {"needle", true},   {"line 1", true},        {"value", true},
      {"x\\s*=\\s*a", false},  {"foo\\nbar", true},      {"\\Aline", true},       {"(?s)foo.bar", true},
      {"return\\s+\\w+;", true}, {"\\Qa+b\\E", true},   {"^$", false},           {"\\d+", false},
      {".", false},           {"[a-z]+_[a-z]+", false}, {"\\x{212A}", false},    {"a|bc", false},
  };
  // Every file is handed straight to search_file at depth 1, skipping the walk, so both runs see
  // exactly the same files.
  std::vector<qelt::walk::Entry> files;
  for (const auto& e : fs::directory_iterator(root)) {
    qelt::walk::Entry entry;
    entry.path = e.path();
    entry.rel = entry.name = e.path().filename().string();
    entry.kind = qelt::walk::Kind::file;
    entry.depth = 1;
    files.push_back(entry);
  }
  // Records are sorted by path and then joined as path, count and text, so the two runs compare as
  // a single string.
  auto run = [&](qelt::code::SearchState& state) {
    state.stop = &NO_STOP;
    state.root = root;
    state.context = 1;
    state.cap = 500;
    for (const auto& f : files) qelt::code::search_file(state, f);
    std::sort(state.records.begin(), state.records.end(),
              [](const auto& a, const auto& b) { return a.path < b.path; });
    std::string all;
    for (const auto& r : state.records) all += r.path + " " + std::to_string(r.matches) + "\n" + r.text;
    return all;
  };
  std::uint64_t found = 0;
  for (const auto& c : cases) {
    for (bool ic : {false, true}) {
      SCOPED_TRACE(std::string(c.pattern) + (ic ? " (ignoring case)" : ""));
      // Both states come from the same pattern. Only the plain one has its literals cleared, which
      // leaves the regex engine to do all the matching.
      auto scanned = qelt::code::make_search_state(c.pattern, ic);
      auto plain = qelt::code::make_search_state(c.pattern, ic);
      ASSERT_TRUE(scanned && plain);
      EXPECT_EQ((*scanned)->literals != nullptr, c.scanned);
      (*plain)->literals.reset();
      EXPECT_EQ(run(**scanned), run(**plain));
      found += (*scanned)->matches.load();
    }
  }
  // Makes sure the table really matches text, so that the equal outputs are not both empty.
  EXPECT_GT(found, 1000u);
}

TEST(SearchPrefilter, ScanFindsLiteralsInAnyCaseAndRejectsTextsWithout) {
  using qelt::code::Prefilter;
  // Both "foo" and "Bar" are required. The scan below finds them regardless of case, and the
  // engine still has to confirm each line.
  auto p = Prefilter::make("foo.*Bar", false);
  ASSERT_TRUE(p);
  std::vector<std::size_t> at;
  // Both literals are needed: one alone rejects the text.
  EXPECT_EQ(p->scan("only foo here\nand more foo\n", at), Prefilter::Scan::none);
  // The 40 dashes move "FOO" away from the start. Three lines, each holding a literal in some
  // case, follow the first line.
  std::string text = "nothing\n" + std::string(40, '-') + " FOO and bar\nbar first\nfoo\n";
  ASSERT_EQ(p->scan(text, at), Prefilter::Scan::lines);
  // One offset at least on each line holding a literal (case folded), ascending.
  ASSERT_FALSE(at.empty());
  EXPECT_TRUE(std::is_sorted(at.begin(), at.end()));
  EXPECT_EQ(at.front(), text.find("FOO"));
  EXPECT_NE(std::find(at.begin(), at.end(), text.find("bar first")), at.end());
  EXPECT_NE(std::find(at.begin(), at.end(), text.rfind("foo")), at.end());
  // A literal on nearly every line hands the text back to the engine.
  std::string dense;
  for (int i = 0; i < 2000; ++i) dense += "foo Bar\n";
  // Each of the 2000 lines holds both literals, so the scan gives up with too_many rather than
  // returning offsets.
  EXPECT_EQ(p->scan(dense, at), Prefilter::Scan::too_many);
  // "[a-z]+" has no required literal, so no prefilter is made.
  EXPECT_FALSE(Prefilter::make("[a-z]+", true));
  // The text holds four '\n' bytes and no byte above 0x7F.
  EXPECT_EQ(qelt::code::count_newlines(text), 4u);
  EXPECT_TRUE(qelt::code::is_ascii(text));
  EXPECT_FALSE(qelt::code::is_ascii(std::string(20, 'a') + "\xC3\xA9"));
}
