// The member CRC of a library entry: CRC-16 over the member's whole
// sectors, polynomial 0x1021 (x^16 + x^12 + x^5 + 1), initial value 0,
// each byte taken from its most significant bit, no final inversion. A
// CRC of 0 in the entry means that none was recorded.
//
// The check runs once the member has been viewed or extracted, as a pass
// of its own over the member's bytes in large blocks read at their
// offsets: the stored copy of an extracted member never brings its bytes
// into this process, and the decoders' byte paths stay as they are.
#include "library/member_crc.hpp"

#include <unistd.h>

#include <array>
#include <cerrno>

#include "term/output.hpp"

namespace orb {

namespace {

constexpr std::uint16_t crc_polynomial = 0x1021;

// Bytes taken per step of the table loop.
constexpr int crc_slices = 16;

using CrcTables = std::array<std::array<std::uint16_t, 256>, crc_slices>;

// tables[0][b] is the CRC of the single byte b; tables[k][b] is that of b
// followed by k zero bytes, so that a step of 16 bytes is 16 independent
// look-ups: the first two bytes carry the CRC so far, the others only
// themselves.
constexpr CrcTables make_crc_tables()
{
    CrcTables tables{};
    for (unsigned b = 0; b < 256; ++b) {
        unsigned crc = b << 8;
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 0x8000) ? (crc << 1) ^ crc_polynomial : crc << 1;
        tables[0][b] = static_cast<std::uint16_t>(crc);
    }
    for (int k = 1; k < crc_slices; ++k) {
        for (unsigned b = 0; b < 256; ++b) {
            unsigned before = tables[k - 1][b];
            tables[k][b] = static_cast<std::uint16_t>((before << 8) ^ tables[0][before >> 8]);
        }
    }
    return tables;
}

constexpr CrcTables crc_tables = make_crc_tables();

std::uint16_t crc_of_byte(std::uint16_t crc, unsigned char octet)
{
    return static_cast<std::uint16_t>((crc << 8) ^ crc_tables[0][(crc >> 8) ^ octet]);
}

constexpr std::size_t crc_block_size = std::size_t{1} << 17;

unsigned char crc_block[crc_block_size];  // the member's bytes on their way through the CRC

}  // namespace

std::uint16_t update_member_crc(std::uint16_t crc, const unsigned char* bytes, std::size_t count)
{
    while (count >= crc_slices) {
        const unsigned char* p = bytes;
        unsigned sum = 0;
        for (int k = 2; k < crc_slices; ++k) sum ^= crc_tables[crc_slices - 1 - k][p[k]];
        sum ^= crc_tables[crc_slices - 1][p[0] ^ (crc >> 8)];
        sum ^= crc_tables[crc_slices - 2][p[1] ^ (crc & 0xFF)];
        crc = static_cast<std::uint16_t>(sum);
        bytes += crc_slices;
        count -= crc_slices;
    }
    for (std::size_t i = 0; i < count; ++i) crc = crc_of_byte(crc, bytes[i]);
    return crc;
}

void check_member_crc(std::FILE* members, std::int64_t offset, std::uint32_t length,
                      std::uint16_t expected)
{
    int descriptor = fileno(members);
    if (descriptor < 0 || offset < 0) return;
    std::uint16_t crc = 0;
    std::uint32_t left = length;
    while (left > 0) {
        std::size_t want = left < crc_block_size ? left : crc_block_size;
        ssize_t got = pread(descriptor, crc_block, want, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return;
        if (got == 0) break;  // the file ends inside the member
        crc = update_member_crc(crc, crc_block, static_cast<std::size_t>(got));
        offset += got;
        left -= static_cast<std::uint32_t>(got);
    }
    if (crc != expected)
        print_diagnostic("member CRC error: expected: %04xh actual: %04xh", expected, crc);
}

}  // namespace orb
