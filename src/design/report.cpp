/*
 * Turns the page scripts' JSON values into report text and a palette. css_colour_to_hex parses one
 * rgb()/rgba() colour into hex with an alpha percentage, and rgb_to_hex applies it to every colour
 * inside a longer string. The shares and counts templates render the scripts' [name, weight] pairs
 * as percentages of the total or as tallies, capped at a per-call limit. measurement_report writes
 * one line per measured category in a fixed order, techniques_report lists the non-empty technique
 * categories, and extract_palette keeps distinct opaque hex colours. Numbers from the page are
 * saturated before any cast to an integer.
 */
#include "design/report.h"

#include "base/text.h"
#include "design/capture.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>

namespace qelt::design {

using json::Value;

namespace {

// The most custom properties the page script collects.
constexpr std::size_t MAX_VARS = 60;

// A piece of a colour's inside read as a decimal number (sign, digits, fraction, exponent).
std::optional<float> read_number(std::string_view s) {
  // A number must start with a sign, dot or digit, which keeps from_chars from reading words such
  // as inf or nan.
  if (s.empty()) return std::nullopt;
  const char c = s.front();
  if (!(c == '-' || c == '.' || (c >= '0' && c <= '9'))) return std::nullopt;
  float v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // The whole piece must be consumed, so "0.5" reads as 0.5 but "50%" reads as nothing.
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// One entry of a weighted list, read leniently.
struct Entry {
  std::string name;
  double weight = 0.0;
};

// A non-array gives an empty name and weight 0; ["#fff", 3] gives name "#fff" with weight 3, and
// [5] an empty name with weight 0.
Entry read_entry(const Value& e) {
  Entry out;
  if (!e.is_array()) return out;
  if (!e.empty() && e[0].is_string()) out.name = e[0].get<std::string>();
  if (e.size() > 1 && e[1].is_number()) out.weight = e[1].get<double>();
  return out;
}

// Null when the key is missing or holds anything but an array.
const Value* list_at(const Value& m, std::string_view key) {
  const Value* v = json::member(m, key);
  return v && v->is_array() ? v : nullptr;
}

// A rounded value as a signed whole number: a page can hand back any number, so values out of
// range saturate and NaN gives 0 rather than an undefined conversion.
std::int64_t whole_signed(double d) {
  if (std::isnan(d)) return 0;
  if (d <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  if (d >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
  return static_cast<std::int64_t>(d);
}

// Negative, zero and NaN give 0; the fraction is cut off, so 3.9 gives 3, and values at or above
// the top of the range saturate.
std::uint64_t whole_number(double d) {
  if (!(d > 0)) return 0;
  if (d >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(d);
}

// "name N%, ..." of the first `limit` entries, the names through `name_of`.
template <class NameFn>
std::string shares(const Value* list, std::size_t limit, NameFn name_of) {
  if (!list || list->empty()) return "none";
  double total = 0;
  for (const Value& e : *list) total += read_entry(e).weight;
  // When all weights are zero or unreadable there is no total to divide by. The total spans the
  // whole list while only `limit` entries print, so weights 3, 1 and 1 with limit 2 show 60% and
  // 20%.
  if (!(total > 0)) return "none";
  std::string out;
  std::size_t n = 0;
  for (const Value& e : *list) {
    // Stops after `limit` entries; a limit of 0 yields an empty string, not "none".
    if (n++ == limit) break;
    Entry entry = read_entry(e);
    // Rounded to the nearest, an exact half to the even neighbour (the default rounding mode).
    const double pct = std::nearbyint(entry.weight * 100.0 / total);
    if (!out.empty()) out += ", ";
    out += fmt::format("{} {}%", name_of(entry.name), whole_signed(pct));
  }
  return out;
}

template <class NameFn>
std::string counts(const Value* list, std::size_t limit, NameFn name_of) {
  if (!list || list->empty()) return "none";
  std::string out;
  std::size_t n = 0;
  for (const Value& e : *list) {
    if (n++ == limit) break;
    Entry entry = read_entry(e);
    if (!out.empty()) out += ", ";
    // Weights are truncated to whole counts, so 2.7 shows as ×2.
    out += fmt::format("{} ×{}", name_of(entry.name), whole_number(entry.weight));
  }
  return out;
}

// Passes names through as the script wrote them.
std::string unchanged(const std::string& s) { return s; }

std::string str(const Value& m, std::string_view key) { return json::text_or_empty(m, key); }

}  // namespace

// Example: "rgba(0, 0, 0, 0.5)" leaves "0, 0, 0, 0.5" inside, which reads as 0, 0, 0 and 0.5 and
// gives "#000000 50%".
std::string css_colour_to_hex(std::string_view colour) {
  const std::string_view t = text::trim(colour);
  std::string_view inside;
  if (t.starts_with("rgba("))
    inside = t.substr(5);
  else if (t.starts_with("rgb("))
    inside = t.substr(4);
  else
    return std::string(t);
  // Text without a closing parenthesis comes back trimmed but otherwise as given.
  if (inside.empty() || inside.back() != ')') return std::string(t);
  inside.remove_suffix(1);

  std::vector<float> numbers;
  std::size_t i = 0;
  // Splitting at space, comma and slash reads both "1, 2, 3" and "1 2 3 / 0.5". The empty pieces
  // between ", " fail read_number and are dropped, and <= lets the last piece be read.
  while (i <= inside.size()) {
    std::size_t j = inside.find_first_of(" ,/", i);
    if (j == std::string_view::npos) j = inside.size();
    const std::string_view piece = text::trim(inside.substr(i, j - i));
    if (auto v = read_number(piece)) numbers.push_back(*v);
    i = j + 1;
  }
  if (numbers.size() < 3) return std::string(t);
  // Clamps to 0..255 and truncates: 127.9 gives 127, while -4 and NaN give 0.
  auto byte = [](float v) {
    if (!(v > 0)) return 0;
    return v >= 255 ? 255 : static_cast<int>(v);
  };
  std::string hex = fmt::format("#{:02x}{:02x}{:02x}", byte(numbers[0]), byte(numbers[1]), byte(numbers[2]));
  // Alpha of 0.999 or above counts as opaque and adds no percentage.
  if (numbers.size() >= 4 && numbers[3] < 0.999f)
    return fmt::format("{} {}%", hex, whole_signed(std::round(numbers[3] * 100.0f)));
  return hex;
}

std::string rgb_to_hex(std::string_view text) {
  std::string out;
  std::size_t pos = 0;
  for (;;) {
    // Matches both rgb( and rgba(, taking the text through the next closing parenthesis, so "1px
    // solid rgb(0, 0, 0)" becomes "1px solid #000000".
    const std::size_t at = text.find("rgb", pos);
    if (at == std::string_view::npos) break;
    const std::size_t close = text.find(')', at);
    // An unclosed colour stops the scan, and the rest is appended as it stands.
    if (close == std::string_view::npos) break;
    out.append(text.substr(pos, at - pos));
    out += css_colour_to_hex(text.substr(at, close + 1 - at));
    pos = close + 1;
  }
  out.append(text.substr(pos));
  return out;
}

std::string format_shares(const Value& list) {
  // Eight entries at most, each name read as a single colour.
  return shares(list.is_array() ? &list : nullptr, 8, [](const std::string& n) { return css_colour_to_hex(n); });
}

std::string format_counts(const Value& list, std::size_t limit) {
  // Names may hold colours among other words, as borders and shadows do, so every colour inside
  // them is converted.
  return counts(list.is_array() ? &list : nullptr, limit, [](const std::string& n) { return rgb_to_hex(n); });
}

std::string measurement_report(std::string_view url, const Value& m, std::span<const Shot> shots) {
  std::string out;
  double height = 0;
  // A missing or non-numeric docH prints as 0px.
  if (const Value* h = json::member(m, "docH"); h && h->is_number()) height = h->get<double>();
  out += fmt::format("{}\n\"{}\", page {}px tall.\n", url, text::trim(str(m, "title")), whole_number(height));
  std::string labels;
  for (const Shot& s : shots) {
    if (!labels.empty()) labels += "; ";
    labels += s.label;
  }
  out += fmt::format("Images: {}.\n\n", labels);
  out += fmt::format("Page background: {}\n", css_colour_to_hex(str(m, "pageBg")));
  // Lives for the whole function, so at() can hand back a reference to it for any missing key.
  const Value null;
  auto at = [&](std::string_view key) -> const Value& {
    const Value* v = json::member(m, key);
    return v ? *v : null;
  };
  out += fmt::format("Surfaces (share of painted area): {}\n", format_shares(at("bg")));
  out += fmt::format("Text colours (share of text): {}\n", format_shares(at("fg")));
  out += fmt::format("Fonts (share of text): {}\n", shares(list_at(m, "fonts"), 5, unchanged));
  out += fmt::format("Type in use, size/line-height weight tracking (share of text): {}\n",
                     shares(list_at(m, "type"), 12, unchanged));

  // The array order fixes the order of the role lines; a role that is not an object is skipped.
  static constexpr std::pair<std::string_view, std::string_view> ROLES[] = {
      {"h1", "Headline"}, {"h2", "Section heading"}, {"h3", "Subheading"},
      {"p", "Body"},      {"nav", "Nav link"},       {"small", "Small print"}};
  for (auto [key, label] : ROLES) {
    const Value& r = at(key);
    if (!r.is_object()) continue;
    std::string sample = str(r, "text");
    // Newlines become spaces so each role stays on one report line.
    for (char& c : sample)
      if (c == '\n') c = ' ';
    const std::string ls = str(r, "ls");
    const std::string transform = str(r, "transform");
    const std::string tracking = ls.empty() || ls == "normal" ? "" : fmt::format(", tracking {}", ls);
    const std::string letter_case = transform.empty() || transform == "none" ? "" : fmt::format(", {}", transform);
    out += fmt::format("{}: \"{}\" {} {} / {} weight {}{}{} {}\n", label, sample, str(r, "font"), str(r, "size"),
                       str(r, "lh"), str(r, "weight"), tracking, letter_case, css_colour_to_hex(str(r, "color")));
  }
  if (const Value& b = at("button"); b.is_object())
    out += fmt::format(
        "Primary button: \"{}\" fill {}, text {}, {} weight {}, height {}, padding {}, radius {}, border {}\n",
        str(b, "text"), css_colour_to_hex(str(b, "bg")), css_colour_to_hex(str(b, "color")), str(b, "size"),
        str(b, "weight"), str(b, "height"), str(b, "pad"), str(b, "radius"), rgb_to_hex(str(b, "border")));
  out += fmt::format("Radii: {}\n", counts(list_at(m, "radii"), 6, unchanged));
  out += fmt::format("Borders: {}\n", format_counts(at("border"), 5));
  out += fmt::format("Shadows: {}\n", format_counts(at("shadows"), 3));
  out += fmt::format("Padding in use: {}\n", counts(list_at(m, "pads"), 10, unchanged));
  out += fmt::format("Gaps in use: {}\n", counts(list_at(m, "gaps"), 8, unchanged));
  out += fmt::format("Content widths: {}\n", counts(list_at(m, "widths"), 4, unchanged));
  out += fmt::format("Motion: {}\n", counts(list_at(m, "motion"), 5, unchanged));
  if (const Value* vars = list_at(m, "vars"); vars && !vars->empty()) {
    // Cut again as in the page, so a page that hands back more cannot swell the report.
    const std::size_t shown = std::min(vars->size(), MAX_VARS);
    out += fmt::format("CSS variables on :root ({} shown):\n", shown);
    for (std::size_t i = 0; i < shown; ++i) {
      // Entries that are not [string, string] pairs print their missing parts as empty.
      const Value& e = (*vars)[i];
      std::string name, value;
      if (e.is_array() && !e.empty() && e[0].is_string()) name = e[0].get<std::string>();
      if (e.is_array() && e.size() > 1 && e[1].is_string()) value = e[1].get<std::string>();
      out += fmt::format("  {}: {}\n", name, rgb_to_hex(value));
    }
  }
  return out;
}

std::string techniques_report(const Value& t, std::optional<float> motion_share) {
  if (!t.is_object()) return {};
  std::string out = "\nHow it's made (techniques found):\n";
  // Below 0.3 reads as still; 12.34 prints as "12.3% of pixels change (live motion)".
  if (motion_share) {
    out += fmt::format("- First screen over 1.8s: {}\n",
                       *motion_share < 0.3f ? std::string("still")
                                            : fmt::format("{:.1f}% of pixels change (live motion)", *motion_share));
  }
  // Each list at most as long as the page script makes it.
  struct Category {
    std::string_view key, label;
    std::size_t limit;
  };
  // No cap for libraries, whose list the script does not cut.
  static constexpr std::size_t ANY = std::numeric_limits<std::size_t>::max();
  static constexpr Category CATEGORIES[] = {
      {"libs", "Libraries", ANY},        {"canvas", "Canvas / WebGL", 5}, {"animations", "Running animations", 10},
      {"effects", "Layering and effects", 12}, {"media", "Media", 4},   {"type", "Display type", 4},
      {"interaction", "Interaction", 4}};
  for (auto [key, label, limit] : CATEGORIES) {
    const Value* list = list_at(t, key);
    if (!list) continue;
    std::string joined;
    // Non-string entries are skipped but still count toward the limit.
    for (std::size_t i = 0; i < list->size() && i < limit; ++i) {
      const Value& e = (*list)[i];
      if (!e.is_string()) continue;
      if (!joined.empty()) joined += ", ";
      joined += e.get<std::string>();
    }
    // A category with nothing to show prints no line.
    if (!joined.empty()) out += fmt::format("- {}: {}\n", label, joined);
  }
  return out;
}

std::vector<std::string> extract_palette(const Value& m) {
  std::vector<std::string> candidates;
  // Candidates come in order: up to three surfaces, up to three text colours, then the button
  // fill, so earlier ones win when duplicates are dropped.
  for (std::string_view key : {"bg", "fg"})
    if (const Value* list = list_at(m, key))
      for (std::size_t i = 0; i < list->size() && i < 3; ++i) candidates.push_back(read_entry((*list)[i]).name);
  if (const Value* b = json::member(m, "button"); b && b->is_object()) candidates.push_back(str(*b, "bg"));
  std::vector<std::string> palette;
  for (const std::string& c : candidates) {
    std::string hex = css_colour_to_hex(c);
    // Drops anything that did not parse as rgb()/rgba() or that carries an alpha percentage.
    if (!hex.starts_with('#') || text::contains(hex, "%")) continue;
    if (std::find(palette.begin(), palette.end(), hex) != palette.end()) continue;
    if (palette.size() == 8) break;
    palette.push_back(std::move(hex));
  }
  return palette;
}

}  // namespace qelt::design
