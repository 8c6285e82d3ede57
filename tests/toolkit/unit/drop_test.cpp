/*
 * Checks drop handling for files: drop_zone resolves which hit entry takes a file drop at a point
 * and which effect the modifier keys choose, paths_from_uri_list turns a text/uri-list into local
 * paths, keeping only file URIs for this host, and uri_list encodes paths so that reading them
 * back gives the same strings.
 */
#include <gtest/gtest.h>

#include "toolkit/platform/drop.h"

namespace qelt::ui::platform {
namespace {

// Builds a hit entry; unless told otherwise it is an ordinary node with no drop tag.
HitEntry hit(Id id, float x, float y, float w, float h, HitKind kind = HitKind::Normal, std::uint8_t drop = kNoDrop) {
  HitEntry e;
  e.id = id;
  e.x = x, e.y = y, e.w = w, e.h = h;
  e.kind = kind;
  e.drop = drop;
  return e;
}

// Later entries lie on top. At each point the topmost entry whose box holds it decides: a blocker
// ends the search with no target, a caption or an untagged ordinary node passes the drop to what
// lies below, and a tag of 0 is a target that refuses. Boxes are half-open, so x = 100 misses the
// 0 to 100 zone.
TEST(DropZone, TagsModifiersBlockersAndCaptions) {
  // Zone 1 (tag 1) under everything; zone 2 refuses (tag 0); a blocker and a caption on top.
  std::vector<HitEntry> hits{hit(1, 0, 0, 100, 100, HitKind::Normal, 1), hit(2, 0, 0, 20, 20, HitKind::Normal, 0),
                             hit(3, 50, 0, 50, 20, HitKind::Blocker), hit(4, 0, 50, 100, 20, HitKind::Caption),
                             hit(5, 0, 80, 20, 20, HitKind::Normal), hit(6, 30, 30, 10, 10, HitKind::Normal, 4)};
  struct Case {
    float x, y;
    bool ctrl, shift;
    std::optional<Id> target;
    std::uint8_t effect;
  } cases[] = {
      {30, 25, false, false, 1, kDropCopy},   // the tag's own effect
      {30, 25, true, false, 1, kDropCopy},    // Ctrl copies
      {30, 25, false, true, 1, kDropMove},    // Shift moves
      {30, 25, true, true, 1, kDropCopy},     // Ctrl wins
      {10, 10, false, false, 2, kDropNone},   // tag 0 refuses
      {10, 10, true, false, 2, kDropNone},
      {60, 10, false, false, std::nullopt, kDropNone},  // a blocker hides the zone
      {60, 55, false, false, 1, kDropCopy},   // a caption does not
      {10, 85, false, false, 1, kDropCopy},   // an untagged ordinary node passes the drag on
      {35, 35, false, false, 6, 4},
      {150, 150, false, false, std::nullopt, kDropNone},
      {100, 50, false, false, std::nullopt, kDropNone},  // right edge exclusive
  };
  for (const Case& c : cases) {
    DropZone z = drop_zone(hits, c.x, c.y, c.ctrl, c.shift);
    EXPECT_EQ(z.target, c.target) << c.x << "," << c.y;
    EXPECT_EQ(z.effect, c.effect) << c.x << "," << c.y << " ctrl " << c.ctrl << " shift " << c.shift;
  }
  // With no hit entries there is never a target.
  EXPECT_FALSE(drop_zone({}, 1, 1, false, false).target);
}

// From the cases: lines split on CRLF or LF, "#" lines and blank lines are skipped, the scheme is
// matched without regard to case, and the host must be empty, "localhost" or the given name ("box"
// or "BOX"). Percent escapes decode to bytes, so UTF-8 sequences become "été", while an escaped
// NUL or a malformed escape drops only that entry.
TEST(UriList, OnlyLocalFileUrisGivePaths) {
  struct Case {
    std::string list;
    std::vector<std::string> want;
  } cases[] = {
      {"file:///tmp/a.txt\r\nfile:///tmp/b%20c.txt\r\n", {"/tmp/a.txt", "/tmp/b c.txt"}},
      {"file://localhost/x\nfile://box/y\nfile://BOX/z\nfile://other/w\n", {"/x", "/y", "/z"}},
      {"# a comment\r\nFILE:///caps\r\n", {"/caps"}},
      {"http://example.com/a\r\nhttps:///a\r\nsmb://box/share\r\n", {}},
      {"file:///a%00b\r\nfile:///ok\r\n", {"/ok"}},
      {"file:relative\r\nfile://\r\nrelative/path\r\n/abs/no/scheme\r\n", {}},
      {"file:///bad%2\r\nfile:///bad%zz\r\n", {}},
      {"file:///%C3%A9t%C3%A9\r\n", {"/été"}},
      {"", {}},
      {"\r\n\r\n", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(paths_from_uri_list(c.list, "box"), c.want) << c.list;
  // With an empty host name, "box" no longer counts as local.
  EXPECT_EQ(paths_from_uri_list("file://box/y\n", ""), std::vector<std::string>{});
}

// The sample paths contain a space, "%", "#", "?", non-ASCII text and a newline; all must be
// escaped on the way out and come back unchanged.
TEST(UriList, EncodesAndReadsBack) {
  std::vector<std::string> paths{"/tmp/plain.txt", "/tmp/with space/%25 #?.txt", "/tmp/été\n✓"};
  const std::string list = uri_list(paths);
  // The first path passes through unescaped and each entry ends in CRLF, so the next entry's "f"
  // follows directly.
  EXPECT_EQ(list.substr(0, 24), "file:///tmp/plain.txt\r\nf");
  EXPECT_EQ(list.find(' '), std::string::npos);
  EXPECT_EQ(paths_from_uri_list(list, "h"), paths);
}

}  // namespace
}  // namespace qelt::ui::platform
