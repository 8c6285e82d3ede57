#include "app/startup.h"

#include <algorithm>
#include <charconv>
#include <cmath>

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

std::int32_t to_pixels(float dips, float scale) {
  const double px = std::trunc(static_cast<double>(dips) * scale);
  if (std::isnan(px)) return 1;
  return static_cast<std::int32_t>(std::clamp(px, 1.0, static_cast<double>(MAX_SIDE)));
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
  const float scale = dpi > 0 ? dpi / 96.0f : 1.0f;
  std::int32_t w = to_pixels(size.width, scale);
  std::int32_t h = to_pixels(size.height, scale);
  if (offscreen) return {root_width + 200, 0, w, h};
  w = std::max(1, std::min(w, work.width - 40));
  h = std::max(1, std::min(h, work.height - 40));
  return {work.x + (work.width - w) / 2, work.y + (work.height - h) / 2, w, h};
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
