// The input byte path of an entry: inside a library it keeps each member
// within its byte budget, and ends its input at the end of the library
// that holds it, as the end of a file ends it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "common/state.hpp"
#include "term/clock.hpp"

namespace orb {

// Returns the entry's next byte, 0 to 255, or -1 at the end of its data:
// the end of the stream, a read error, or (inside a library) the member's
// budget spent or the end of the library that holds it. The ends of the
// input are what entry_input_ended tells; the spent budget clears
// output_enabled instead. Every read counts towards the time limit.
inline int read_entry_byte(std::FILE* stream)
{
    clock_input_if_due();
    ++state.unclocked_input;
    if (state.inside_library) {
        if (current_entry.member_remaining-- == 0) {
            current_entry.output_enabled = false;
            return -1;
        }
        if (current_entry.library_remaining-- <= 0) return -1;
    }
    return getc_unlocked(stream);
}

// True once a read of the entry has met the end of its input: the end of
// the stream (its end-of-file indicator), or the end of the nested library
// that holds the member. This, not a spent budget, is a member cut short.
inline bool entry_input_ended(std::FILE* stream)
{
    return std::feof(stream) || (state.inside_library && current_entry.library_remaining < 0);
}

// The bytes a block read may take inside a library: up to the end of the
// budget (once it is spent, the reading goes on past it) and never past
// the end of the library that holds the member.
inline std::size_t member_block_room(std::size_t size)
{
    std::int64_t room = current_entry.library_remaining;
    if (current_entry.member_remaining >= 0 && current_entry.member_remaining < room)
        room = current_entry.member_remaining;
    if (room <= 0) return 0;
    return static_cast<std::uint64_t>(room) < size ? static_cast<std::size_t>(room) : size;
}

// Reads up to `size` bytes of the entry into `buffer`, as that many calls
// of read_entry_byte would, but never the call that finds the end: it
// stops at a spent budget (which it leaves at 0, output_enabled as it is),
// at the end of the library that holds the member and at the end of the
// stream. Returns the bytes read; 0 means that the next read_entry_byte
// finds the end. Every block counts towards the time limit.
inline std::size_t read_entry_block(std::FILE* stream, unsigned char* buffer, std::size_t size)
{
    clock_input_if_due();
    size = input_before_clock(size);
    if (state.inside_library) {
        size = member_block_room(size);
        if (size == 0) return 0;
    }
    std::size_t got = fread_unlocked(buffer, 1, size, stream);
    state.unclocked_input += static_cast<std::int64_t>(got);
    if (state.inside_library) {
        current_entry.member_remaining -= static_cast<std::int64_t>(got);
        current_entry.library_remaining -= static_cast<std::int64_t>(got);
    }
    return got;
}

// Undoes the reading of the last `count` bytes that read_entry_block read
// and the caller did not use: they go back to the budget, to the library's
// count and to the bytes read since the clock was tested, and the stream steps back over them (an entry's stream
// is a file), so that all stand as if the bytes had never been read.
inline void unread_entry_bytes(std::FILE* stream, std::size_t count)
{
    if (count == 0) return;
    state.unclocked_input -= std::min<std::int64_t>(state.unclocked_input, static_cast<std::int64_t>(count));
    if (state.inside_library) {
        current_entry.member_remaining += static_cast<std::int64_t>(count);
        current_entry.library_remaining += static_cast<std::int64_t>(count);
    }
    std::fseek(stream, -static_cast<long>(count), SEEK_CUR);
}

// An entry's bytes read a block ahead and taken one at a time, each just
// as read_entry_byte would give it: the bytes within the budget come from
// the block, and once the block can no longer be filled, every byte is
// read_entry_byte's own, beginning with the read that finds the end.
struct EntryReadAhead {
    std::FILE* stream = nullptr;  // the entry's stream
    std::size_t next = 0;         // first byte of `block` not yet taken
    std::size_t end = 0;          // one past the last byte read into `block`
    bool at_end = false;          // the block could not be filled again: no more reading ahead
    unsigned char block[4096];    // bytes read ahead
};

inline void start_read_ahead(EntryReadAhead& in, std::FILE* stream)
{
    in.stream = stream;
    in.next = 0;
    in.end = 0;
    in.at_end = false;
}

// The next byte of the entry, or -1: what read_entry_byte would return.
inline int read_ahead_byte(EntryReadAhead& in)
{
    if (in.next < in.end) return in.block[in.next++];
    if (!in.at_end) {
        in.end = read_entry_block(in.stream, in.block, sizeof in.block);
        in.next = 0;
        if (in.end > 0) return in.block[in.next++];
        in.at_end = true;
    }
    return read_entry_byte(in.stream);
}

// Unreads the bytes read ahead and not taken.
inline void finish_read_ahead(EntryReadAhead& in)
{
    unread_entry_bytes(in.stream, in.end - in.next);
    in.next = 0;
    in.end = 0;
}

// True when the current member's budget has been found spent: the read
// that met it has already returned -1.
inline bool member_budget_spent()
{
    return state.inside_library && current_entry.member_remaining < 0;
}

}  // namespace orb
