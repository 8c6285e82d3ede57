/*
 * Compiles shell-style globs into anchored RE2 expressions, or into plain byte comparisons for the
 * shapes "name", "*", "*.ext" and "prefix*". Only the regex form goes through RE2. For that form,
 * bytes that are not valid UTF-8 are remapped the same way in the pattern and in each path
 * matched, so a stray byte counts as one character.
 */
#include "tools/walk/walk_glob.h"

#include <re2/re2.h>

#include "base/text.h"

namespace qelt::walk {
namespace {

// Paths and patterns are bytes; the expression engine reads UTF-8. A byte that is not part of a
// well-formed character stands for itself as a code point of its own in a private-use range,
// so that "*" and "?" take it as one character and every other form sees the same bytes.
constexpr char32_t LONE_BYTE_BASE = 0xF0000;

bool is_ascii(std::string_view s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

// Valid text is returned as it is. Each byte that decodes on its own to the replacement character
// is re-encoded as its own private-use code point: byte 0xFF becomes U+F00FF, written in four
// bytes. A real U+FFFD takes three bytes and is kept.
std::string escape_lone_bytes(std::string_view s) {
  if (text::is_valid_utf8(s)) return std::string(s);
  std::string out;
  for (std::size_t i = 0; i < s.size();) {
    std::size_t at = i;
    char32_t c = text::next_code_point(s, i);
    if (c == 0xFFFD && i - at == 1)
      text::append_utf8(out, LONE_BYTE_BASE + static_cast<unsigned char>(s[at]));
    else
      out.append(s.substr(at, i - at));
  }
  return out;
}

bool is_meta(char c, bool braces) {
  return c == '*' || c == '?' || c == '[' || c == '\\' || (braces && (c == '{' || c == '}' || c == ','));
}

void append_escaped(std::string& re, char c) {
  // Each listed punctuation character gets a backslash so RE2 reads it literally. "/" is not in
  // the list, which the "**" handling relies on when it removes the "/" just written.
  if (std::string_view("\\.+*?()|[]{}^$-#&~ ").find(c) != std::string_view::npos) re += '\\';
  re += c;
}

// Translates one character class starting after "[" at pattern[i]; advances i past "]".
std::expected<void, std::string> translate_class(std::string_view p, std::size_t& i, bool no_slash,
                                                 std::string& re) {
  std::string body;
  bool negated = false;
  if (i < p.size() && (p[i] == '!' || p[i] == '^')) {
    negated = true;
    ++i;
  }
  // A "]" right after "[" or the negation sign is a member, not the end: "[]a]" matches "]" or
  // "a".
  bool first = true;
  for (;;) {
    if (i >= p.size()) return std::unexpected(std::string("unclosed character class; missing ']'"));
    char c = p[i];
    if (c == ']' && !first) {
      ++i;
      break;
    }
    first = false;
    // A "[:name:]" class is copied through unchanged for RE2 to read.
    if (c == '[' && i + 1 < p.size() && p[i + 1] == ':') {
      auto end = p.find(":]", i + 2);
      if (end == std::string_view::npos) return std::unexpected(std::string("unclosed character class; missing ']'"));
      body += p.substr(i, end + 2 - i);
      i = end + 2;
      continue;
    }
    if (c == '\\') {
      if (i + 1 >= p.size()) return std::unexpected(std::string("dangling '\\'"));
      c = p[++i];
    }
    // A "-" between two members makes a range. At the start, or just before "]", it is a plain "-"
    // and is escaped below.
    if (c == '-' && !body.empty() && i + 1 < p.size() && p[i + 1] != ']') {
      body += '-';
      ++i;
      continue;
    }
    if (c == '\\' || c == ']' || c == '[' || c == '^' || c == '-') body += '\\';
    body += c;
    ++i;
  }
  re += '[';
  if (negated) re += '^';
  re += body;
  // With a literal separator, a negated class still must not match "/": "[!a]" becomes "[^a/]".
  if (negated && no_slash) re += '/';
  re += ']';
  return {};
}

std::expected<std::string, std::string> translate(std::string_view p, const GlobOptions& o) {
  std::string re = "^";
  bool sep = o.literal_separator;
  int brace_depth = 0;
  for (std::size_t i = 0; i < p.size();) {
    char c = p[i];
    if (c == '*') {
      std::size_t run = 0;
      while (i + run < p.size() && p[i + run] == '*') ++run;
      bool at_start = i == 0 || p[i - 1] == '/';
      bool at_end = i + run == p.size() || p[i + run] == '/';
      if (sep && run >= 2 && at_start && at_end) {
        if (i + run == p.size()) {
          re += ".*";  // "x/**": everything inside; "**": everything
        } else if (i == 0) {
          re += "(?:.*/)?";  // "**/x": x at any depth
          ++i;               // the "/" is part of the group
        } else {
          re.pop_back();          // "a/**/b": the earlier "/" joins the group
          re += "(?:/.*)?/";
          ++i;
        }
      } else {
        // Any other run of stars, such as the one in "a**", acts as a single "*".
        re += sep ? "[^/]*" : ".*";
      }
      i += run;
      continue;
    }
    if (c == '?') {
      re += sep ? "[^/]" : ".";
      ++i;
      continue;
    }
    if (c == '[') {
      ++i;
      if (auto r = translate_class(p, i, sep, re); !r) return std::unexpected(r.error());
      continue;
    }
    if (c == '\\') {
      if (i + 1 >= p.size()) return std::unexpected(std::string("dangling '\\'"));
      append_escaped(re, p[i + 1]);
      i += 2;
      continue;
    }
    if (o.braces && c == '{') {
      if (brace_depth > 0) return std::unexpected(std::string("nested alternate groups are not allowed"));
      ++brace_depth;
      re += "(?:";
      ++i;
      continue;
    }
    if (o.braces && c == '}' && brace_depth > 0) {
      --brace_depth;
      re += ')';
      ++i;
      continue;
    }
    if (o.braces && c == ',' && brace_depth > 0) {
      re += '|';
      ++i;
      continue;
    }
    // A "," outside braces falls through to become a plain character, but a "}" there is an error.
    if (o.braces && c == '}') return std::unexpected(std::string("unopened alternate group; missing '{'"));
    append_escaped(re, c);
    ++i;
  }
  if (brace_depth > 0) return std::unexpected(std::string("unclosed alternate group; missing '}'"));
  re += '$';
  return re;
}

bool has_meta(std::string_view s, bool braces) {
  for (char c : s)
    if (is_meta(c, braces)) return true;
  return false;
}

}  // namespace

std::expected<Glob, std::string> Glob::compile(std::string_view pattern, GlobOptions options) {
  Glob g;
  g.pattern_ = std::string(pattern);
  auto re = translate(escape_lone_bytes(pattern), options);
  if (!re) return std::unexpected(re.error());
  bool braces = options.braces;
  g.no_slash_ = options.literal_separator;
  // Fast forms for the common shapes: "name", "*", "*.ext", "prefix*". With a literal
  // separator their wild part may not hold "/", and neither may their literal part.
  auto wild_free = [&](std::string_view s) {
    return !has_meta(s, braces) && !(g.no_slash_ && s.find('/') != std::string_view::npos);
  };
  // A pattern without meta characters is compared byte for byte with the whole path.
  if (!has_meta(pattern, braces)) {
    g.kind_ = Kind::literal;
    g.text_ = std::string(pattern);
    return g;
  }
  if (pattern == "*") {
    g.kind_ = Kind::any;
    return g;
  }
  // "*.rs" becomes a suffix test for ".rs". "**", and "*a/b" under a literal separator, go to the
  // regex instead.
  if (pattern.size() > 1 && pattern[0] == '*' && pattern[1] != '*' && wild_free(pattern.substr(1))) {
    g.kind_ = Kind::suffix;
    g.text_ = std::string(pattern.substr(1));
    return g;
  }
  if (pattern.size() > 1 && pattern.back() == '*' && pattern[pattern.size() - 2] != '*' &&
      wild_free(pattern.substr(0, pattern.size() - 1))) {
    g.kind_ = Kind::prefix;
    g.text_ = std::string(pattern.substr(0, pattern.size() - 1));
    return g;
  }
  RE2::Options ro;
  ro.set_log_errors(false);
  // Names may hold newlines, so "." must match them too.
  ro.set_dot_nl(true);
  auto compiled = std::make_shared<RE2>(*re, ro);
  if (!compiled->ok()) return std::unexpected(compiled->error());
  g.kind_ = Kind::regex;
  g.re_ = std::move(compiled);
  return g;
}

bool Glob::matches(std::string_view path) const {
  // In the fast forms, only the separator rule limits the wild part. Bytes are compared directly,
  // so nothing is remapped.
  auto wild_ok = [&](std::string_view wild) { return !no_slash_ || wild.find('/') == std::string_view::npos; };
  switch (kind_) {
    case Kind::literal: return path == text_;
    case Kind::any: return wild_ok(path);
    case Kind::suffix:
      return path.size() >= text_.size() && path.substr(path.size() - text_.size()) == text_ &&
             wild_ok(path.substr(0, path.size() - text_.size()));
    case Kind::prefix:
      return path.size() >= text_.size() && path.substr(0, text_.size()) == text_ &&
             wild_ok(path.substr(text_.size()));
    case Kind::regex:
      // Most paths are ASCII or valid UTF-8 and are matched without a copy; only the others are
      // remapped as the pattern was.
      if (is_ascii(path) || text::is_valid_utf8(path)) return RE2::FullMatch(path, *re_);
      return RE2::FullMatch(escape_lone_bytes(path), *re_);
  }
  return false;
}

}  // namespace qelt::walk
