/*
 * Checks Glob::compile and matches in two modes, and the IgnoreFile parser. With literal_separator
 * false, a star or question mark also matches a slash; with it true, they stop at slashes, as the
 * field comments below say. IgnoreFile::matched takes a relative path and whether it is a folder,
 * and returns ignore, whitelist or none.
 */
#include "tools/walk/walk_glob.h"
#include "tools/walk/walk_ignore.h"

#include <gtest/gtest.h>

namespace {

using qelt::walk::Glob;
using qelt::walk::GlobOptions;
using qelt::walk::IgnoreFile;
using qelt::walk::Match;

struct GlobCase {
  const char* pattern;
  const char* path;
  bool plain;      // "*" crosses "/" (file finding)
  bool separated;  // "*" stops at "/" (ignore files and search globs)
};

TEST(Glob, MatchesInBothModes) {
  const GlobCase cases[] = {
      {"*.ts", "a.ts", true, true},
      {"*.ts", "src/a.ts", true, false},
      {"src/*.rs", "src/main.rs", true, true},
      {"src/*.rs", "src/deep/main.rs", true, false},
      {"Cargo.toml", "Cargo.toml", true, true},
      {"Cargo.toml", "x/Cargo.toml", false, false},
      {"?.c", "a.c", true, true},
      {"?.c", "/.c", true, false},
      {"[abc].txt", "b.txt", true, true},
      {"[!abc].txt", "d.txt", true, true},
      {"[^abc].txt", "a.txt", false, false},
      {"[a-c]x", "bx", true, true},
      {"*.{ts,tsx}", "a.tsx", true, true},
      {"**/foo", "a/b/foo", true, true},
      {"**/foo", "foo", false, true},
      {"a/**/b", "a/b", false, true},
      {"a/**/b", "a/x/y/b", true, true},
      {"a/**", "a/x/y", true, true},
      {"a/**", "a", false, false},
      {"\\*x", "*x", true, true},
      {"\\*x", "ax", false, false},
      {"foo*", "foobar", true, true},
      {"foo*", "foo/bar", true, false},
      {"*", "a/b", true, false},
      {"a.b", "axb", false, false},
      {"[[:digit:]]z", "5z", true, true},
  };
  for (const auto& c : cases) {
    auto plain = Glob::compile(c.pattern, {.literal_separator = false});
    auto sep = Glob::compile(c.pattern, {.literal_separator = true});
    ASSERT_TRUE(plain && sep) << c.pattern;
    EXPECT_EQ(plain->matches(c.path), c.plain) << c.pattern << " on " << c.path << " (plain)";
    EXPECT_EQ(sep->matches(c.path), c.separated) << c.pattern << " on " << c.path << " (separated)";
  }
}

TEST(Glob, BadPatternsGiveErrors) {
  // Unclosed brackets or braces, nested braces and a trailing backslash all fail to compile, and
  // the error text mentions the unclosed part.
  for (const char* p : {"[", "[abc", "*.{ts", "a{b{c}}", "x\\"}) EXPECT_FALSE(Glob::compile(p).has_value()) << p;
  auto e = Glob::compile("[");
  EXPECT_NE(e.error().find("unclosed"), std::string::npos);
}

TEST(Glob, BracesArePlainWhenTurnedOff) {
  // With braces off, the braces and comma are ordinary characters to match.
  auto g = Glob::compile("a{b,c}", {.literal_separator = true, .braces = false});
  ASSERT_TRUE(g);
  EXPECT_TRUE(g->matches("a{b,c}"));
  EXPECT_FALSE(g->matches("ab"));
}

struct IgnoreCase {
  const char* rel;
  bool is_dir;
  Match expected;
};

// Blank lines, lines of only spaces or CR, and comments are skipped. Trailing spaces are trimmed
// unless escaped with a backslash, and a backslash makes a leading # or ! literal.
TEST(IgnoreFile, FollowsGitRules) {
  auto f = IgnoreFile::parse(
      "   \n"
      "# comment\n"
      "\n"
      "  \r\n"
      "*.log\n"
      "!keep.log\n"
      "build/\n"
      "/root-only.txt\n"
      "docs/*.md\n"
      "**/gen/**\n"
      "trailing   \n"
      "\\#hash\n"
      "\\!bang\n"
      "esc\\ \n");
  const IgnoreCase cases[] = {
      {"a.log", false, Match::ignore},
      {"deep/x/a.log", false, Match::ignore},
      {"keep.log", false, Match::whitelist},
      {"sub/keep.log", false, Match::whitelist},
      {"build", true, Match::ignore},
      {"build", false, Match::none},
      {"x/build", true, Match::ignore},
      {"root-only.txt", false, Match::ignore},
      {"sub/root-only.txt", false, Match::none},
      {"docs/a.md", false, Match::ignore},
      {"docs/sub/a.md", false, Match::none},
      {"x/docs/a.md", false, Match::none},
      {"a/gen/b.c", false, Match::ignore},
      {"trailing", false, Match::ignore},
      {"#hash", false, Match::ignore},
      {"!bang", false, Match::ignore},
      {"esc ", false, Match::ignore},
      {"esc", false, Match::none},
      {"other.txt", false, Match::none},
  };
  for (const auto& c : cases) EXPECT_EQ(f.matched(c.rel, c.is_dir), c.expected) << c.rel;
}

TEST(IgnoreFile, LastMatchingLineWins) {
  // The last line that matches decides, so the same two lines in the other order flip the answer.
  auto f = IgnoreFile::parse("!a.txt\n*.txt\n");
  EXPECT_EQ(f.matched("a.txt", false), Match::ignore);
  auto g = IgnoreFile::parse("*.txt\n!a.txt\n");
  EXPECT_EQ(g.matched("a.txt", false), Match::whitelist);
}

}  // namespace
