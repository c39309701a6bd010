#include "library/entry_date.hpp"

#include "common/state.hpp"

namespace orb {

namespace {

// Day 1 of CP/M's calendar, 1 January 1978, begins this many seconds
// after the Unix epoch, plus five hours: dates are converted as local
// times, and 05:00 UTC keeps the date in most western time zones.
constexpr std::int64_t cpm_day_zero_seconds = 252392400;
constexpr std::int64_t seconds_per_day = 86400;

// An MS-DOS-style time of day: hours in bits 11-15, minutes in bits 5-10,
// two-second units in bits 0-4. False when a part is out of its range.
bool set_time_of_day(unsigned time, std::tm& local)
{
    unsigned hours = time >> 11;
    unsigned minutes = (time >> 5) & 0x3F;
    unsigned two_seconds = time & 0x1F;
    if (hours > 23 || minutes > 59 || two_seconds > 29) return false;
    local.tm_hour = static_cast<int>(hours);
    local.tm_min = static_cast<int>(minutes);
    local.tm_sec = static_cast<int>(two_seconds * 2);
    return true;
}

}  // namespace

bool member_file_time(unsigned day, unsigned time, std::time_t& when)
{
    if (day == 0) return false;
    std::tm local{};
    local.tm_year = 78;
    local.tm_mon = 0;
    local.tm_mday = static_cast<int>(day);  // mktime carries it on into later months and years
    local.tm_isdst = -1;
    set_time_of_day(time, local);
    when = std::mktime(&local);
    return when != static_cast<std::time_t>(-1);
}

EntryDate entry_date_from_time(std::int64_t seconds)
{
    EntryDate date;
    std::time_t time = static_cast<std::time_t>(seconds);
    if (static_cast<std::int64_t>(time) != seconds) return date;
    std::tm local{};
    if (!localtime_r(&time, &local)) return date;
    date.month = local.tm_mon + 1;
    date.day = local.tm_mday;
    date.year = local.tm_year;
    return date;
}

EntryDate entry_date_from_cpm(unsigned creation_day, unsigned change_day)
{
    unsigned day = change_day != 0 ? change_day : creation_day;
    if (day == 0) return EntryDate{};
    return entry_date_from_time(static_cast<std::int64_t>(day) * seconds_per_day + cpm_day_zero_seconds);
}

void set_member_file_date(EntryRecord& entry, unsigned creation_day, unsigned creation_time,
                          unsigned change_day, unsigned change_time)
{
    bool changed = change_day != 0;
    entry.member_file_day = static_cast<std::uint16_t>(changed ? change_day : creation_day);
    entry.member_file_time = static_cast<std::uint16_t>(changed ? change_time : creation_time);
}

}  // namespace orb
