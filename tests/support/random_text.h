// Random texts for round-trip tests: quotes, escapes, control characters, multi-byte and
// four-byte characters and line separators, drawn from a seeded generator.
#pragma once

#include <random>
#include <string>
#include <vector>

namespace qelt::test {

inline std::string random_text(std::mt19937_64& rng, std::size_t max_atoms) {
  static const std::vector<std::string> atoms = {"a", "Z", "0", " ", "\"", "\\", "/", "\n", "\r", "\t", "\x01",
                                                 "\x7f", "é", "€", "𝄞", "\u2028", "{", "}", "[", ",", ":"};
  std::string out;
  for (std::size_t i = 0, n = rng() % (max_atoms + 1); i < n; ++i) out += atoms[rng() % atoms.size()];
  return out;
}

// A number of any size, small ones more often.
inline std::uint64_t random_u64(std::mt19937_64& rng) { return rng() >> (rng() % 64); }

}  // namespace qelt::test
