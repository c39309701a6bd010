/*
 * Keeps one shared record per archive member, set up by start_arc_output, drawn down by
 * put_arc_output and marked inactive by finish_arc_output.
 */
#include "decode/arc_output.hpp"

#include <algorithm>

#include "decode/arc_crc.hpp"
#include "decode/repeat.hpp"
#include "term/collector.hpp"

namespace orb {

ArcOutput arc_output;

void start_arc_output(std::uint32_t length)
{
    arc_output = ArcOutput{true, length, 0};
    start_archive_repeat();
}

void finish_arc_output()
{
    arc_output.active = false;
    finish_archive_repeat();
}

std::size_t put_arc_output(const unsigned char* bytes, std::size_t count)
{
    // With 10 bytes remaining, a count of 25 becomes 10; with none remaining nothing is emitted
    // and 0 returned.
    count = std::min<std::size_t>(count, arc_output.remaining);
    // The cast loses nothing: count is now at most the 32-bit remaining.
    arc_output.remaining -= static_cast<std::uint32_t>(count);
    arc_output.crc = update_arc_crc(arc_output.crc, bytes, count);
    // In pieces that fit the collector, so that each goes in as one block.
    OutputCollector& c = output_collector;
    for (std::size_t done = 0; done < count;) {
        std::size_t piece = count - done;
        if (c.collecting) piece = std::min(piece, collected_output_size - c.count);
        emit_output_bytes(bytes + done, piece);
        done += piece;
    }
    return count;
}

}  // namespace orb
