/*
 * Converts between Unix milliseconds and local calendar text under a single UTC offset.
 * days_from_civil and civil_from_days do the date arithmetic that the formatters and the parser
 * build on. read_now_ms and read_local_offset use the test override in g_now or g_offset when one
 * is set, else the OS. The plain entry points read these once and pass them to the _at variants.
 */
#include "state/clock.h"

#include "base/text.h"
#include "os/time.h"

#include <atomic>
#include <charconv>
#include <cmath>
#include <limits>
#include <vector>

#include <fmt/format.h>

namespace qelt::clock {
namespace {

// Null means the system source; set_clock_for_tests swaps these, and every read loads them afresh.
std::atomic<NowFn> g_now{nullptr};
std::atomic<OffsetFn> g_offset{nullptr};

// Division rounding toward minus infinity: floor_div(-1, 400) is -1 where plain division gives 0,
// so days before the epoch fall in the right era.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// Reads a signed 64-bit decimal integer with an optional leading '+' or '-'; nothing else.
std::optional<std::int64_t> read_int(std::string_view s) {
  // std::from_chars takes no leading '+', so it is stripped here; a sign right after it, as in
  // "+-5" or "++5", is refused.
  if (!s.empty() && s[0] == '+') {
    s.remove_prefix(1);
    if (!s.empty() && (s[0] == '-' || s[0] == '+')) return std::nullopt;
  }
  if (s.empty()) return std::nullopt;
  std::int64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // Trailing characters fail the whole piece, so "12x" is not 12; values out of the 64-bit range
  // fail too.
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

// Always yields at least one piece: empty input gives one empty piece, and adjacent separators
// give an empty piece between them.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (;;) {
    std::size_t p = s.find(sep, start);
    if (p == std::string_view::npos) {
      out.push_back(s.substr(start));
      return out;
    }
    out.push_back(s.substr(start, p - start));
    start = p + 1;
  }
}

}  // namespace

// The year is shifted to start in March so the leap day comes last. Trace for year 1970, month 1,
// day 1: y 1969, era 4, yoe 369, mp 10, doy 306, doe 135080, and 4 * 146097 + 135080 - 719468 is
// 0.
std::int64_t days_from_civil(std::int64_t y, std::int64_t m, std::int64_t d) {
  y -= m <= 2;
  const std::int64_t era = floor_div(y, 400);
  const std::int64_t yoe = y - era * 400;
  const std::int64_t mp = m > 2 ? m - 3 : m + 9;
  const std::int64_t doy = (153 * mp + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// The inverse of days_from_civil: day 0 gives doe 135080, yoe 369, doy 306, mp 10, so month 1, day
// 1, and the year rises to 1970 because the month is January.
Civil civil_from_days(std::int64_t z) {
  z += 719468;
  const std::int64_t era = floor_div(z, 146097);
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t y = yoe + era * 400;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const std::int64_t d = doy - (153 * mp + 2) / 5 + 1;
  const std::int64_t m = mp < 10 ? mp + 3 : mp - 9;
  return Civil{y + (m <= 2), static_cast<unsigned>(m), static_cast<unsigned>(d)};
}

std::uint64_t read_now_ms() {
  if (NowFn f = g_now.load()) return f();
  return os::system_now_ms();
}

// Whole days between the dates plus hour and minute differences: local 14:37 against UTC 09:00 on
// the same day is 20,220,000 ms, 22.47 quarter hours, rounded to 22, so 19,800,000.
std::int64_t offset_from_calendars(const Calendar& l, const Calendar& u) {
  std::int64_t off = (days_from_civil(l.year, l.month, l.day) - days_from_civil(u.year, u.month, u.day)) * DAY_MS +
                     (l.hour - u.hour) * 3'600'000 + (l.minute - u.minute) * 60'000;
  return static_cast<std::int64_t>(std::round(static_cast<double>(off) / 900'000.0)) * 900'000;
}

std::int64_t read_local_offset() {
  if (OffsetFn f = g_offset.load()) return f();
  os::CalendarTime l, u;
  os::read_calendars(l, u);
  return offset_from_calendars(Calendar{l.year, l.month, l.day, l.hour, l.minute},
                               Calendar{u.year, u.month, u.day, u.hour, u.minute});
}

std::string format_local_time_at(std::int64_t ms, std::int64_t offset) {
  // Moments at the ends of the range stay there instead of overflowing.
  std::int64_t local = 0;
  if (__builtin_add_overflow(ms, offset, &local))
    local = offset > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  // Day and time of day from the quotient and remainder: multiplying the day back could pass the
  // end of the range.
  std::int64_t rem = local % DAY_MS;
  // With local -1 ms, rem is -1, day becomes -1 and tod 86,399,999, shown as 23:59 of the previous
  // day.
  std::int64_t day = local / DAY_MS - (rem < 0 ? 1 : 0);
  std::int64_t tod = rem < 0 ? rem + DAY_MS : rem;
  Civil c = civil_from_days(day);
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}", c.year, c.month, c.day, tod / 3'600'000, (tod / 60'000) % 60);
}

std::string format_local_time(std::int64_t ms) { return format_local_time_at(ms, read_local_offset()); }

// Both moments use the same offset; when the dates differ the last five characters of the date,
// the "MM-DD", are kept, so a five-digit year still shows only month and day.
std::string format_short_stamp_at(std::int64_t ms, std::uint64_t now_ms, std::int64_t offset) {
  std::string t = format_local_time_at(ms, offset);
  std::string n = format_local_time_at(static_cast<std::int64_t>(now_ms), offset);
  // Dates of years with more than four digits are longer; compare the date part as a whole.
  auto date_of = [](const std::string& s) { return s.substr(0, s.find(' ')); };
  std::string dt = date_of(t);
  if (dt == date_of(n)) return t.substr(dt.size() + 1);
  return t.substr(dt.size() - 5);
}

std::string format_short_stamp(std::int64_t ms) {
  return format_short_stamp_at(ms, read_now_ms(), read_local_offset());
}

std::optional<std::uint64_t> parse_local_time_at(std::string_view text, std::uint64_t now_ms, std::int64_t offset) {
  std::string s(text::trim(text));
  for (char& c : s)
    if (c == 'T') c = ' ';
  const std::int64_t local_now = static_cast<std::int64_t>(now_ms) + offset;

  std::string_view date_part, time_part;
  bool has_date = false;
  if (auto sp = s.find(' '); sp != std::string::npos) {
    has_date = true;
    date_part = std::string_view(s).substr(0, sp);
    time_part = std::string_view(s).substr(sp + 1);
  } else {
    time_part = s;
  }

  __int128 midnight = 0;  // wide: a far date must not overflow
  if (has_date) {
    std::vector<std::int64_t> nums;
    for (auto piece : split(date_part, '-'))
      if (auto v = read_int(piece)) nums.push_back(*v);
    // Pieces that fail to read are dropped rather than counted, so exactly three must read as
    // integers.
    if (nums.size() != 3) return std::nullopt;
    // Month outside 1-12 is refused: the civil rule would give a date the model did not mean.
    if (nums[1] < 1 || nums[1] > 12) return std::nullopt;
    // A year or day too large for the day count is not a time.
    constexpr std::int64_t LIMIT = 1'000'000'000'000;
    // The bound keeps days_from_civil's arithmetic inside 64 bits; the day is not checked against
    // the month, so day 31 of month 2 runs on into the next month.
    if (nums[0] < -LIMIT || nums[0] > LIMIT || nums[2] < -LIMIT || nums[2] > LIMIT) return std::nullopt;
    midnight = static_cast<__int128>(days_from_civil(nums[0], nums[1], nums[2])) * DAY_MS;
  } else {
    midnight = floor_div(local_now, DAY_MS) * DAY_MS;
  }

  std::vector<std::int64_t> nums;
  for (auto piece : split(time_part, ':'))
    if (auto v = read_int(text::trim(piece))) nums.push_back(*v);
  // Seconds or further pieces after the minute are accepted and ignored.
  if (nums.size() < 2) return std::nullopt;
  std::int64_t hour = nums[0], minute = nums[1];
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59) return std::nullopt;

  __int128 local = midnight + hour * 3'600'000 + minute * 60'000;
  // With local now at 10:00, "09:30" or "10:00" means tomorrow and "10:01" means today.
  if (!has_date && local <= local_now) local += DAY_MS;
  __int128 unix_ms = local - offset;
  // Moments at or before the epoch clamp to 0 instead of failing.
  if (unix_ms <= 0) return 0;
  // Beyond what the clock can count and show is no time at all.
  if (unix_ms > static_cast<__int128>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
  return static_cast<std::uint64_t>(unix_ms);
}

std::optional<std::uint64_t> parse_local_time(std::string_view text) {
  std::uint64_t now = read_now_ms();
  std::int64_t offset = read_local_offset();
  return parse_local_time_at(text, now, offset);
}

std::string format_utc_date(std::uint64_t ms) {
  Civil c = civil_from_days(static_cast<std::int64_t>(ms / static_cast<std::uint64_t>(DAY_MS)));
  return fmt::format("{:04}-{:02}-{:02}", c.year, c.month, c.day);
}

void set_clock_for_tests(NowFn now, OffsetFn offset) {
  g_now.store(now);
  g_offset.store(offset);
}

}  // namespace qelt::clock
