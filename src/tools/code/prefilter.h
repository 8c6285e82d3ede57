// The literals a search pattern cannot match without, found by a fast byte scan so that the
// regular expression runs only on the lines that hold one.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace re2 {
class FilteredRE2;
}

namespace qelt::code {

// True when every byte is below 0x80.
bool is_ascii(std::string_view bytes);

// The number of line feeds in the bytes.
std::size_t count_newlines(std::string_view bytes);

class Prefilter {
 public:
  // Nothing when the pattern (with the engine's options for `ignore_case`) has no required
  // literal worth scanning for, or does not compile.
  static std::unique_ptr<const Prefilter> make(std::string_view pattern, bool ignore_case);
  ~Prefilter();
  Prefilter(const Prefilter&) = delete;
  Prefilter& operator=(const Prefilter&) = delete;

  enum class Scan {
    none,      // the text cannot hold a match
    lines,     // a match can only be on a line holding one of the offsets given
    too_many,  // so many lines hold a literal that scanning them one by one would cost more
  };
  // Scans a text that must be plain ASCII (elsewhere, case folding can turn other characters
  // into the literals' letters). On `lines`, `at` holds ascending offsets of literals found,
  // one at least on every line that can match (a line may hold several).
  Scan scan(std::string_view text, std::vector<std::size_t>& at) const;

 private:
  struct Atom {
    std::string lower;       // the literal, ASCII lower case
    std::size_t probe = 0;   // the offset of its rarest byte, scanned for first
  };
  Prefilter();

  std::unique_ptr<re2::FilteredRE2> filter_;  // says which sets of literals can hold a match
  std::vector<Atom> atoms_;                   // indexed as the filter's atoms; non-ASCII ones empty
};

}  // namespace qelt::code
