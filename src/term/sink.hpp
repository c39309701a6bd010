// The byte sink: the one output path for console and disk.
//
// Where a byte can wait on its way from the input file to the kernel:
//  - the input stream's stdio buffer (64 KiB, run/options);
//  - read ahead of the decoder: EntryReadAhead (term/input), a decoder's
//    own batch of coded bytes, or the stored copy's block (library/copy);
//  - the output collector (term/collector), while the sink is settled;
//  - on the console, the bytes of an escape sequence that the filter
//    holds until a later byte decides it (term/terminal_text);
//  - on the console, the parts gathered for one system call while a block
//    goes to a settled standard output (term/console_scan), or else
//    standard output's stdio buffer (64 KiB when it is not a terminal);
//  - in disk mode, the output file's stdio buffer.
// A stored member being extracted may bypass all of them: the kernel
// copies it file to file (library/copy).
#pragma once

#include <cstddef>
#include <cstdio>

#include "common/state.hpp"
#include "term/clock.hpp"
#include "term/console_scan.hpp"
#include "term/diagnostics.hpp"
#include "term/keys.hpp"
#include "term/terminal_text.hpp"

namespace orb {

// The console's page, measured when the run starts and at each page
// prompt (so a resize takes effect at the next page): while standard
// output is a terminal whose size is known, a page is its height less two
// lines and the bytes shown are counted in columns, so that a line the
// terminal wraps counts as the rows it takes; elsewhere a page is 22 lines.
struct ConsolePage {
    int terminal = -1;  // standard output is a terminal: 1, not: 0, not yet looked at: -1
    int columns = 0;    // the window's width; 0: columns are not counted
    int column = 0;     // printable bytes on the console's row so far (columns: the row is full)
    friend bool operator==(const ConsolePage&, const ConsolePage&) = default;
};
extern ConsolePage console_page;

// Measures the console's page: sets terminal.page_threshold and console_page.columns.
void measure_console_page();

// put_output_byte's console path while columns are counted.
void put_counted_console_byte(int b, std::FILE* stream);

// Sends one byte of entry data (or a console line end) to `stream`.
// Console mode: 7 bits, control bytes and escape sequences filtered (see
// term/terminal_text), lines counted, pages prompted.
// Disk mode: all 8 bits, record_fill counted for the output file.
inline void put_output_byte(int octet, std::FILE* stream)
{
    if (options.disk_output) {
        if (putc_unlocked(octet, stream) == EOF) output_write_failed(stream);
        if (stream != stdout) {
            current_entry.record_fill = (current_entry.record_fill + 1) & (record_size - 1);
            if (current_entry.record_fill == 0) count_unclocked_bytes(record_size);
        }
        return;
    }
    if (!current_entry.output_enabled) return;
    int b = octet & 0x7F;
    if (console_page.columns > 0) {
        put_counted_console_byte(b, stream);
        return;
    }
    if (needs_console_filter(b) || current_entry.console_sequence.mode != SequenceMode::text) {
        put_filtered_console_byte(b, stream);
        return;
    }
    putc_unlocked(b, stream);
    if (b == 10) console_line_end();
}

// Sends `count` bytes of entry data to `stream` as that many calls of
// put_output_byte would, each made only while output_enabled is still
// set; returns how many were sent. In console mode the bytes are masked to
// 7 bits in place and move in runs, each line end counted and paged as one
// byte at a time would be; in disk mode the block is written at once.
std::size_t put_output_block(unsigned char* bytes, std::size_t count, std::FILE* stream);

// Text of the program's own (the tables, listing lines, refusals, the
// "-->" lines) straight to standard output. While columns are counted, a
// row that it fills and goes on from counts as a line, as a row of viewed
// text does, so that a page still fits the window.
void put_console_text(const char* text);
void print_console_text(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Writes `pairs` CR LF pairs to the console and turns output back on.
void put_newlines(unsigned pairs);

}  // namespace orb
