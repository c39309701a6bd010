// The console side of the sink for blocks: the bytes scanned 64 at a
// time, masked to 7 bits, control bytes and escape sequences filtered and line
// ends counted and paged as one byte at a time would be; and, while the
// console is settled, the text gathered for one system call per block.
#pragma once

#include <sys/uio.h>

#include <cstddef>
#include <cstdio>

#include "term/terminal_text.hpp"

namespace orb {

// While a block goes to a settled console, the text goes out with one
// system call: the runs of the entry's bytes where they lie in the block,
// and the prompt texts between them, in order. (Nothing else writes to
// standard output meanwhile: a settled prompt reads no key, so it neither
// ends the run nor prints a notice.)
inline constexpr int gather_parts = 512;               // within the system's limit of 1024
inline constexpr std::size_t gather_held_size = 4096;  // room for the held sequences let through

struct ConsoleGather {
    bool active = false;                   // a block is being gathered
    int descriptor = -1;                   // standard output's
    int count = 0;                         // parts in use
    iovec parts[gather_parts] = {};        // the text, part after part
    std::size_t held_used = 0;             // bytes of `held` that parts point into
    unsigned char held[gather_held_size];  // copies of held sequences, which the filter reuses
};
extern ConsoleGather console_gather;

// Shows `count` bytes as put_output_byte shows them one by one, while
// output_enabled is set; returns the bytes taken: all of them, or up to
// the line end at which a key cleared output_enabled.
std::size_t put_console_block(unsigned char* bytes, std::size_t count, std::FILE* stream);

// The console path of a 7-bit byte while an escape sequence may be open.
void put_filtered_console_byte(int b, std::FILE* stream);

// The same, once the filter has decided the byte.
void put_decided_console_byte(int b, SequenceByte decided, std::FILE* stream);

// `size` bytes of a prompt text of the program's own, straight to
// standard output (into the gathered parts while gathering: `text` must
// outlive the block).
void write_console_bytes(const char* text, std::size_t size);

template <std::size_t size>
void write_console_text(const char (&text)[size])
{
    write_console_bytes(text, size - 1);
}

// How blocks are marked: with the widest vectors the processor has, with
// the vectors every processor of its kind has, or byte by byte. Each way
// shows the same text; tests take all three on any machine.
enum class ConsoleMarking : unsigned char { widest, common_vectors, bytewise };
extern ConsoleMarking console_marking;

}  // namespace orb
