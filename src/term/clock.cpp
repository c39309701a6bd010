/*
 * Compares whole seconds since the run's start with the limit and ends the run once it is passed;
 * byte counts space out the clock reads.
 */
#include "term/clock.hpp"

#include <cstdio>
#include <ctime>

#include "common/messages.hpp"
#include "term/run_end.hpp"
#include "term/terminal_text.hpp"

namespace orb {

bool time_limit_passed()
{
    std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
    return now - state.start_time > options.time_limit;
}

void end_at_time_limit()
{
    restore_console_text_state();
    // The limit is in seconds and shown in whole minutes, so 150 prints as 2.
    std::printf("\n%s%d%s", message_lead, options.time_limit / 60, time_limit_text);
    note_run_failure();
    finish_run();
}

void count_unclocked_bytes(std::int64_t count)
{
    state.unclocked_bytes += count;
    if (state.unclocked_bytes < clock_interval) return;
    // Starting again from zero, not from the excess, keeps bytes_before_clock above zero.
    state.unclocked_bytes = 0;
    if (time_limit_exceeded()) end_at_time_limit();
}

std::int64_t bytes_before_clock()
{
    if (options.time_limit == 0) return INT64_MAX;
    return clock_interval - state.unclocked_bytes;
}

void clock_input()
{
    state.unclocked_input = 0;
    if (time_limit_exceeded()) end_at_time_limit();
}

}  // namespace orb
