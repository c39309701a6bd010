// The input byte path of an entry: inside a library it keeps each member
// within its byte budget.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "common/state.hpp"

namespace orb {

// Returns the entry's next byte, 0 to 255, or -1 at the end of its data:
// the end of the stream, a read error, or (inside a library) the member's
// budget spent. Only the end of the stream sets the stream's end-of-file
// indicator; the spent budget clears output_enabled instead.
inline int read_entry_byte(std::FILE* stream)
{
    if (state.inside_library && state.member_remaining-- == 0) {
        state.output_enabled = false;
        return -1;
    }
    return getc_unlocked(stream);
}

// Reads up to `size` bytes of the entry into `buffer`, as that many calls
// of read_entry_byte would, but never the call that finds the end: it
// stops at a spent budget (which it leaves at 0, output_enabled as it is)
// and at the end of the stream. Returns the bytes read; 0 means that the
// next read_entry_byte finds the end.
inline std::size_t read_entry_block(std::FILE* stream, unsigned char* buffer, std::size_t size)
{
    if (state.inside_library && state.member_remaining >= 0) {
        if (static_cast<std::uint64_t>(state.member_remaining) < size)
            size = static_cast<std::size_t>(state.member_remaining);
        if (size == 0) return 0;
    }
    std::size_t got = fread_unlocked(buffer, 1, size, stream);
    if (state.inside_library) state.member_remaining -= static_cast<std::int64_t>(got);
    return got;
}

// Gives back to the budget `count` bytes that read_entry_block read but
// the caller did not use, so that the budget stands as if they had never
// been read. The stream stays where it is.
inline void return_to_budget(std::size_t count)
{
    if (state.inside_library) state.member_remaining += static_cast<std::int64_t>(count);
}

// True when the current member's budget has been found spent: the read
// that met it has already returned -1.
inline bool member_budget_spent()
{
    return state.inside_library && state.member_remaining < 0;
}

}  // namespace orb
