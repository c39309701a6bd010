#include "term/sink.hpp"

#include <algorithm>
#include <cstdint>

#include "term/collector.hpp"

namespace orb {

std::size_t put_output_block(unsigned char* bytes, std::size_t count, std::FILE* stream)
{
    if (!state.output_enabled) return 0;
    if (!options.disk_output) return put_console_block(bytes, count, stream);
    if (stream == stdout) {
        if (fwrite_unlocked(bytes, 1, count, stream) != count) output_write_failed(stream);
        return count;
    }
    // In pieces that end where the clock is due.
    for (std::size_t done = 0; done < count;) {
        auto piece = static_cast<std::size_t>(
            std::min<std::int64_t>(static_cast<std::int64_t>(count - done), bytes_before_clock()));
        if (fwrite_unlocked(bytes + done, 1, piece, stream) != piece) output_write_failed(stream);
        done += piece;
        state.record_fill =
            static_cast<int>((static_cast<std::size_t>(state.record_fill) + piece) & (record_size - 1));
        count_unclocked_bytes(static_cast<std::int64_t>(piece));
    }
    return count;
}

void put_newlines(unsigned pairs)
{
    flush_collected_output();
    state.output_enabled = true;
    // The program's own line ends are no part of the viewed text: they
    // pass the escape-sequence filter untouched, and a sequence open in
    // the text stays open across them.
    SequenceMode open = state.console_sequence.mode;
    state.console_sequence.mode = SequenceMode::text;
    for (unsigned i = 0; i < pairs; ++i) {
        put_output_byte(13, stdout);
        put_output_byte(10, stdout);
    }
    state.console_sequence.mode = open;
}

}  // namespace orb
