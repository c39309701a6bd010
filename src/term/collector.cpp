#include "term/collector.hpp"

#include <cstdio>

namespace orb {

OutputCollector output_collector;

bool output_is_settled()
{
    if (options.disk_output) return true;
    return options.time_limit == 0 && (!terminal.paging_enabled || feof_unlocked(stdin));
}

void begin_collected_output()
{
    output_collector.in_use = true;
    output_collector.count = 0;
    output_collector.collecting = output_is_settled();
}

void end_collected_output()
{
    flush_collected_output();
    output_collector.in_use = false;
    output_collector.collecting = false;
}

void flush_collected_output()
{
    OutputCollector& c = output_collector;
    if (c.count == 0) return;
    std::size_t count = c.count;
    c.count = 0;
    // Each byte was collected while output_enabled was set, or in disk
    // mode, where it does not count; whatever cleared it since (the end of
    // a member's budget) came after them. The settled sink itself never
    // changes it.
    bool enabled = current_entry.output_enabled;
    current_entry.output_enabled = true;
    put_output_block(c.bytes, count, current_entry.output_stream);
    current_entry.output_enabled = enabled;
}

}  // namespace orb
