// The stored copy moves blocks instead of single bytes. A block is what
// the byte-by-byte copy would read before output_enabled can change: up to
// the member's budget, or the end of the stream. The sink takes the block
// as that many single bytes; when a key stops it inside the block, the
// unused bytes are unread (budget and stream). The end is then found by the very
// read_entry_byte call that ends the byte-by-byte copy, so a spent budget
// clears output_enabled as before.
#include "term/copy.hpp"

#include <cstddef>

#include "common/state.hpp"
#include "term/input.hpp"
#include "term/output.hpp"

namespace orb {

namespace {

constexpr std::size_t copy_block_size = std::size_t{1} << 17;

unsigned char copy_block[copy_block_size];  // the block on its way from input to output

}  // namespace

void copy_entry_bytes(std::FILE* stream, std::FILE* output)
{
    for (;;) {
        std::size_t got = state.output_enabled ? read_entry_block(stream, copy_block, copy_block_size) : 0;
        if (got == 0) {
            int c = read_entry_byte(stream);
            if (c < 0 || !state.output_enabled) return;
            put_output_byte(c, output);
            continue;
        }
        std::size_t sent = put_output_block(copy_block, got, output);
        unread_entry_bytes(stream, got - sent);
    }
}

}  // namespace orb
