// Unix time in milliseconds, the local offset from UTC, local date-and-time texts and the
// parser of local times written by the model. There is no time-zone database: local time is
// UTC plus the offset in force at the moment of the call.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qelt::clock {

inline constexpr std::int64_t DAY_MS = 86'400'000;

// Current Unix time in ms (0 before 1970).
std::uint64_t read_now_ms();

// Local time minus UTC in ms, rounded to a quarter hour.
std::int64_t read_local_offset();

// "YYYY-MM-DD HH:MM" of a Unix time in local time.
std::string format_local_time(std::int64_t ms);

// "HH:MM" for a time on today's local date, else "MM-DD HH:MM".
std::string format_short_stamp(std::int64_t ms);

// A local time written as "date time" (space or T between) or a time alone, as a Unix time;
// nothing when the text is not such a time. A moment before 1970 gives 0.
std::optional<std::uint64_t> parse_local_time(std::string_view text);

// The same operations with the clock and offset given, for callers that already hold them and
// for tests.
std::string format_local_time_at(std::int64_t ms, std::int64_t offset);
std::string format_short_stamp_at(std::int64_t ms, std::uint64_t now_ms, std::int64_t offset);
std::optional<std::uint64_t> parse_local_time_at(std::string_view text, std::uint64_t now_ms, std::int64_t offset);

// The offset from a local and a UTC calendar reading, rounded half away from zero to 15 minutes.
struct Calendar {
  std::int64_t year;
  std::int64_t month, day, hour, minute;
};
std::int64_t offset_from_calendars(const Calendar& local, const Calendar& utc);

// Days since 1970-01-01 of a proleptic Gregorian date (month and day taken unchanged) and back.
std::int64_t days_from_civil(std::int64_t y, std::int64_t m, std::int64_t d);
struct Civil {
  std::int64_t year;
  unsigned month, day;
};
Civil civil_from_days(std::int64_t days);

// "YYYY-MM-DD" of the UTC date of a Unix time.
std::string format_utc_date(std::uint64_t ms);

// Replaces the system clock for tests; pass nullptrs to restore it.
using NowFn = std::uint64_t (*)();
using OffsetFn = std::int64_t (*)();
void set_clock_for_tests(NowFn now, OffsetFn offset);

}  // namespace qelt::clock
