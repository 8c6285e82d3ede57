/*
 * Checks that KeptOutput, fed a process's output in pieces, gives the same capped text as a
 * reference computed over the whole outputs in memory. whole_combined decodes both streams, adds
 * error output after a newline when it has non-space text, trims trailing white space and caps the
 * result. kept_combined builds the same from the kept parts through cap_output_of.
 */
#include "tools/procs/kept_output.h"

#include "base/text.h"
#include "tools/procs/cap_output.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <random>
#include <string>
#include <vector>

namespace {

using qelt::tools::cap_output;
using qelt::tools::cap_output_of;
using qelt::tools::KeptOutput;
using qelt::tools::KeptText;

// The shell's result computed over whole outputs held in memory.
std::string whole_combined(std::string_view out_bytes, std::string_view err_bytes) {
  std::string out = qelt::text::decode_lossy(out_bytes);
  std::string err = qelt::text::decode_lossy(err_bytes);
  if (!qelt::text::trim_end(err).empty()) {
    if (!out.empty() && out.back() != '\n') out += '\n';
    out += err;
  }
  out.resize(qelt::text::trim_end(out).size());
  return cap_output(out);
}

// When error output is only white space, the trimmed standard output is capped alone. Otherwise
// the untrimmed output, a one-byte newline if it doesn't end in one, and the trimmed error output
// are capped as one text.
std::string kept_combined(const KeptOutput& out, const KeptOutput& err) {
  if (!err.has_non_space()) return cap_output_of({&out.trimmed(), 1});
  std::vector<KeptText> parts{out.text()};
  if (out.text().size > 0 && out.text().tail.back() != '\n') parts.push_back({"\n", "\n", 1});
  parts.push_back(err.trimmed());
  return cap_output_of(parts);
}

// Random output: runs of letters, white space (ASCII and wider), multi-byte characters and
// broken sequences, long enough to be cut and short enough to be kept whole.
std::string random_output(std::mt19937& rng) {
  static const std::vector<std::string> atoms = {"a",    "xyz\n", " ",  "\t",       "\n",   "\xE3\x80\x80",
                                                 "é",    "€",     "𝄞",  "\xFF",     "\xE2\x82", "\xF0\x9D",
                                                 "\xC3", "\r\n",  "\x80", "\xC2\xA0"};
  std::uniform_int_distribution<int> size_kind(0, 3);
  // Targets of 0, 40, 29,990 or 45,000 bytes, plus up to 30 more, fall on both sides of the
  // 30,000-byte cap; about one pick in seven repeats its atom up to 4,000 times.
  std::size_t target = std::array<std::size_t, 4>{0, 40, 29'990, 45'000}[size_kind(rng)];
  target += std::uniform_int_distribution<std::size_t>(0, 30)(rng);
  std::string s;
  std::uniform_int_distribution<std::size_t> pick(0, atoms.size() - 1);
  std::uniform_int_distribution<int> run(1, 4000);
  while (s.size() < target) {
    const std::string& a = atoms[pick(rng)];
    int n = run(rng) % 7 == 0 ? run(rng) : 1;
    for (int i = 0; i < n && s.size() < target; ++i) s += a;
  }
  return s;
}

void feed(KeptOutput& k, std::string_view bytes, std::mt19937& rng) {
  std::uniform_int_distribution<std::size_t> piece(1, 9000);
  for (std::size_t at = 0; at < bytes.size();) {
    // Pieces are up to 9,000 bytes, but about one in five is 1 to 5 bytes, so characters and runs
    // get split across appends; finish is called after the last piece.
    std::size_t n = std::min(bytes.size() - at, piece(rng) % 5 == 0 ? piece(rng) % 5 + 1 : piece(rng));
    k.append(bytes.substr(at, n));
    at += n;
  }
  k.finish();
}

TEST(KeptOutput, StreamedInPiecesGivesTheSameCappedTextAsTheWholeOutput) {
  // A fixed seed makes all 1,500 rounds repeat the same inputs, so a failing round can be run
  // again.
  std::mt19937 rng(4040);
  for (int round = 0; round < 1500; ++round) {
    std::string out = random_output(rng), err = random_output(rng);
    KeptOutput ko, ke;
    feed(ko, out, rng);
    feed(ke, err, rng);
    ASSERT_EQ(kept_combined(ko, ke), whole_combined(out, err)) << "round " << round;
  }
}

TEST(KeptOutput, LongTrailingWhiteSpaceIsTrimmedAcrossTheDroppedMiddle) {
  // The last non-space byte lies far before the end: what shows must still be the text up to it.
  for (std::string tail_space : {std::string(100'000, ' '), std::string(100'000, '\n') + "\xE3\x80\x80"}) {
    // 50,003 bytes of text followed by 100,000 of white space: the cap drops the middle, yet
    // trimming must still end the text at END.
    std::string out = std::string(50'000, 'a') + "END" + tail_space;
    KeptOutput ko, ke;
    ko.append(out);
    ko.finish();
    EXPECT_EQ(kept_combined(ko, ke), whole_combined(out, ""));
    // Adding error output then checks the path where the untrimmed output and a joining newline
    // are used.
    ke.append("err");
    ke.finish();
    EXPECT_EQ(kept_combined(ko, ke), whole_combined(out, "err"));
  }
}

}  // namespace
