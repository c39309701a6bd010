// The stored copy: an entry's bytes as they are, from its input stream to
// the output sink.
#pragma once

#include <cstdio>

namespace orb {

// Copies the entry's bytes from `stream` to `output` exactly as
//     for (;;) {
//         int c = read_entry_byte(stream);
//         if (c < 0 || !current_entry.output_enabled) break;
//         put_output_byte(c, output);
//     }
// does: the same bytes out, the same paging and keys, and the member
// budget, output_enabled and the input stream's position left as that
// loop leaves them.
void copy_entry_bytes(std::FILE* stream, std::FILE* output);

}  // namespace orb
