#include "tools/procs/cap_output.h"

#include <fmt/format.h>

#include "base/text.h"

namespace qelt::tools {
namespace {

constexpr std::size_t LIMIT = 30'000;
constexpr std::size_t HEAD = 12'000;
constexpr std::size_t TAIL = 18'000;

bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

}  // namespace

std::string cap_output(std::string_view text) {
  if (text.size() <= LIMIT) return std::string(text);
  std::string_view head = text::take_bytes_at_boundary(text, HEAD);
  std::size_t tail_start = text.size() - TAIL;
  while (tail_start < text.size() && is_continuation(static_cast<unsigned char>(text[tail_start]))) ++tail_start;
  std::string_view tail = text.substr(tail_start);
  return fmt::format("{}\n\n… {} characters cut …\n\n{}", head, tail_start - head.size(), tail);
}

}  // namespace qelt::tools
