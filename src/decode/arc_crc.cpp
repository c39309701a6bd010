// The CRC-16 of an archive member's decoded bytes: long runs of them
// folded 64 at a time with the processor's carry-less multiply where it
// has one (common/crc_fold), the rest 16 bytes a table step: the first two
// carry the CRC so far, the others only themselves.
#include "decode/arc_crc.hpp"

#include "common/crc_fold.hpp"

namespace orb {

namespace {

std::uint16_t arc_crc_by_tables(std::uint16_t crc, const unsigned char* bytes, std::size_t count)
{
    const ArcCrcTables& t = arc_crc_tables;
    while (count >= arc_crc_slices) {
        const unsigned char* p = bytes;
        unsigned sum = t[arc_crc_slices - 1][p[0] ^ (crc & 0xFF)] ^ t[arc_crc_slices - 2][p[1] ^ (crc >> 8)];
        for (int k = 2; k < arc_crc_slices; ++k) sum ^= t[arc_crc_slices - 1 - k][p[k]];
        crc = static_cast<std::uint16_t>(sum);
        bytes += arc_crc_slices;
        count -= arc_crc_slices;
    }
    for (std::size_t i = 0; i < count; ++i) crc = arc_crc_of_byte(crc, bytes[i]);
    return crc;
}

// The polynomial x^16 + x^15 + x^2 + 1 as its terms below x^16.
constexpr std::uint16_t arc_crc_polynomial = 0x8005;

}  // namespace

std::uint16_t update_arc_crc(std::uint16_t crc, const unsigned char* bytes, std::size_t count)
{
    return update_crc16<arc_crc_polynomial, true, arc_crc_by_tables>(crc, bytes, count);
}

}  // namespace orb
