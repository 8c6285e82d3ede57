/*
 * Checks two path helpers against tables of cases: resolve_user_path, which joins typed text onto
 * a working folder or onto the profile folder named by the environment, and same_path, which
 * compares two paths after lexical clean-up.
 */
#include <gtest/gtest.h>

#include "os/paths.h"
#include "os/platform_text.h"
#include "support/sandbox.h"

namespace qelt::os {
namespace {

using test::set_env;
using test::unset_env;

TEST(ResolveUserPath, Cases) {
  set_env("USERPROFILE", "/home/p");
  struct Case {
    const char* text;
    std::string want;
  };
  // Surrounding whitespace is trimmed, and empty text gives the working folder with a trailing
  // slash. Any run of slashes or backslashes right after "~" is dropped, while the rest is kept
  // exactly as typed.
  const Case cases[] = {
      {"", "/work/"},
      {"   ", "/work/"},
      {"a/b.txt", "/work/a/b.txt"},
      {"  a.txt \n", "/work/a.txt"},
      {"/etc/hosts", "/etc/hosts"},
      {"~", "/home/p/"},
      {"~/notes.md", "/home/p/notes.md"},
      {"~\\//notes.md", "/home/p/notes.md"},
      {"~x", "/home/p/x"},
      {"../up/./x", "/work/../up/./x"},  // not normalised
      {"a//b", "/work/a//b"},
  };
  for (const auto& c : cases) EXPECT_EQ(resolve_user_path("/work", c.text).string(), c.want) << c.text;

  // Without a profile folder the platform's root folder stands in.
  unset_env("USERPROFILE");
  unset_env("HOME");
  EXPECT_EQ(resolve_user_path("/work", "~/x", LINUX_TEXTS).string(), "/x");
}

TEST(SamePath, Cases) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  };
  // Separators, "." and repeated slashes are ignored and ".." is folded lexically, but only a
  // drive letter compares without case; ".." above a root vanishes, while above a relative start
  // it stays.
  const Case cases[] = {
      {"/a/b/c.txt", "/a/b/c.txt", true},
      {"/a/b/c.txt", "\\a\\b\\c.txt", true},
      {"/a//b/./c.txt", "/a/b/c.txt", true},
      {"/a/b/", "/a/b", true},
      {"C:\\x\\y", "c:/x/y", true},
      {"C:\\x\\Y", "c:/x/y", false},
      {"/a/B/c.txt", "/a/b/c.txt", false},
      {"/a/b/c.txt", "a/b/c.txt", false},
      {"/a/../b", "/b", true},
      {"/w/sub/../a.txt", "/w/a.txt", true},
      {"/../a", "/a", true},
      {"C:\\..\\x", "c:/x", true},
      {"a/../../b", "../b", true},
      {"a/../../b", "b", false},
      {"/a/b/..", "/a/b", false},
      {"/a/b", "/a/b/c", false},
  };
  for (const auto& c : cases) EXPECT_EQ(same_path(c.a, c.b), c.same) << c.a << " vs " << c.b;
}

}  // namespace
}  // namespace qelt::os
