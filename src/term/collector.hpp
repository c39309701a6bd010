// The output collector: entry data that a decoder emits, collected and
// put in blocks while the sink is settled: while putting bytes can neither
// read a key nor the clock, so that nothing but the bytes themselves
// decides what the sink does with them (disk mode; console mode without a
// time limit once paging is off or standard input has ended). Otherwise
// each byte is put at once.
#pragma once

#include <cstddef>
#include <cstring>

#include "common/state.hpp"
#include "term/sink.hpp"

namespace orb {

inline constexpr std::size_t collected_output_size = std::size_t{1} << 16;

struct OutputCollector {
    bool in_use = false;                         // a decoder emits through emit_output_byte now
    bool collecting = false;                     // in use and the sink settled: bytes wait in `bytes`
    std::size_t count = 0;                       // bytes waiting
    unsigned char bytes[collected_output_size];  // what put_output_byte is yet to be given, in order
    friend bool operator==(const OutputCollector&, const OutputCollector&) = default;
};
extern OutputCollector output_collector;

// No key can come and no clock is read at a line end: the sink is settled.
bool output_is_settled();

// Starts and ends a decoder's use of emit_output_byte; the end puts what
// is still waiting.
void begin_collected_output();
void end_collected_output();

// Puts the waiting bytes. Runs by itself when the buffer is full and
// before put_newlines and print_diagnostic write anything.
void flush_collected_output();

// Emits one byte of entry data to output_stream as put_output_byte would.
// A byte that put_output_byte would drop at once (console mode, output
// turned off) is not collected; the others are given to it in order.
inline void emit_output_byte(int octet)
{
    OutputCollector& c = output_collector;
    if (!c.collecting) {
        put_output_byte(octet, current_entry.output_stream);
        return;
    }
    if (!options.disk_output && !current_entry.output_enabled) return;
    c.bytes[c.count++] = static_cast<unsigned char>(octet);
    if (c.count == collected_output_size) flush_collected_output();
}

// emit_output_byte of each of `count` bytes in turn.
inline void emit_output_bytes(const unsigned char* bytes, std::size_t count)
{
    OutputCollector& c = output_collector;
    if (!c.collecting || count > collected_output_size - c.count) {
        for (std::size_t i = 0; i < count; ++i) emit_output_byte(bytes[i]);
        return;
    }
    if (!options.disk_output && !current_entry.output_enabled) return;
    std::memcpy(c.bytes + c.count, bytes, count);
    c.count += count;
    if (c.count == collected_output_size) flush_collected_output();
}

}  // namespace orb
