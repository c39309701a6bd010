// The one output path for console and disk, console paging and keys, the
// time limit, diagnostics and the ways a run ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "common/state.hpp"
#include "term/terminal_text.hpp"

namespace orb {

// Console line ends counted before a page prompt: the prompt follows the
// 22nd line end after line_count was last set to 1.
inline constexpr int page_threshold = 21;

// What ends the process: std::exit by default. Fuzz targets and in-process
// tests may set their own, which must not return.
using RunEndHook = void (*)(int status);
extern RunEndHook run_end_hook;

// The slow part of the console path: a line end, with paging and keys.
void console_line_end();

// In disk mode the clock is tested at least once per this many bytes
// written to output files.
inline constexpr std::int64_t clock_interval = std::int64_t{1} << 16;

// Counts `count` bytes written to an output file; tests the time limit
// whenever clock_interval of them have gone by since it was last tested.
void count_unclocked_bytes(std::int64_t count);

// How many bytes may be written at once before the clock is due: the rest
// of the interval with a time limit, without one any number.
std::int64_t bytes_before_clock();
// A disk-mode write to `stream` failed: report it once and abort.
[[noreturn]] void output_write_failed(std::FILE* stream);
// The console path of a 7-bit byte while an escape sequence may be open.
void put_filtered_console_byte(int b, std::FILE* stream);

// Sends one byte of entry data (or a console line end) to `stream`.
// Console mode: 7 bits, the bell dropped, escape sequences filtered (see
// term/terminal_text), lines counted, pages prompted.
// Disk mode: all 8 bits, record_fill counted for the output file.
inline void put_output_byte(int octet, std::FILE* stream)
{
    if (options.disk_output) {
        if (putc_unlocked(octet, stream) == EOF) output_write_failed(stream);
        if (stream != stdout) {
            state.record_fill = (state.record_fill + 1) & (record_size - 1);
            if (state.record_fill == 0) count_unclocked_bytes(record_size);
        }
        return;
    }
    if (!state.output_enabled) return;
    int b = octet & 0x7F;
    if (needs_console_filter(b) || state.console_sequence.mode != SequenceMode::text) {
        put_filtered_console_byte(b, stream);
        return;
    }
    if (b != 7) putc_unlocked(b, stream);
    if (b == 10) console_line_end();
}

// Sends `count` bytes of entry data to `stream` as that many calls of
// put_output_byte would, each made only while output_enabled is still
// set; returns how many were sent. In console mode the bytes are masked to
// 7 bits in place and move in runs, each line end counted and paged as one
// byte at a time would be; in disk mode the block is written at once.
std::size_t put_output_block(unsigned char* bytes, std::size_t count, std::FILE* stream);

// Entry data that a decoder emits, collected and put in blocks while the
// sink is settled: while putting bytes can neither read a key nor the
// clock, so that nothing but the bytes themselves decides what the sink
// does with them (disk mode; console mode without a time limit once
// paging is off or standard input has ended). Otherwise each byte is put
// at once.
inline constexpr std::size_t collected_output_size = std::size_t{1} << 16;

struct OutputCollector {
    bool in_use = false;      // a decoder emits through emit_output_byte now
    bool collecting = false;  // in use and the sink settled: bytes wait in `bytes`
    std::size_t count = 0;    // bytes waiting
    unsigned char bytes[collected_output_size];  // what put_output_byte is yet to be given, in order
};
extern OutputCollector output_collector;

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
        put_output_byte(octet, state.output_stream);
        return;
    }
    if (!options.disk_output && !state.output_enabled) return;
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
    if (!options.disk_output && !state.output_enabled) return;
    std::memcpy(c.bytes + c.count, bytes, count);
    c.count += count;
    if (c.count == collected_output_size) flush_collected_output();
}

// Writes `pairs` CR LF pairs to the console and turns output back on.
void put_newlines(unsigned pairs);

// Returns a key (1 to 255) or 0 for none. Without `wait` nothing is read.
// The end of standard input, or a read error, ends a wait with 0.
// Ends the run when the time limit is exceeded.
int read_key(bool wait);

// True when a time limit is set and the run has lasted longer.
bool time_limit_exceeded();
// The time-limit notice, then the end of the run (no pause).
[[noreturn]] void end_at_time_limit();

// "  ORB: " and the formatted message on standard error, on a fresh line.
void print_diagnostic(const char* format, ...) __attribute__((format(printf, 1, 2)));

// A failure the exit status reports (1), whatever else the run does.
void note_run_failure();

// Ends the process with state.exit_status.
[[noreturn]] void finish_run();
[[noreturn]] void abort_run();
void pause_before_exit();

// Creating an output file in the current directory.
enum class CreateResult {
    created,    // output_stream is the new file, record_fill is 0
    identical,  // the name is the file being read: refused, nothing touched
    failed,     // the name cannot be created
};

// Creates (or replaces) the file `name` for binary writing. Trailing
// blanks and dots are dropped from the name on disk; a name that is then
// empty, or that holds a "/", cannot be created. An existing entry of
// that name is replaced by a new file only once the new file exists, so
// a failed creation leaves it as it was, no symbolic link is followed and
// no other existing file is written into. The file being read, or a
// symbolic link to it, is never replaced. Replacing a file that this run
// created before is reported once the new file exists.
CreateResult create_output_file(const char* name);

// Closes the entry's output file; a failure to write out its last bytes
// is a write failure like any other.
void close_output_file();

}  // namespace orb
