// The CRC that an archive member's header keeps for its decoded bytes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace orb {

// Bytes taken per step of the table loop.
inline constexpr int arc_crc_slices = 16;

using ArcCrcTables = std::array<std::array<std::uint16_t, 256>, arc_crc_slices>;

// CRC-16 with polynomial 0x8005 taken reflected (0xA001), each byte from
// its least significant bit, initial value 0, no final inversion.
// tables[0][b] is the CRC step of the single byte b; tables[k][b] that of
// b followed by k zero bytes, so that a step of 16 bytes is 16
// independent look-ups.
constexpr ArcCrcTables make_arc_crc_tables()
{
    ArcCrcTables tables{};
    for (unsigned b = 0; b < 256; ++b) {
        unsigned crc = b;
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1;
        tables[0][b] = static_cast<std::uint16_t>(crc);
    }
    for (int k = 1; k < arc_crc_slices; ++k) {
        for (unsigned b = 0; b < 256; ++b) {
            unsigned before = tables[k - 1][b];
            tables[k][b] = static_cast<std::uint16_t>((before >> 8) ^ tables[0][before & 0xFF]);
        }
    }
    return tables;
}

inline constexpr ArcCrcTables arc_crc_tables = make_arc_crc_tables();

// The CRC carried on from `crc` over one byte: for the paths that take
// bytes one at a time.
inline std::uint16_t arc_crc_of_byte(std::uint16_t crc, unsigned char octet)
{
    return static_cast<std::uint16_t>((crc >> 8) ^ arc_crc_tables[0][(crc ^ octet) & 0xFF]);
}

// The CRC carried on from `crc` (0 for a fresh CRC) over `count` bytes.
std::uint16_t update_arc_crc(std::uint16_t crc, const unsigned char* bytes, std::size_t count);

}  // namespace orb
