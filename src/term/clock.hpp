// The time limit (-t): when the run has lasted too long, and how often the
// clock is read while extracting.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/state.hpp"

namespace orb {

// True when the run has lasted longer than the time limit that is set.
bool time_limit_passed();

// True when a time limit is set and the run has lasted longer.
inline bool time_limit_exceeded()
{
    return options.time_limit != 0 && time_limit_passed();
}

// The time-limit notice, then the end of the run (no pause).
[[noreturn]] void end_at_time_limit();

// A wait for a key tests the time limit at least this often.
inline constexpr int clock_tick_milliseconds = 1000;

// In disk mode the clock is tested at least once per this many bytes
// written to output files.
inline constexpr std::int64_t clock_interval = std::int64_t{1} << 16;

// Counts `count` bytes written to an output file; tests the time limit
// whenever clock_interval of them have gone by since it was last tested.
void count_unclocked_bytes(std::int64_t count);

// How many bytes may be written at once before the clock is due: the rest
// of the interval with a time limit, without one any number.
std::int64_t bytes_before_clock();

// The input side: every read of an entry's bytes counts, one by one or a
// block at a time, and the time limit is tested before the read that
// follows clock_interval counted ones. So a decode that writes nothing, or
// a console line that never ends, still ends with the limit. A block read
// with a time limit set ends where the test is due, so that it is made
// before the same byte as reading one at a time makes it.
void clock_input();

// Before a read: the test, when it is due.
inline void clock_input_if_due()
{
    if (state.unclocked_input >= clock_interval) clock_input();
}

// How many bytes a block read may take before the test is due again.
inline std::size_t input_before_clock(std::size_t size)
{
    if (options.time_limit == 0) return size;
    auto room = static_cast<std::size_t>(clock_interval - state.unclocked_input);
    return room < size ? room : size;
}

}  // namespace orb
