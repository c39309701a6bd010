// The dates of an entry: the one its listing line shows, and the one an
// extracted member's file is given.
#pragma once

#include <cstdint>
#include <ctime>

#include "common/state.hpp"

namespace orb {

// Dates: a time in seconds since 1970 (local calendar date), or a pair
// of CP/M day numbers (day 1 = 1 January 1978), change day preferred.
EntryDate entry_date_from_time(std::int64_t seconds);
EntryDate entry_date_from_cpm(unsigned creation_day, unsigned change_day);

// The date an extracted member's file is given, set in its record: the
// change day of its entry with the change time, else the creation day
// with the creation time (CP/M day numbers, MS-DOS-style times of day).
void set_member_file_date(EntryRecord& entry, unsigned creation_day, unsigned creation_time,
                          unsigned change_day, unsigned change_time);

// The local time of CP/M day `day` (day 1 = 1 January 1978, the calendar
// date as it stands, whatever the time zone) at the time of day `time`
// holds, or at 00:00 when it holds no valid one. False for day 0 and for
// a time the system cannot give.
bool member_file_time(unsigned day, unsigned time, std::time_t& when);

}  // namespace orb
