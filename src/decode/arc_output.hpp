// The decoded bytes of an archive member on their way out: no more than
// the member's length, their CRC-16 taken along. Every decoder of an
// archive member writes through here: the repeat expansion (which also
// takes the archive's form of the repeat code while a member is started)
// or put_arc_output for the stages that write bytes themselves.
#pragma once

#include <cstddef>
#include <cstdint>

namespace orb {

struct ArcOutput {
    bool active = false;          // an archive member is being decoded
    std::uint32_t remaining = 0;  // bytes it may still write: its length less those written
    std::uint16_t crc = 0;        // CRC-16 of the bytes written so far
    friend bool operator==(const ArcOutput&, const ArcOutput&) = default;
};
extern ArcOutput arc_output;

// Starts a member that decodes to `length` bytes: none written yet, the
// CRC fresh, the repeat expansion in the archive's form with nothing
// remembered (see decode/repeat).
void start_arc_output(std::uint32_t length);

// Ends it: the repeat expansion back in the libraries' form. arc_output
// keeps the member's CRC and what was left of its length.
void finish_arc_output();

// Emits the first of `count` bytes that the member's length still allows
// (emit_output_bytes, so through the collector while it is in use) and
// takes them into the CRC; returns how many that was.
std::size_t put_arc_output(const unsigned char* bytes, std::size_t count);

// The member's length is written: decoding ends here.
inline bool arc_output_full()
{
    return arc_output.active && arc_output.remaining == 0;
}

}  // namespace orb
