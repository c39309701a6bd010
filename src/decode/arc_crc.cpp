// The CRC-16 of an archive member's decoded bytes, 16 bytes a step: the
// first two carry the CRC so far, the others only themselves.
#include "decode/arc_crc.hpp"

namespace orb {

std::uint16_t update_arc_crc(std::uint16_t crc, const unsigned char* bytes, std::size_t count)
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

}  // namespace orb
