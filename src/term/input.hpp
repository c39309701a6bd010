// The input byte path of an entry: inside a library it keeps each member
// within its byte budget.
#pragma once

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

// True when the current member's budget has been found spent: the read
// that met it has already returned -1.
inline bool member_budget_spent()
{
    return state.inside_library && state.member_remaining < 0;
}

}  // namespace orb
