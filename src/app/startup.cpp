#include "app/startup.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "toolkit/platform/placement.h"

namespace qelt::app {
namespace {

// A whole text as a 32-bit float: an optional sign, digits with an optional fraction and
// exponent, or the words for infinity and not-a-number. Anything else, blanks included, is none.
std::optional<float> parse_float(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty() || s.front() == '+') return std::nullopt;
  float v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::general);
  if (end != s.data() + s.size()) return std::nullopt;
  if (ec == std::errc::result_out_of_range) return std::nullopt;  // beyond a float: not finite
  if (ec != std::errc()) return std::nullopt;
  return v;
}

}  // namespace

SizeDips parse_review_size(std::optional<std::string_view> value) {
  if (!value) return DEFAULT_SIZE;
  const auto x = value->find('x');
  if (x == std::string_view::npos) return DEFAULT_SIZE;
  auto w = parse_float(value->substr(0, x));
  auto h = parse_float(value->substr(x + 1));
  // Only finite sizes above 0 make a window: infinity asks for a surface no one can make, and
  // zero or less for a window X refuses.
  auto good = [](const std::optional<float>& f) { return f && std::isfinite(*f) && *f > 0; };
  if (!good(w) || !good(h)) return DEFAULT_SIZE;
  return {*w, *h};
}

Placement place_window(SizeDips size, float dpi, Rect work, std::int32_t root_width, bool offscreen) {
  const auto p = ui::platform::place_window(size.width, size.height, dpi, {work.x, work.y, work.width, work.height},
                                            root_width, offscreen);
  return {p.x, p.y, p.width, p.height};
}

bool wants_start_hidden(std::span<const std::string> args) {
  return std::ranges::any_of(args, [](const std::string& a) { return a == "--background"; });
}

std::string choose_window_class(const std::optional<std::filesystem::path>& program,
                                const std::filesystem::path& local_app_data) {
  if (!program || local_app_data.empty()) return "qelt";
  const std::filesystem::path base = local_app_data / "Programs";
  auto p = program->begin();
  for (auto b = base.begin(); b != base.end(); ++b, ++p)
    if (p == program->end() || *p != *b) return "qelt";
  return "QELT.Desktop";
}

}  // namespace qelt::app
