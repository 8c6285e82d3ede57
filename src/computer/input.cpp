#include "computer/input.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <vector>

#include <fmt/format.h>

#include "base/text.h"
#include "computer/capture.h"
#include "computer/compact_guard.h"
#include "computer/ports.h"
#include "os/platform_text.h"

namespace qelt::computer {
namespace {

using namespace std::chrono_literals;
using Records = std::vector<InputRecord>;

constexpr std::uint32_t SHIFT_L = 0xffe1, SHIFT_R = 0xffe2, CONTROL_L = 0xffe3, CONTROL_R = 0xffe4;
constexpr std::uint32_t ALT_L = 0xffe9, ALT_R = 0xffea, SUPER_L = 0xffeb, SUPER_R = 0xffec;
constexpr std::uint32_t RETURN = 0xff0d, TAB = 0xff09, BACKSPACE = 0xff08, ESCAPE = 0xff1b;
constexpr std::uint32_t F1 = 0xffbe;
constexpr std::int32_t MAX_WHEEL_NOTCHES = 1000;

struct NamedKey {
  std::string_view name;
  std::uint32_t keysym;
};
constexpr std::array NAMED_KEYS{
    NamedKey{"ctrl", CONTROL_L},   NamedKey{"control", CONTROL_L}, NamedKey{"shift", SHIFT_L},
    NamedKey{"alt", ALT_L},        NamedKey{"win", SUPER_L},       NamedKey{"windows", SUPER_L},
    NamedKey{"cmd", SUPER_L},      NamedKey{"meta", SUPER_L},      NamedKey{"super", SUPER_L},
    NamedKey{"enter", RETURN},     NamedKey{"return", RETURN},     NamedKey{"tab", TAB},
    NamedKey{"esc", ESCAPE},       NamedKey{"escape", ESCAPE},     NamedKey{"space", 0x20},
    NamedKey{"backspace", BACKSPACE}, NamedKey{"delete", 0xffff},  NamedKey{"del", 0xffff},
    NamedKey{"insert", 0xff63},    NamedKey{"home", 0xff50},       NamedKey{"end", 0xff57},
    NamedKey{"pageup", 0xff55},    NamedKey{"pagedown", 0xff56},   NamedKey{"up", 0xff52},
    NamedKey{"down", 0xff54},      NamedKey{"left", 0xff51},       NamedKey{"right", 0xff53},
    NamedKey{"printscreen", 0xff61},
};

std::uint32_t keysym_for_char(char32_t c) {
  switch (c) {
    case U'\t': return TAB;
    case U'\b': return BACKSPACE;
    case 0x1b: return ESCAPE;
    default: break;
  }
  if ((c >= 0x20 && c <= 0x7e) || (c >= 0xa0 && c <= 0xff)) return c;
  return 0x1000000u + c;
}

// "f" and a decimal number 1 to 24 (leading zeros allowed): F1 to F24.
std::optional<std::uint32_t> function_key(std::string_view name) {
  if (name.size() < 2 || name[0] != 'f') return std::nullopt;
  unsigned n = 0;
  for (char c : name.substr(1)) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<unsigned>(c - '0');
    if (n > 24) return std::nullopt;
  }
  if (n < 1) return std::nullopt;
  return F1 + n - 1;
}

// The keysym of a key name, already trimmed and lower-cased; nothing when it has no key.
std::optional<std::uint32_t> key_for_name(std::string_view name, InputPort& input) {
  for (const auto& k : NAMED_KEYS)
    if (k.name == name) return k.keysym;
  if (auto f = function_key(name)) return f;
  std::size_t i = 0;
  if (name.empty()) return std::nullopt;
  const char32_t c = text::next_code_point(name, i);
  if (i != name.size()) return std::nullopt;  // more than one character
  if ((c >= U'a' && c <= U'z') || (c >= U'0' && c <= U'9')) return c;
  const std::uint32_t keysym = keysym_for_char(c);
  if (!input.locate(keysym)) return std::nullopt;
  return keysym;
}

std::string blocked() { return std::string(os::platform_texts().input_blocked); }

Button button_named(std::string_view name, bool middle_too) {
  if (name == "right") return Button::Right;
  if (middle_too && name == "middle") return Button::Middle;
  return Button::Left;
}

// A screen point as a desktop point: the primary screen's corner is screen point 0, 0.
std::pair<std::int32_t, std::int32_t> to_desktop(const Ports& p, std::int32_t x, std::int32_t y) {
  std::optional<Rect> primary = p.screen->primary();
  if (!primary) return {x, y};
  auto add = [](std::int32_t a, std::int32_t b) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
  };
  return {add(primary->x, x), add(primary->y, y)};
}

// from plus the truncated offset, added in 64 bits and kept between from and to, so a drag
// near the ends of the coordinate range neither overflows nor passes its end point.
std::int32_t step_between(std::int32_t from, std::int32_t to, float offset) {
  const std::int64_t off = std::isnan(offset) ? 0 : static_cast<std::int64_t>(std::clamp(offset, -8.0e9f, 8.0e9f));
  const std::int64_t at = std::int64_t{from} + off;
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(at, std::min(from, to), std::max(from, to)));
}

std::expected<void, std::string> move_to(const Ports& p, std::int32_t x, std::int32_t y) {
  auto [dx, dy] = to_desktop(p, x, y);
  return p.input->move_pointer(dx, dy);
}

bool send(const Ports& p, const Records& records) { return p.input->send(records) >= records.size(); }

// `count` clicks of the button inside the guard; false when one was refused.
bool click_button(const Ports& p, Button b, std::uint32_t count) {
  bool ok = true;
  with_compact_guard([&] {
    for (std::uint32_t i = 0; i < count && ok; ++i)
      ok = send(p, {InputRecord::press(b, true), InputRecord::press(b, false)});
  });
  return ok;
}

}  // namespace

void release_modifiers() {
  const Ports p = ports();
  static constexpr std::array MODIFIERS{SHIFT_L, SHIFT_R, CONTROL_L, CONTROL_R, ALT_L, ALT_R, SUPER_L, SUPER_R};
  Records ups;
  for (std::uint32_t k : p.input->held(MODIFIERS)) ups.push_back(InputRecord::key(k, false));
  if (!ups.empty()) (void)p.input->send(ups);
}

Outcome click(float x, float y, std::string_view button, std::uint32_t count) {
  auto at = to_screen(x, y);
  if (!at) return std::unexpected(at.error());
  const Ports p = ports();
  if (auto moved = move_to(p, at->first, at->second); !moved) return std::unexpected(moved.error());
  const std::uint32_t n = count == 0 ? 1 : std::min<std::uint32_t>(count, 3);
  if (!click_button(p, button_named(button, true), n)) return std::unexpected(blocked());
  return fmt::format("Clicked {} at ({:.0f}, {:.0f}) in the screenshot, ({}, {}) on screen.", button, x, y, at->first,
                     at->second);
}

Outcome move_mouse(float x, float y) {
  auto at = to_screen(x, y);
  if (!at) return std::unexpected(at.error());
  if (auto moved = move_to(ports(), at->first, at->second); !moved) return std::unexpected(moved.error());
  return fmt::format("Moved the pointer to ({:.0f}, {:.0f}).", x, y);
}

std::expected<void, std::string> drag_pointer(std::int32_t from_x, std::int32_t from_y, std::int32_t to_x,
                                              std::int32_t to_y) {
  const Ports p = ports();
  if (auto moved = move_to(p, from_x, from_y); !moved) return moved;
  if (!send(p, {InputRecord::press(Button::Left, true)})) return std::unexpected(blocked());
  const float dx = static_cast<float>(to_x) - static_cast<float>(from_x);
  const float dy = static_cast<float>(to_y) - static_cast<float>(from_y);
  for (int i = 1; i <= 12; ++i) {
    const float t = static_cast<float>(i) / 12.0f;
    (void)move_to(p, step_between(from_x, to_x, dx * t), step_between(from_y, to_y, dy * t));
    p.sleep(12ms);
  }
  if (!send(p, {InputRecord::press(Button::Left, false)})) return std::unexpected(blocked());
  return {};
}

Outcome drag(float from_x, float from_y, float to_x, float to_y) {
  auto from = to_screen(from_x, from_y);
  if (!from) return std::unexpected(from.error());
  auto to = to_screen(to_x, to_y);
  if (!to) return std::unexpected(to.error());
  std::expected<void, std::string> done;
  with_compact_guard([&] { done = drag_pointer(from->first, from->second, to->first, to->second); });
  if (!done) return std::unexpected(done.error());
  return std::string("Dragged.");
}

Outcome scroll(float x, float y, std::int32_t amount) {
  auto at = to_screen(x, y);
  if (!at) return std::unexpected(at.error());
  const Ports p = ports();
  if (auto moved = move_to(p, at->first, at->second); !moved) return std::unexpected(moved.error());
  // Each notch is a press and release of a wheel button, so a turn is bounded; the answer
  // names the notches really sent.
  const std::int32_t notches = std::clamp(amount, -MAX_WHEEL_NOTCHES, MAX_WHEEL_NOTCHES);
  bool ok = true;
  with_compact_guard([&] { ok = send(p, {InputRecord::wheel(notches)}); });
  if (!ok) return std::unexpected(blocked());
  const std::int32_t magnitude = notches < 0 ? -notches : notches;
  return fmt::format("Scrolled {} by {}.", amount > 0 ? "down" : "up", magnitude);
}

Outcome type_text(std::string_view text) {
  release_modifiers();
  const Ports p = ports();
  for (std::size_t i = 0; i < text.size();) {
    const char32_t c = text::next_code_point(text, i);
    if (c == U'\r') continue;
    Records records;
    const std::uint32_t keysym = c == U'\n' ? RETURN : keysym_for_char(c);
    const std::optional<KeyLevel> level = p.input->locate(keysym);
    if (level == KeyLevel::Plain || c == U'\n') {
      records = {InputRecord::key(keysym, true), InputRecord::key(keysym, false)};
    } else if (level == KeyLevel::Shifted) {
      records = {InputRecord::key(SHIFT_L, true), InputRecord::key(keysym, true), InputRecord::key(keysym, false),
                 InputRecord::key(SHIFT_L, false)};
    } else {
      // Off the keyboard, or only under other modifiers: a spare key that carries it alone.
      records = {InputRecord::key(keysym, true, true), InputRecord::key(keysym, false, true)};
    }
    if (!send(p, records)) return std::unexpected(blocked());
    p.sleep(8ms);
  }
  return fmt::format("Typed {} characters.", text::count_chars(text));
}

Outcome press_keys(std::string_view keys) {
  release_modifiers();
  const Ports p = ports();
  std::size_t i = 0;
  while (i < keys.size()) {
    // The next chord: a run without white space.
    std::size_t start = i, end = i;
    while (end < keys.size()) {
      std::size_t next = end;
      if (text::is_white_space(text::next_code_point(keys, next))) break;
      end = next;
    }
    const std::string_view chord = keys.substr(start, end - start);
    i = end;
    if (i < keys.size()) text::next_code_point(keys, i);  // the white space itself
    if (chord.empty()) continue;

    std::vector<std::uint32_t> chord_keys;
    for (std::size_t from = 0;;) {
      const std::size_t plus = chord.find('+', from);
      const std::string_view part = chord.substr(from, plus == std::string_view::npos ? chord.npos : plus - from);
      std::string name(text::trim(part));
      for (char& c : name)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      auto key = key_for_name(name, *p.input);
      if (!key) return std::unexpected(fmt::format("I don't know the key \"{}\".", part));
      chord_keys.push_back(*key);
      if (plus == std::string_view::npos) break;
      from = plus + 1;
    }
    Records records;
    for (std::uint32_t k : chord_keys) records.push_back(InputRecord::key(k, true));
    for (auto k = chord_keys.rbegin(); k != chord_keys.rend(); ++k) records.push_back(InputRecord::key(*k, false));
    if (!send(p, records)) return std::unexpected(blocked());
    p.sleep(40ms);
  }
  return fmt::format("Pressed {}.", keys);
}

Outcome click_at(std::int32_t x, std::int32_t y, std::string_view button, std::uint32_t count) {
  const Ports p = ports();
  if (auto moved = move_to(p, x, y); !moved) return std::unexpected(moved.error());
  if (!click_button(p, button_named(button, false), std::max<std::uint32_t>(count, 1)))
    return std::unexpected(blocked());
  return fmt::format("Clicked {} at ({}, {}) on screen.", button, x, y);
}

void tap_alt(std::uint64_t window) {
  const Ports p = ports();
  if (p.windows->active() == window) return;
  p.windows->activate(window);
  p.sleep(150ms);
}

}  // namespace qelt::computer
