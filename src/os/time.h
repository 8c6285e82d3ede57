// The system clocks.
#pragma once

#include <cstdint>

namespace qelt::os {

// Current Unix time in milliseconds, truncated; 0 before 1970.
std::uint64_t system_now_ms();

struct CalendarTime {
  std::int64_t year = 1970;
  unsigned month = 1, day = 1, hour = 0, minute = 0;
};

// The local and then the UTC calendar time of now, to the minute.
void read_calendars(CalendarTime& local, CalendarTime& utc);

}  // namespace qelt::os
