#include "tools/code/prefilter.h"

#include <re2/filtered_re2.h>
#include <re2/re2.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace qelt::code {
namespace {

// Literals shorter than this are not scanned for: they hold on too many lines to pay.
constexpr int MIN_LITERAL = 2;

// Bytes of source text from the most to the least common; a byte not listed is rarer still.
constexpr std::string_view COMMON_FIRST =
    " \te\nt_arsionlcd(){}p;=u,.mf\"h/*g-b0yx1v>:k<w2[]'#&!q$+j3z%|@~^`\\?456789";

int commonness(unsigned char c) {
  auto at = COMMON_FIRST.find(static_cast<char>(c));
  return at == std::string_view::npos ? -1 : static_cast<int>(COMMON_FIRST.size() - at);
}

unsigned char ascii_upper(unsigned char c) { return c >= 'a' && c <= 'z' ? c - 32 : c; }
unsigned char ascii_lower(unsigned char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; }

// The first offset from `i` holding byte `a` or byte `b`, or `n`.
std::size_t find_either(const char* p, std::size_t i, std::size_t n, unsigned char a, unsigned char b) {
  if (a == b) {
    const void* q = std::memchr(p + i, a, n - i);
    return q ? static_cast<std::size_t>(static_cast<const char*>(q) - p) : n;
  }
#if defined(__SSE2__)
  const __m128i va = _mm_set1_epi8(static_cast<char>(a));
  const __m128i vb = _mm_set1_epi8(static_cast<char>(b));
  for (; i + 16 <= n; i += 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    const int m = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(x, va), _mm_cmpeq_epi8(x, vb)));
    if (m) return i + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(m)));
  }
#endif
  for (; i < n; ++i) {
    const auto c = static_cast<unsigned char>(p[i]);
    if (c == a || c == b) return i;
  }
  return n;
}

bool equals_folded(const char* p, std::string_view lower) {
  for (std::size_t k = 0; k < lower.size(); ++k)
    if (ascii_lower(static_cast<unsigned char>(p[k])) != static_cast<unsigned char>(lower[k])) return false;
  return true;
}

}  // namespace

bool is_ascii(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    std::uint64_t a, b;
    std::memcpy(&a, p + i, 8);
    std::memcpy(&b, p + i + 8, 8);
    if ((a | b) & 0x8080808080808080ULL) return false;
  }
  for (; i < n; ++i)
    if (p[i] >= 0x80) return false;
  return true;
}

Prefilter::Prefilter() = default;
Prefilter::~Prefilter() = default;

std::unique_ptr<const Prefilter> Prefilter::make(std::string_view pattern, bool ignore_case) {
  RE2::Options opts;
  opts.set_log_errors(false);
  opts.set_case_sensitive(!ignore_case);
  auto filter = std::make_unique<re2::FilteredRE2>(MIN_LITERAL);
  int id = 0;
  if (filter->Add(re2::StringPiece(pattern.data(), pattern.size()), opts, &id) != RE2::NoError) return nullptr;
  std::vector<std::string> literals;
  filter->Compile(&literals);
  if (literals.empty()) return nullptr;
  // A pattern that passes the filter with no literal found can match anywhere.
  std::vector<int> none, passed;
  filter->AllPotentials(none, &passed);
  if (!passed.empty()) return nullptr;

  std::unique_ptr<Prefilter> made(new Prefilter());
  made->filter_ = std::move(filter);
  for (auto& lit : literals) {
    Atom atom;
    // A literal with other characters never occurs in ASCII text: it stays empty, never found.
    if (!lit.empty() && is_ascii(lit)) {
      atom.lower = std::move(lit);
      int best = 1 << 30;
      for (std::size_t k = 0; k < atom.lower.size(); ++k) {
        int c = commonness(static_cast<unsigned char>(atom.lower[k]));
        if (c < best) {
          best = c;
          atom.probe = k;
        }
      }
    }
    made->atoms_.push_back(std::move(atom));
  }
  return made;
}

Prefilter::Scan Prefilter::scan(std::string_view text, std::vector<std::size_t>& at) const {
  at.clear();
  const char* p = text.data();
  const std::size_t n = text.size();
  // Past this many candidate lines the multi-line engine over the whole text is cheaper.
  const std::size_t most = n / 512 + 8;
  std::vector<int> found;
  for (std::size_t a = 0; a < atoms_.size(); ++a) {
    const Atom& atom = atoms_[a];
    const std::size_t len = atom.lower.size();
    if (len == 0 || len > n) continue;
    const auto lo = static_cast<unsigned char>(atom.lower[atom.probe]);
    const unsigned char up = ascii_upper(lo);
    bool any = false;
    std::size_t i = atom.probe;
    while (i < n) {
      const std::size_t k = find_either(p, i, n, lo, up);
      if (k >= n) break;
      const std::size_t s = k - atom.probe;
      if (s + len > n) break;
      if (!equals_folded(p + s, atom.lower)) {
        i = k + 1;
        continue;
      }
      any = true;
      at.push_back(s);
      if (at.size() > most) return Scan::too_many;
      // One offset a line is enough: the scan goes on at the next line.
      const void* nl = std::memchr(p + s, '\n', n - s);
      if (!nl) break;
      i = static_cast<std::size_t>(static_cast<const char*>(nl) - p) + 1 + atom.probe;
    }
    if (any) found.push_back(static_cast<int>(a));
  }
  std::vector<int> passed;
  filter_->AllPotentials(found, &passed);
  if (passed.empty()) return Scan::none;
  std::sort(at.begin(), at.end());
  return Scan::lines;
}

std::size_t count_newlines(std::string_view bytes) {
  const char* p = bytes.data();
  const std::size_t n = bytes.size();
  std::size_t i = 0, count = 0;
#if defined(__SSE2__)
  const __m128i nl = _mm_set1_epi8('\n');
  for (; i + 16 <= n; i += 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    count += static_cast<std::size_t>(__builtin_popcount(static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, nl)))));
  }
#endif
  for (; i < n; ++i) count += p[i] == '\n';
  return count;
}

}  // namespace qelt::code
