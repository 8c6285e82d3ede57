/*
 * Checks the clock and data-folder helpers against fixed inputs. It covers which environment
 * variable picks the data folder, the round trip between day counts and civil dates, and local
 * offsets read from two calendar readings or from TZ. It also covers formatting of millisecond
 * timestamps up to both ends of the int64 range, and parsing of typed local times. Every timestamp
 * is milliseconds since 1970-01-01 UTC, built as days_from_civil times DAY_MS plus hours and
 * minutes.
 */
#include <gtest/gtest.h>

#include <limits>

#include "state/clock.h"
#include "state/datadir.h"
#include "support/sandbox.h"

namespace qelt {
namespace {

constexpr std::int64_t H = 3'600'000;
constexpr std::int64_t M = 60'000;

// 2026-12-01 00:00 UTC.
const std::int64_t DEC1 = clock::days_from_civil(2026, 12, 1) * clock::DAY_MS;

// QELT_DATA_DIR wins when set. An empty value counts as unset, so LOCALAPPDATA is tried next with
// QELT/Desktop appended; with both unset, XDG_DATA_HOME gets the same suffix.
TEST(DataFolder, EnvironmentRules) {
  test::set_env("QELT_DATA_DIR", "/x/y");
  EXPECT_EQ(datadir::find_data_folder(), "/x/y");
  test::set_env("QELT_DATA_DIR", "");
  test::set_env("LOCALAPPDATA", "/lad");
  EXPECT_EQ(datadir::find_data_folder(), "/lad/QELT/Desktop");
  test::unset_env("QELT_DATA_DIR");
  test::unset_env("LOCALAPPDATA");
  test::set_env("XDG_DATA_HOME", "/xdg");
  EXPECT_EQ(datadir::find_data_folder(), "/xdg/QELT/Desktop");
}

TEST(Clock, CivilDaysRoundTrip) {
  EXPECT_EQ(clock::days_from_civil(1970, 1, 1), 0);
  // 2000-03-01 is 11017 days after the epoch and the day before it is -1, so negative counts reach
  // back before 1970.
  EXPECT_EQ(clock::days_from_civil(2000, 3, 1), 11017);
  EXPECT_EQ(clock::days_from_civil(1969, 12, 31), -1);
  // Stepping by 997 days across about 2190 years each way hits many different years, months and
  // leap days without trying every day.
  for (std::int64_t d = -800000; d < 800000; d += 997) {
    auto c = clock::civil_from_days(d);
    ASSERT_EQ(clock::days_from_civil(c.year, c.month, c.day), d);
  }
}

TEST(Clock, OffsetFromCalendarsRoundsToQuarterHours) {
  using C = clock::Calendar;
  // The first reading is local, the second UTC. 14:30 minus 09:00 is 5 h 30 min, or 19,800,000 ms;
  // 14:45 gives 5 h 45 min; local 21:30 on the previous day against 01:00 UTC gives minus 3 h 30
  // min.
  EXPECT_EQ(clock::offset_from_calendars(C{2026, 12, 1, 14, 30}, C{2026, 12, 1, 9, 0}), 19'800'000);
  EXPECT_EQ(clock::offset_from_calendars(C{2026, 12, 1, 14, 45}, C{2026, 12, 1, 9, 0}), 20'700'000);
  EXPECT_EQ(clock::offset_from_calendars(C{2026, 11, 30, 21, 30}, C{2026, 12, 1, 1, 0}), -12'600'000);
  // A minute ticking over between the two readings does not show.
  EXPECT_EQ(clock::offset_from_calendars(C{2026, 12, 1, 10, 1}, C{2026, 12, 1, 9, 0}), 3'600'000);
  // The readings may straddle a year end: 00:30 on 1 January minus 23:30 on 31 December is still
  // one hour.
  EXPECT_EQ(clock::offset_from_calendars(C{2027, 1, 1, 0, 30}, C{2026, 12, 31, 23, 30}), 3'600'000);
}

TEST(Clock, SystemOffsetFollowsTheTimeZone) {
  // POSIX TZ signs are reversed, so UTC-05:30 means local time is 5 h 30 min ahead and the offset
  // is +19,800,000 ms.
  test::set_env("TZ", "UTC-05:30");
  EXPECT_EQ(clock::read_local_offset(), 19'800'000);
  test::set_env("TZ", "UTC+03:30");
  EXPECT_EQ(clock::read_local_offset(), -12'600'000);
  test::set_env("TZ", "UTC");
  EXPECT_EQ(clock::read_local_offset(), 0);
}

TEST(Clock, FormatLocalTime) {
  EXPECT_EQ(clock::format_local_time_at(0, 0), "1970-01-01 00:00");
  EXPECT_EQ(clock::format_local_time_at(0, -H), "1969-12-31 23:00");
  EXPECT_EQ(clock::format_local_time_at(DEC1 + 9 * H, 0), "2026-12-01 09:00");
  EXPECT_EQ(clock::format_local_time_at(DEC1 + 3 * H + 30 * M, 5 * H + 30 * M), "2026-12-01 09:00");
  // The ends of the range format without overflowing.
  EXPECT_EQ(clock::format_local_time_at(-1, 0), "1969-12-31 23:59");
  // Shifting either extreme outward by an hour gives the same text as no shift, so the sum stops
  // at the range end instead of wrapping.
  EXPECT_EQ(clock::format_local_time_at(std::numeric_limits<std::int64_t>::max(), H), "292278994-08-17 07:12");
  EXPECT_EQ(clock::format_local_time_at(std::numeric_limits<std::int64_t>::min(), -H), "-292275055-05-16 16:47");
  EXPECT_EQ(clock::format_local_time_at(std::numeric_limits<std::int64_t>::min(), 0), "-292275055-05-16 16:47");
  EXPECT_EQ(clock::format_local_time_at(std::numeric_limits<std::int64_t>::max(), 0), "292278994-08-17 07:12");
  EXPECT_EQ(clock::format_local_time_at(std::numeric_limits<std::int64_t>::min() + 1, 0), "-292275055-05-16 16:47");
  EXPECT_EQ(clock::format_short_stamp_at(std::numeric_limits<std::int64_t>::min(), 0, 0), "05-16 16:47");
}

TEST(Clock, ShortStamp) {
  // Now is 15:00 UTC on 1 December with offset 0. A time on the same day shows only hours and
  // minutes, and one on an earlier day adds month and day.
  std::uint64_t now = DEC1 + 15 * H;
  EXPECT_EQ(clock::format_short_stamp_at(DEC1 + 9 * H, now, 0), "09:00");
  EXPECT_EQ(clock::format_short_stamp_at(DEC1 - 2 * H, now, 0), "11-30 22:00");
  // Same month and day of another year shows its date.
  std::int64_t last_year = clock::days_from_civil(2025, 12, 1) * clock::DAY_MS + 9 * H;
  EXPECT_EQ(clock::format_short_stamp_at(last_year, now, 0), "12-01 09:00");
}

TEST(Clock, ParseLocalTimeAccepts) {
  const std::int64_t off = 2 * H;
  // With a two-hour offset, local 08:59 is 06:59 UTC, and nine is the UTC instant of local 09:00
  // that day.
  const std::uint64_t now = DEC1 - off + 8 * H + 59 * M;  // local 2026-12-01 08:59
  const std::uint64_t nine = DEC1 + 9 * H - off;
  struct Case {
    const char* text;
    std::uint64_t want;
  };
  // T or a space may separate date and time, surrounding whitespace including a no-break space is
  // dropped, seconds are ignored, and a leading plus and unpadded fields pass. A day past the
  // month end rolls over: 2026 is no leap year, so 30 February is 2 March.
  const Case cases[] = {
      {"2026-12-01T09:00", nine},
      {"2026-12-01 09:00", nine},
      {" \t2026-12-01 09:00:45\u00A0 ", nine},
      {"+2026-12-01 9:0", nine},
      {"2026-2-30 9:00", static_cast<std::uint64_t>(clock::days_from_civil(2026, 3, 2) * clock::DAY_MS + 9 * H - off)},
      {"09:00", nine},                                 // later today
      {"08:59", nine - M + clock::DAY_MS},             // not strictly later: tomorrow
      {"1969-06-01 12:00", 0},                         // before 1970 clamps to 0
      {"0001-01-01 00:00", 0},                         // however long before
      {"20000-01-01 00:00", static_cast<std::uint64_t>(clock::days_from_civil(20000, 1, 1) * clock::DAY_MS - off)},
  };
  for (const auto& c : cases) {
    auto got = clock::parse_local_time_at(c.text, now, off);
    ASSERT_TRUE(got.has_value()) << c.text;
    EXPECT_EQ(*got, c.want) << c.text;
  }
  // 09:00 given at exactly 09:00 means tomorrow.
  EXPECT_EQ(clock::parse_local_time_at("09:00", nine, off), nine + clock::DAY_MS);
}

TEST(Clock, ParseLocalTimeRefuses) {
  // Month 13 is refused although an overlong day rolls over, as are a lowercase t, a missing
  // field, hour 24 and minute 60.
  for (const char* t : {"24:00", "12:60", "-1:30", "9", "2026-12-01", "2026-12 09:00", "tomorrow 09:00", "",
                        "2026-13-01 09:00", "2026-12-01t09:00", "nine:thirty",
                        // Dates past what the clock can count, however the numbers are written.
                        "9223372036854775807-12-01 09:00", "2026-12-9223372036854775807 09:00",
                        "300000000-01-01 00:00", "-9223372036854775807-01-01 00:00"})
    EXPECT_FALSE(clock::parse_local_time_at(t, static_cast<std::uint64_t>(DEC1), 0).has_value()) << t;
}

TEST(Clock, UtcDate) {
  EXPECT_EQ(clock::format_utc_date(0), "1970-01-01");
  // 23:00 UTC is still 1 December because no local offset is applied.
  EXPECT_EQ(clock::format_utc_date(static_cast<std::uint64_t>(DEC1 + 23 * H)), "2026-12-01");
}

}  // namespace
}  // namespace qelt
