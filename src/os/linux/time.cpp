/*
 * Reads the wall clock in two forms: milliseconds since the Unix epoch, and the current minute
 * split into local and UTC calendar fields.
 */
#include "os/time.h"

#include <ctime>

namespace qelt::os {

std::uint64_t system_now_ms() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  // A clock set before the epoch gives 0 rather than a huge number after the unsigned cast.
  if (ts.tv_sec < 0) return 0;
  // For example, tv_sec 2 and tv_nsec 345678901 give 2000 + 345 = 2345.
  return static_cast<std::uint64_t>(ts.tv_sec) * 1000 + static_cast<std::uint64_t>(ts.tv_nsec) / 1000000;
}

static CalendarTime from_tm(const std::tm& t) {
  // tm_year counts from 1900 and tm_mon from 0, so both are shifted to ordinary numbering.
  return CalendarTime{t.tm_year + 1900LL, static_cast<unsigned>(t.tm_mon + 1), static_cast<unsigned>(t.tm_mday),
                      static_cast<unsigned>(t.tm_hour), static_cast<unsigned>(t.tm_min)};
}

void read_calendars(CalendarTime& local, CalendarTime& utc) {
  // Both views come from one time_t, so local and UTC describe the same second.
  std::time_t now = std::time(nullptr);
  std::tm l{}, u{};
  // localtime_r is not required to read the time zone setting itself, so it is loaded first.
  tzset();
  localtime_r(&now, &l);
  gmtime_r(&now, &u);
  local = from_tm(l);
  utc = from_tm(u);
}

}  // namespace qelt::os
