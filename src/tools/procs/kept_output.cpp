#include "tools/procs/kept_output.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>

#include "base/text.h"
#include "os/fault.h"
#include "tools/procs/cap_output.h"

namespace qelt::tools {
namespace {

// Both ends are kept a little longer than cap_output shows, for the character boundaries it
// looks at; together they cover every text cap_output returns whole.
constexpr std::size_t HEAD_KEEP = CAP_HEAD + 4096;
constexpr std::size_t TAIL_KEEP = CAP_TAIL + 4096;
static_assert(HEAD_KEEP + TAIL_KEEP >= CAP_LIMIT);

bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// The length of the sequence a lead byte opens (0 for any other byte).
std::size_t lead_length(unsigned char c) {
  if (c >= 0xC2 && c <= 0xDF) return 2;
  if (c >= 0xE0 && c <= 0xEF) return 3;
  if (c >= 0xF0 && c <= 0xF4) return 4;
  return 0;
}

// The last `keep` bytes of a + b.
std::string last_bytes(std::string_view a, std::string_view b, std::size_t keep) {
  if (b.size() >= keep) return std::string(b.substr(b.size() - keep));
  std::size_t from_a = std::min(a.size(), keep - b.size());
  std::string out(a.substr(a.size() - from_a));
  out += b;
  return out;
}

// Bytes [a, b) of one kept text, when its ends hold them.
std::optional<std::string> piece(const KeptText& t, std::uint64_t a, std::uint64_t b) {
  std::uint64_t tail_from = t.size - t.tail.size();
  if (b <= t.head.size()) return t.head.substr(a, b - a);
  if (a >= tail_from) return t.tail.substr(a - tail_from, b - a);
  if (tail_from <= t.head.size()) return t.head.substr(a) + t.tail.substr(t.head.size() - tail_from, b - t.head.size());
  return std::nullopt;
}

// Bytes [from, from + n) of the concatenation of `parts`.
std::string bytes(std::span<const KeptText> parts, std::uint64_t from, std::uint64_t n) {
  std::string out;
  std::uint64_t end = from + n, off = 0;
  for (const auto& p : parts) {
    std::uint64_t a = std::max(from, off), b = std::min(end, off + p.size);
    if (a < b) {
      auto got = piece(p, a - off, b - off);
      if (!got) QELT_FAULT("kept output asked for bytes it did not keep");
      out += *got;
    }
    off += p.size;
  }
  return out;
}

}  // namespace

void KeptOutput::append(std::string_view bytes) {
  std::string buf = std::move(pending_);
  buf.append(bytes);
  // A character cut by the end of this piece is decoded with the next one.
  std::size_t hold = buf.size();
  for (std::size_t i = buf.size() >= 3 ? buf.size() - 3 : 0; i < buf.size(); ++i) {
    std::size_t len = lead_length(static_cast<unsigned char>(buf[i]));
    if (len && i + len > buf.size()) {
      hold = i;
      break;
    }
  }
  pending_ = buf.substr(hold);
  add_decoded(text::decode_lossy(std::string_view(buf).substr(0, hold)));
}

void KeptOutput::finish() {
  if (pending_.empty()) return;
  std::string rest = std::move(pending_);
  pending_.clear();
  add_decoded(text::decode_lossy(rest));
}

void KeptOutput::add_decoded(std::string_view t) {
  if (t.empty()) return;
  std::size_t content = text::trim_end(t).size();
  if (content > 0) {
    trimmed_.size = text_.size + content;
    trimmed_.tail = last_bytes(text_.tail, t.substr(0, content), TAIL_KEEP);
  }
  text_.size += t.size();
  if (text_.head.size() < HEAD_KEEP) text_.head.append(t.substr(0, HEAD_KEEP - text_.head.size()));
  text_.tail = last_bytes(text_.tail, t, TAIL_KEEP);
  if (content > 0) trimmed_.head = text_.head.substr(0, std::min<std::uint64_t>(text_.head.size(), trimmed_.size));
}

std::string cap_output_of(std::span<const KeptText> parts) {
  std::uint64_t total = 0;
  for (const auto& p : parts) total += p.size;
  if (total <= CAP_LIMIT) return bytes(parts, 0, total);
  std::string start = bytes(parts, 0, CAP_HEAD + 1);
  std::string_view head = text::take_bytes_at_boundary(start, CAP_HEAD);
  std::uint64_t tail_start = total - CAP_TAIL;
  std::string tail = bytes(parts, tail_start, CAP_TAIL);
  std::size_t skip = 0;
  while (skip < tail.size() && is_continuation(static_cast<unsigned char>(tail[skip]))) ++skip;
  return fmt::format("{}\n\n… {} characters cut …\n\n{}", head, tail_start + skip - head.size(),
                     std::string_view(tail).substr(skip));
}

}  // namespace qelt::tools
