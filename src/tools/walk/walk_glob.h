// Glob patterns compiled once and matched against paths written with "/" between folders.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace re2 {
class RE2;
}

namespace qelt::walk {

struct GlobOptions {
  // When set, "*", "?" and classes never match "/", and "**" spans folders ("**/x", "x/**",
  // "a/**/b"). When clear, "/" is an ordinary character.
  bool literal_separator = false;
  // When set, "{a,b}" is a choice between alternatives; otherwise braces are plain characters.
  bool braces = true;
};

class Glob {
 public:
  // Compiles a pattern: "*", "?", "[...]" (with "!" or "^" to negate, ranges and "[:name:]"
  // classes), "\" escapes the next character, "**" as described in GlobOptions. The error is
  // a short text for the person ("unclosed character class; missing ']'" and the like).
  static std::expected<Glob, std::string> compile(std::string_view pattern, GlobOptions options = {});

  bool matches(std::string_view path) const;
  const std::string& pattern() const { return pattern_; }

 private:
  enum class Kind { literal, suffix, prefix, any, regex };
  Kind kind_ = Kind::regex;
  std::string pattern_;
  std::string text_;       // the literal, suffix or prefix of the fast forms
  bool no_slash_ = false;  // the wild part of a fast form may not hold "/"
  std::shared_ptr<const re2::RE2> re_;
};

}  // namespace qelt::walk
